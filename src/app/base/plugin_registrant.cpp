/*
 * Fills the process-wide AppPlugins from the platform registry, one plugin per try block. A
 * failure prints a line and the remaining plugins still bind.
 */
#include "base/plugin_registrant.h"

#include <exception>

#include "base/log.h"
#include "platform/plugin_registry.h"

AppPlugins& appPlugins() {
    static AppPlugins plugins;
    return plugins;
}

namespace {
// Only std::exception is caught. A plugin whose bind throws keeps whatever value its field held
// before.
template <typename Bind>
void guarded(const char* name, Bind bind) {
    try {
        bind();
    } catch (const std::exception& e) {
        consolePrint(QStringLiteral("Failed to register %1: %2").arg(QLatin1String(name), QString::fromUtf8(e.what())));
    }
}
} // namespace

void registerPlugins() {
    auto& registry = platform::PluginRegistry::instance();
    guarded("file_picker", [&] { appPlugins().filePicker = registry.fileDialogs(); });
    guarded("path_provider", [&] { appPlugins().pathProvider = registry.appDirectories(); });
    guarded("url_launcher", [&] { appPlugins().urlLauncher = registry.urlLauncher(); });
}
