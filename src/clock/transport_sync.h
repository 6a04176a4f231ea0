#pragma once

// Where playback and recording meet. The engine (in App) and the capture (registered by the host)
// are different libraries; this one object in the shared platform library is what both see.
//
// The engine tells it which outputs run and, each time voices are resumed together, on which
// output frame they start. A take being recorded looks for the first such start after its own
// start, and drops the input from before that start was heard, so that the take lines up with
// the tracks it was played against.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "clock/frame_timeline.h"

namespace platform {

struct PlaybackStart {
    std::uint64_t sequence = 0;
    // The output frame on which the voices start.
    std::uint64_t frame = 0;
    // When the resume was asked for.
    std::int64_t issuedNs = 0;
    std::shared_ptr<const FrameTimeline> output;
};

class TransportSync {
public:
    static TransportSync& instance();
    TransportSync() = default;
    TransportSync(const TransportSync&) = delete;
    TransportSync& operator=(const TransportSync&) = delete;

    // The engine: an output runs, and ends.
    void outputStarted(std::shared_ptr<const FrameTimeline> output);
    void outputStopped(const std::shared_ptr<const FrameTimeline>& output);
    // Whether any output runs, that is, whether anything can be played against a take.
    bool anyOutput() const;

    // The engine: voices resumed together start on `frame` of `output`.
    void voicesResumed(std::shared_ptr<const FrameTimeline> output, std::uint64_t frame);

    // Every start published from now on has a higher sequence number than this.
    std::uint64_t sequence() const;
    // The first start published after `sequence`.
    std::optional<PlaybackStart> firstStartAfter(std::uint64_t sequence) const;

private:
    static constexpr std::size_t kKept = 16;

    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<const FrameTimeline>> _outputs;
    std::vector<PlaybackStart> _starts;
    std::uint64_t _sequence = 0;
};

} // namespace platform
