#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

class FileDialogs;
class AppDirectories;
class AudioCapture;
class UrlLauncher;

struct PluginMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The one table of native plugins for the whole process. The host fills it before App starts;
// tests fill it with fakes. It lives in its own shared library so that the host and App see
// the same table.
class PluginRegistry {
public:
    static PluginRegistry& instance();

    void registerFileDialogs(std::shared_ptr<FileDialogs> plugin);
    void registerAppDirectories(std::shared_ptr<AppDirectories> plugin);
    void registerAudioCapture(std::shared_ptr<AudioCapture> plugin);
    void registerUrlLauncher(std::shared_ptr<UrlLauncher> plugin);

    // Each throws PluginMissing when nothing was registered.
    std::shared_ptr<FileDialogs> fileDialogs() const;
    std::shared_ptr<AppDirectories> appDirectories() const;
    std::shared_ptr<AudioCapture> audioCapture() const;
    std::shared_ptr<UrlLauncher> urlLauncher() const;

    // Forgets every plugin (tests).
    void clear();

private:
    PluginRegistry() = default;
    std::shared_ptr<FileDialogs> _fileDialogs;
    std::shared_ptr<AppDirectories> _appDirectories;
    std::shared_ptr<AudioCapture> _audioCapture;
    std::shared_ptr<UrlLauncher> _urlLauncher;
};

} // namespace platform
