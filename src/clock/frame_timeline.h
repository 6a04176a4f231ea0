#pragma once

// When the frames of one audio stream pass between the program and the sound system, on the
// process's steady clock. The stream's audio thread records one entry per block without locking;
// any other thread estimates from them. The engine keeps one for its output, the capture one for
// each take's input; the two meet in TransportSync.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace platform {

// Nanoseconds of std::chrono::steady_clock: the one clock that every moment here is told in.
std::int64_t steadyNowNs();

// The sound system asked where a stream stands: between sentNs and receivedNs, the frame at the
// device (being heard, for output; being captured, for input) was one in [frameLow, frameHigh].
struct DeviceReading {
    std::int64_t sentNs = 0;
    std::int64_t receivedNs = 0;
    double frameLow = 0.0;
    double frameHigh = 0.0;
};

class FrameTimeline {
public:
    // Output frames pass on their way to the device; input frames after it.
    enum class Flow { output, input };

    FrameTimeline(Flow flow, unsigned sampleRate);
    FrameTimeline(const FrameTimeline&) = delete;
    FrameTimeline& operator=(const FrameTimeline&) = delete;

    unsigned sampleRate() const { return _rate; }
    Flow flow() const { return _flow; }

    // Audio thread: the block that begins at `frame` passed at `momentNs`. Output: the moment the
    // block was handed over to be played. Input: the latest moment its first frame can have
    // arrived, judged from when the block was delivered. A thread that is held up records late,
    // never early.
    void record(std::uint64_t frame, std::int64_t momentNs) noexcept;

    // What the sound system reports between the program and the device: for output, from hand-over
    // until heard; for input, from capture until arrival (negative for a monitor of an output,
    // which delivers what is still to be played). Any thread.
    void setLatencyNs(std::int64_t latencyNs) noexcept;
    // Nothing until a latency was reported.
    std::optional<std::int64_t> latencyNs() const noexcept;

    // A reading of the sound system (see DeviceReading). Any thread but the audio thread.
    void addReading(const DeviceReading& reading);
    // Whether there is anything to tell where the device is: readings, or a reported latency.
    bool hasDeviceTiming() const;

    // When `frame` is at the device: heard (output) or captured (input). From the readings about
    // frames in [from, to) when there are any: each bounds the moment of frame 0 from both sides,
    // and the stretch that most of them agree on is taken. Without readings: the moment the
    // blocks in [from, to) give (momentOf), moved by the reported latency, or by none.
    std::optional<std::int64_t> deviceMomentOf(std::uint64_t frame, std::uint64_t from, std::uint64_t to) const;
    // The frame (with its fraction) at the device at `momentNs`, by the same estimate.
    std::optional<double> deviceFrameAt(std::int64_t momentNs, std::uint64_t from, std::uint64_t to) const;

    // The first frame of the newest recorded block; nothing before the first block.
    std::optional<std::uint64_t> newestFrame() const noexcept;

    // The moment `frame` passes, from the recorded blocks whose first frame lies in [from, to):
    // the earliest moment any of them allows, since each of them can only be late. Nothing when
    // no block lies there.
    std::optional<std::int64_t> momentOf(std::uint64_t frame, std::uint64_t from, std::uint64_t to) const;
    // The frame (with its fraction) that passes at `momentNs`, by the same blocks.
    std::optional<double> frameAt(std::int64_t momentNs, std::uint64_t from, std::uint64_t to) const;

    // Blocks kept; older ones are forgotten.
    static constexpr std::size_t kCapacity = 4096;

private:
    struct Entry {
        std::atomic<std::uint64_t> frame{0};
        std::atomic<std::int64_t> moment{0};
    };
    struct Point {
        std::uint64_t frame;
        std::int64_t moment;
    };
    // The newest point in [from, to) and, relative to it, the earliest offset any point allows:
    // min over points of (moment - newest.moment) - (frame - newest.frame) / rate, in ns.
    struct Envelope {
        Point reference;
        double offsetNs;
    };
    std::optional<Envelope> envelope(std::uint64_t from, std::uint64_t to) const;
    // When frame 0 is at the device, from the readings about frames in [from, to), in ns as a
    // double around `nearNs`: nearNs + the returned offset.
    std::optional<double> readingOrigin(std::int64_t nearNs, std::uint64_t from, std::uint64_t to) const;

    static constexpr std::size_t kReadingsKept = 128;
    mutable std::mutex _readingsMutex;
    std::deque<DeviceReading> _readings;

    Flow _flow;
    unsigned _rate;
    std::array<Entry, kCapacity> _entries;
    std::atomic<std::uint64_t> _count{0};
    std::atomic<std::int64_t> _latency{0};
    std::atomic<bool> _latencyKnown{false};
};

} // namespace platform
