/*
 * Keeps one shared pointer per plugin kind in a single function-local static registry. Registering
 * replaces that slot, and a null pointer simply empties it. A getter hands back a copy of the
 * pointer or throws PluginMissing naming the kind. So code that runs before the host registers, or
 * after clear, fails with a message instead of getting null.
 */
#include "platform/plugin_registry.h"

namespace platform {

namespace {
// Shared by the four getters. The name goes into the message, for example 'No audio capture plugin
// is registered'.
template <typename T>
std::shared_ptr<T> require(const std::shared_ptr<T>& plugin, const char* name) {
    if (!plugin) {
        throw PluginMissing(std::string("No ") + name + " plugin is registered");
    }
    return plugin;
}
} // namespace

PluginRegistry& PluginRegistry::instance() {
    // Built on first call. C++ makes the initialisation of a function-local static run once, even
    // with concurrent first calls.
    static PluginRegistry registry;
    return registry;
}

void PluginRegistry::registerFileDialogs(std::shared_ptr<FileDialogs> plugin) { _fileDialogs = std::move(plugin); }
void PluginRegistry::registerAppDirectories(std::shared_ptr<AppDirectories> plugin) {
    _appDirectories = std::move(plugin);
}
void PluginRegistry::registerAudioCapture(std::shared_ptr<AudioCapture> plugin) { _audioCapture = std::move(plugin); }
void PluginRegistry::registerUrlLauncher(std::shared_ptr<UrlLauncher> plugin) { _urlLauncher = std::move(plugin); }

std::shared_ptr<FileDialogs> PluginRegistry::fileDialogs() const { return require(_fileDialogs, "file dialog"); }
std::shared_ptr<AppDirectories> PluginRegistry::appDirectories() const {
    return require(_appDirectories, "application directories");
}
std::shared_ptr<AudioCapture> PluginRegistry::audioCapture() const { return require(_audioCapture, "audio capture"); }
std::shared_ptr<UrlLauncher> PluginRegistry::urlLauncher() const { return require(_urlLauncher, "URL launcher"); }

void PluginRegistry::clear() {
    _fileDialogs.reset();
    _appDirectories.reset();
    _audioCapture.reset();
    _urlLauncher.reset();
}

} // namespace platform
