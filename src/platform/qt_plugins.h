#pragma once

#include <memory>

#include "platform/app_directories.h"
#include "platform/file_dialogs.h"
#include "platform/url_launcher.h"

namespace platform {

// The desktop implementations the host registers.
std::shared_ptr<FileDialogs> makeQtFileDialogs();
std::shared_ptr<AppDirectories> makeQtAppDirectories();
std::shared_ptr<UrlLauncher> makeQtUrlLauncher();

} // namespace platform
