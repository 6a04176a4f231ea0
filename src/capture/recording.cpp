#include "capture/recording.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace capture {

namespace {
constexpr std::size_t chunkFrames = 4096;
}

DiskWake::DiskWake() { sem_init(&_semaphore, 0, 0); }

DiskWake::~DiskWake() { sem_destroy(&_semaphore); }

void DiskWake::post() noexcept {
    // The plain load first: while a post is outstanding, no read-modify-write on a shared line.
    if (!_pending.load(std::memory_order_relaxed) && !_pending.exchange(true, std::memory_order_acq_rel)) {
        sem_post(&_semaphore);
    }
}

void DiskWake::wait(std::chrono::nanoseconds timeout) noexcept {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const std::int64_t ns = std::max<std::int64_t>(0, timeout.count());
    until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    until.tv_nsec += static_cast<long>(ns % 1'000'000'000);
    if (until.tv_nsec >= 1'000'000'000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000;
    }
    while (sem_clockwait(&_semaphore, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
    // Cleared after the wake: input that comes from here on posts again.
    _pending.exchange(false, std::memory_order_acq_rel);
}

Recording::Recording(std::string path, InputFormat input, TakeFormat take, RecordingOptions options,
                     std::shared_ptr<LevelMeter> meter, FailureHandler onFailure)
    : _path(std::move(path)),
      _input(input),
      _options(options),
      _meter(std::move(meter)),
      _onFailure(std::move(onFailure)),
      _writer(_path, input, take, options.maxTakeBytes),
      _ring(static_cast<std::size_t>(static_cast<double>(input.sampleRate) *
                                     static_cast<double>(options.ringLength.count()) / 1000.0) +
                1,
            input.channels),
      _wakeFrames(std::min(chunkFrames, _ring.capacity() / 4)),
      _chunk(chunkFrames * input.channels),
      _timeline(std::make_shared<platform::FrameTimeline>(platform::FrameTimeline::Flow::input, input.sampleRate)),
      _start(_timeline, options.sync ? *options.sync : platform::TransportSync::instance(), options.start) {
    _held = _options.diskHold ? _options.diskHold : std::make_shared<std::atomic<bool>>(false);
}

Recording::~Recording() {
    if (_disk.joinable()) {
        _held->store(false);
        _inputDone.store(true);
        _wake.post();
        _disk.join();
    }
}

void Recording::startDisk() { _disk = std::thread([this] { diskLoop(); }); }

void Recording::onFrames(const float* interleaved, std::size_t frames, std::int64_t arrivedNs) noexcept {
    // After a failure a driver may go on calling back with stale buffers: they are not input.
    if (_ended.load(std::memory_order_relaxed) || _inputLost.load(std::memory_order_relaxed) || frames == 0) {
        return;
    }
    const std::uint64_t first = _received.load(std::memory_order_relaxed);
    _timeline->record(first, arrivedNs);
    _received.store(first + frames, std::memory_order_release);
    if (_meter) {
        _meter->addBlock(interleaved, frames * _input.channels);
    }
    // Frames that find no room become silence of the same length, written once there is room
    // again, so that everything after a stall stays in time with the playback.
    std::size_t gap = _gap.load(std::memory_order_relaxed);
    if (gap > 0) {
        gap -= _ring.writeSilence(gap);
    }
    const std::size_t written = gap > 0 ? 0 : _ring.write(interleaved, frames);
    if (written < frames) {
        gap += frames - written;
        _silenced.fetch_add(frames - written, std::memory_order_relaxed);
    }
    _gap.store(gap, std::memory_order_relaxed);
    // A chunk's worth is what the disk thread writes at a time (a full ring is more than that).
    if (_ring.capacity() - _ring.writable() >= _wakeFrames) {
        _wake.post();
    }
}

void Recording::onInputLost(const char* reason) noexcept {
    if (!_lostReasonTaken.test_and_set(std::memory_order_acq_rel)) {
        std::strncpy(_lostReason, reason ? reason : "", sizeof(_lostReason) - 1);
        _lostReasonReady.store(true, std::memory_order_release);
    }
    _inputLost.store(true, std::memory_order_release);
    _wake.post();
}

void Recording::onInputLatency(std::int64_t latencyNs) noexcept { _timeline->setLatencyNs(latencyNs); }

void Recording::onInputReading(const platform::DeviceReading& reading) noexcept {
    try {
        _timeline->addReading(reading);
    } catch (...) {
        // Out of memory for one reading: the others still tell.
    }
}

bool Recording::startDecided(bool now) {
    if (_startDecided) {
        return true;
    }
    // A ring that fills up cannot wait any longer.
    now = now || _ring.readable() * 4 >= _ring.capacity() * 3;
    const std::optional<std::int64_t> lead = _start.decide(_received.load(std::memory_order_acquire), now);
    if (!lead) {
        return false;
    }
    _startDecided = true;
    _leadingFrames = *lead;
    if (*lead > 0) {
        _toSkip = static_cast<std::uint64_t>(*lead);
    } else if (*lead < 0 && !_writer.writeSilence(static_cast<std::size_t>(-*lead))) {
        fail(_writer.error());
    }
    return true;
}

bool Recording::drainOnce(std::size_t limit, std::size_t& drained) {
    drained = _ring.read(_chunk.data(), std::min(limit, chunkFrames));
    if (drained > 0 && !_writer.write(_chunk.data(), drained)) {
        fail(_writer.error());
        return false;
    }
    return true;
}

void Recording::fail(const std::string& reason) {
    _ended.store(true, std::memory_order_relaxed);
    _failure = reason;
    if (_onFailure) {
        _onFailure(reason);
    }
}

void Recording::diskLoop() {
    using Clock = std::chrono::steady_clock;
    auto lastHeader = Clock::now();
    bool unsaved = false;
    while (true) {
        if (_held->load(std::memory_order_acquire)) {
            _wake.wait(_options.diskPoll);
            continue;
        }
        // Read the flags before draining: input that came before them is then in the ring.
        const bool done = _inputDone.load(std::memory_order_acquire);
        const bool lost = _inputLost.load(std::memory_order_acquire);
        if (!startDecided(done || lost)) {
            _wake.wait(_options.diskPoll);
            continue;
        }
        if (_ended.load(std::memory_order_relaxed)) {
            break;
        }
        if (_toSkip > 0) {
            _toSkip -= _ring.skip(static_cast<std::size_t>(_toSkip));
        }
        // Only what is there now: a driver that floods the ring cannot keep this thread here.
        std::size_t left = _toSkip > 0 ? 0 : _ring.readable();
        std::size_t drained = 0;
        bool ok = true;
        while (ok && left > 0) {
            ok = drainOnce(left, drained);
            left -= drained;
            unsaved = unsaved || drained > 0;
        }
        if (!ok) {
            break;
        }
        if (unsaved && Clock::now() - lastHeader >= _options.headerInterval) {
            _writer.refreshHeader();
            lastHeader = Clock::now();
            unsaved = false;
        }
        if (lost) {
            std::string reason = "The input device is gone";
            if (_lostReasonReady.load(std::memory_order_acquire) && _lostReason[0] != '\0') {
                reason += std::string(": ") + _lostReason;
            }
            fail(reason);
            break;
        }
        if (done) {
            // Input lost to a full ring at the very end still takes its place as silence.
            std::size_t gap = _gap.load(std::memory_order_relaxed);
            const std::uint64_t skipped = std::min<std::uint64_t>(_toSkip, gap);
            gap -= static_cast<std::size_t>(skipped);
            _toSkip -= skipped;
            if (gap > 0 && !_writer.writeSilence(gap)) {
                fail(_writer.error());
            }
            break;
        }
        // Until a chunk's worth has come or the input ends, and no longer than the header may lag.
        _wake.wait(unsaved ? _options.headerInterval - (Clock::now() - lastHeader) : _options.headerInterval);
    }
    if (!_writer.finish() && !_failure) {
        fail(_writer.error());
    }
}

RecordingResult Recording::finish() {
    if (!_finished) {
        _finished = true;
        _inputDone.store(true, std::memory_order_release);
        _wake.post();
        if (_disk.joinable()) {
            _disk.join();
        } else {
            _writer.finish();
        }
    }
    RecordingResult result;
    result.path = _path;
    result.failure = _failure;
    result.framesWritten = _writer.framesWritten();
    result.silencedFrames = _silenced.load(std::memory_order_relaxed);
    result.againstPlayback = _start.againstPlayback();
    result.leadingFrames = _leadingFrames;
    return result;
}

} // namespace capture
