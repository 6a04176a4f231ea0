/*
 * Fills the process-wide plugin registry with the desktop implementations and the capture service.
 * Each call replaces that slot, so running this again swaps in fresh instances.
 */
#include "generated_plugin_registrant.h"

#include "capture_service/capture_plugin.h"
#include "platform/plugin_registry.h"
#include "platform/qt_plugins.h"

void RegisterGeneratedPlugins() {
    auto& registry = platform::PluginRegistry::instance();
    registry.registerFileDialogs(platform::makeQtFileDialogs());
    registry.registerAppDirectories(platform::makeQtAppDirectories());
    registry.registerAudioCapture(capture::makeAudioCapture());
    registry.registerUrlLauncher(platform::makeQtUrlLauncher());
}
