#pragma once

// Where a take begins. A take recorded while other tracks play must line up with them: its
// first frame is the input captured at the moment the playback's first frame was heard. The
// capture starts before the voices, and sound takes time to reach the speakers and to come back
// from the input, so the input from before that moment is left out. With nothing playing, the
// take begins where the input began.
//
// The engine publishes each start of its voices to platform::TransportSync with the output frame
// they start on; both streams' timelines tell when their frames pass, on one clock, and what
// latency their backends report. The decision waits until the playback has started and both
// sides have been seen long enough, but never longer than the options allow.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "clock/frame_timeline.h"
#include "clock/transport_sync.h"

namespace capture {

struct TakeStartOptions {
    // How long after the input begins a playback may start and still count.
    std::chrono::milliseconds playbackWait{1000};
    // How long the input is held back at most before it is judged with what is known.
    std::chrono::milliseconds hold{1500};
    // How much of each stream is seen before judging: output after the starting frame, input
    // from its beginning. More blocks give a closer estimate.
    std::chrono::milliseconds outputSeen{500};
    std::chrono::milliseconds inputSeen{750};
};

class TakeStart {
public:
    // Playback starts published to `sync` from now on count. When no output runs, the take
    // begins with its input at once.
    TakeStart(std::shared_ptr<const platform::FrameTimeline> input, platform::TransportSync& sync,
              TakeStartOptions options = {});

    // Nothing while undecided; else the input frames to leave out at the start (negative: silence
    // to put before the input, for input that began after the playback was heard). `received` is
    // the input delivered so far; `now` says there is no more time to wait (the input ended, the
    // ring fills up). Decides once; later calls give the same answer.
    std::optional<std::int64_t> decide(std::uint64_t received, bool now);

    // Whether the take was lined up with a playback.
    bool againstPlayback() const { return _againstPlayback; }

private:
    std::uint64_t inputFrames(std::chrono::milliseconds span) const;
    std::optional<std::int64_t> lineUp(const platform::PlaybackStart& start) const;

    std::shared_ptr<const platform::FrameTimeline> _input;
    platform::TransportSync& _sync;
    TakeStartOptions _options;
    std::uint64_t _after = 0;
    bool _waits = false;
    std::optional<std::int64_t> _decided;
    bool _againstPlayback = false;
};

} // namespace capture
