#pragma once

#include <memory>

#include "platform/app_directories.h"
#include "platform/file_dialogs.h"
#include "platform/url_launcher.h"

// The application side of the native plugins: bound once at start-up, each on its own.
struct AppPlugins {
    std::shared_ptr<platform::FileDialogs> filePicker;
    std::shared_ptr<platform::AppDirectories> pathProvider;
    std::shared_ptr<platform::UrlLauncher> urlLauncher;
};

AppPlugins& appPlugins();

// Binds file dialogs, application directories and URL opening, in this order. A failure
// prints one line naming the plugin and registration goes on.
void registerPlugins();
