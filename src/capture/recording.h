#pragma once

// One take being recorded: the audio thread copies input into a lock-free ring; a disk thread
// drains the ring into the WAV file and keeps its header current, so that a crash or a kill
// leaves a playable file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <semaphore.h>
#include <thread>
#include <vector>

#include "capture/frame_ring.h"
#include "capture/input_backend.h"
#include "capture/level_meter.h"
#include "capture/take_start.h"
#include "capture/take_writer.h"
#include "clock/frame_timeline.h"
#include "clock/transport_sync.h"

namespace capture {

// How the audio thread wakes the disk thread: a post never blocks, locks nor allocates.
class DiskWake {
public:
    DiskWake();
    ~DiskWake();
    DiskWake(const DiskWake&) = delete;
    DiskWake& operator=(const DiskWake&) = delete;

    // Any thread, the audio thread included. At most one post is outstanding.
    void post() noexcept;
    // The disk thread: sleeps until a post or for at most `timeout`.
    void wait(std::chrono::nanoseconds timeout) noexcept;

private:
    sem_t _semaphore;
    std::atomic<bool> _pending{false};
};

struct RecordingOptions {
    // Input the ring holds while the disk is slow.
    std::chrono::milliseconds ringLength{2000};
    // The header never lags the data by more than this.
    std::chrono::milliseconds headerInterval{250};
    // How often the disk thread looks again while it is held or the take's start is undecided.
    // Otherwise it sleeps until the audio thread wakes it or the header is due.
    std::chrono::milliseconds diskPoll{10};
    // Room on disk for the take (the WAV limit applies anyway).
    std::uint64_t maxTakeBytes = UINT64_MAX;
    // While this is set, the disk thread writes nothing (tests of a slow disk).
    std::shared_ptr<std::atomic<bool>> diskHold;
    // Where playback starts are published; the process-wide one when not set.
    platform::TransportSync* sync = nullptr;
    TakeStartOptions start;
};

struct RecordingResult {
    std::string path;
    // Why the take ended before it was stopped.
    std::optional<std::string> failure;
    // Frames in the file, at the take's rate.
    std::uint64_t framesWritten = 0;
    // Input frames that arrived while the ring was full; silence stands in for them.
    std::uint64_t silencedFrames = 0;
    // Whether the take was lined up with a playback that started while it recorded.
    bool againstPlayback = false;
    // Input frames left out at the start to line it up (negative: silent frames put before it).
    std::int64_t leadingFrames = 0;
};

class Recording : public InputSink {
public:
    // Called on the disk thread when the take ends on its own; the input should stop.
    using FailureHandler = std::function<void(const std::string& reason)>;

    // Creates the file (throws CaptureError).
    Recording(std::string path, InputFormat input, TakeFormat take, RecordingOptions options,
              std::shared_ptr<LevelMeter> meter, FailureHandler onFailure);
    ~Recording() override;
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    void startDisk();
    // Once no more input comes: writes what is left, closes the file. Waits for the disk thread.
    RecordingResult finish();

    void onFrames(const float* interleaved, std::size_t frames, std::int64_t arrivedNs) noexcept override;
    void onInputLost(const char* reason) noexcept override;
    void onInputLatency(std::int64_t latencyNs) noexcept override;
    void onInputReading(const platform::DeviceReading& reading) noexcept override;

    std::size_t ringCapacityFrames() const { return _ring.capacity(); }
    // Input in the ring that the disk has not written yet.
    std::size_t bufferedFrames() const { return _ring.readable(); }
    std::uint64_t silencedFrames() const { return _silenced.load(std::memory_order_relaxed); }

private:
    void diskLoop();
    // Until the take's start is decided, nothing is written; then what comes before it is left out.
    // False when the wait goes on.
    bool startDecided(bool now);
    bool drainOnce(std::size_t limit, std::size_t& drained);
    void fail(const std::string& reason);

    std::string _path;
    InputFormat _input;
    DiskWake _wake;
    RecordingOptions _options;
    std::shared_ptr<LevelMeter> _meter;
    FailureHandler _onFailure;
    TakeWriter _writer;
    FrameRing _ring;
    // Input in the ring worth waking the disk thread for.
    std::size_t _wakeFrames;
    std::vector<float> _chunk;
    std::shared_ptr<platform::FrameTimeline> _timeline;
    TakeStart _start;
    // Disk thread: input still to leave out at the start.
    std::uint64_t _toSkip = 0;
    bool _startDecided = false;
    std::int64_t _leadingFrames = 0;
    std::thread _disk;

    // Audio thread.
    std::atomic<std::uint64_t> _received{0};
    std::atomic<std::size_t> _gap{0};
    std::atomic<std::uint64_t> _silenced{0};
    // Set when the take has ended on its own; the audio thread then drops input.
    std::atomic<bool> _ended{false};

    std::atomic<bool> _inputDone{false};
    std::shared_ptr<std::atomic<bool>> _held;
    std::atomic<bool> _inputLost{false};
    std::atomic_flag _lostReasonTaken = ATOMIC_FLAG_INIT;
    std::atomic<bool> _lostReasonReady{false};
    char _lostReason[256] = {};

    std::optional<std::string> _failure;
    bool _finished = false;
};

} // namespace capture
