#pragma once

// Asks a PulseAudio server where one of this process's streams stands. RtAudio opens its
// PulseAudio streams through the simple API and reports no latency for them, so the server is
// asked directly: the stream is found among the server's streams by this process's id and the
// client name RtAudio gave it. Each reading is the latency the server reports for the stream at
// that instant, with when it was asked and answered and how many frames the program had passed
// then, so that the caller can place the stream's frames on the shared clock.
//
//   playback: the stream's buffer in the server plus the latency of its sink;
//   record:   the stream's buffer in the server plus the latency of its source; a monitor source
//             delivers what its sink still has to play, so that sink's latency is taken off.
//
// Not seen by the server, and so not counted: latency that a device does not report.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class PulseLatencyProbe {
public:
    enum class Direction { playback, record };
    struct Reading {
        std::int64_t latencyNs = 0;
        // platform::steadyNowNs when asked and when answered.
        std::int64_t sentNs = 0;
        std::int64_t receivedNs = 0;
        // The caller's frame count then.
        std::uint64_t countSent = 0;
        std::uint64_t countReceived = 0;
    };
    // Called on the probe's own thread.
    using Listener = std::function<void(const Reading&)>;
    // Frames the program has passed to or taken from the stream so far. Any thread.
    using Counter = std::function<std::uint64_t()>;

    // Starts asking at once and then every `interval`. Without a server it never calls back.
    PulseLatencyProbe(Direction direction, std::string clientName, Counter counter, Listener listener,
                      std::chrono::milliseconds interval);
    ~PulseLatencyProbe();
    PulseLatencyProbe(const PulseLatencyProbe&) = delete;
    PulseLatencyProbe& operator=(const PulseLatencyProbe&) = delete;

    struct State;

private:
    std::unique_ptr<State> _state;
};

} // namespace platform
