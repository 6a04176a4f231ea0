// Linked into a second build of a test binary: every file its engines load streams from disk,
// so that the same assertions hold for the streamed path as for sounds decoded whole.

#include "engine/engine.h"

namespace {

const bool streamEverything = [] {
    engine::Engine::setDefaultWholeFileLimit(0);
    return true;
}();

} // namespace
