/*
 * Keeps, under one mutex, the running output timelines and a short history of playback starts,
 * each numbered from a counter that only grows. A take reads sequence() when it starts and later
 * passes that number to firstStartAfter. Only the newest kKept (16) starts are held, so an older
 * start is no longer found.
 */
#include "clock/transport_sync.h"

#include <algorithm>

namespace platform {

TransportSync& TransportSync::instance() {
    // Created once and never deleted, so it stays usable during static destruction.
    static TransportSync* sync = new TransportSync();
    return *sync;
}

void TransportSync::outputStarted(std::shared_ptr<const FrameTimeline> output) {
    std::lock_guard lock(_mutex);
    _outputs.push_back(std::move(output));
}

void TransportSync::outputStopped(const std::shared_ptr<const FrameTimeline>& output) {
    std::lock_guard lock(_mutex);
    std::erase(_outputs, output);
}

bool TransportSync::anyOutput() const {
    std::lock_guard lock(_mutex);
    return !_outputs.empty();
}

void TransportSync::voicesResumed(std::shared_ptr<const FrameTimeline> output, std::uint64_t frame) {
    std::lock_guard lock(_mutex);
    _starts.push_back(PlaybackStart{++_sequence, frame, steadyNowNs(), std::move(output)});
    if (_starts.size() > kKept) {
        _starts.erase(_starts.begin());
    }
}

std::uint64_t TransportSync::sequence() const {
    std::lock_guard lock(_mutex);
    return _sequence;
}

std::optional<PlaybackStart> TransportSync::firstStartAfter(std::uint64_t sequence) const {
    std::lock_guard lock(_mutex);
    const auto it = std::find_if(_starts.begin(), _starts.end(),
                                 [sequence](const PlaybackStart& s) { return s.sequence > sequence; });
    if (it == _starts.end()) {
        return std::nullopt;
    }
    return *it;
}

} // namespace platform
