/*
 * Keeps one process-wide ProjectPrompts in a function-local static: provide replaces it, and the
 * getter returns it, null until provided.
 */
#include "features/mixer/presentation/project_prompts.h"

#include <utility>

namespace {

std::shared_ptr<ProjectPrompts>& provided() {
    static std::shared_ptr<ProjectPrompts> prompts;
    return prompts;
}

} // namespace

void provideProjectPrompts(std::shared_ptr<ProjectPrompts> prompts) { provided() = std::move(prompts); }

std::shared_ptr<ProjectPrompts> providedProjectPrompts() { return provided(); }
