#pragma once

#include <memory>

#include "features/mixer/presentation/project_prompts.h"

// The project operations' dialogs: export progress, export result, export and save errors, each
// modal over the calling screen's window.
std::shared_ptr<ProjectPrompts> makeProjectDialogs();
