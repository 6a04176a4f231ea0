/*
 * Stands in for an input device without hardware. open picks a listed device and keeps the sink.
 * start launches a thread that fills blocks with the generator, paced to the device's rate from
 * the moment the thread began; push instead delivers frames on the caller's thread. loseDevice
 * turns that thread into a loop of loss reports. One mutex guards the state, and frames and loss
 * reports reach the sink only with it released.
 */
#include "capture/fake_input_backend.h"

#include <chrono>
#include <cmath>

#include "clock/frame_timeline.h"
#include "clock/thread_checks.h"

namespace capture {

FakeInputBackend::FakeInputBackend(std::vector<Device> devices) : _devices(std::move(devices)) {
    if (_devices.empty()) {
        _devices.push_back(Device{"fake-input", "Fake input", 44100, 2});
    }
}

FakeInputBackend::~FakeInputBackend() { close(); }

void FakeInputBackend::setGenerator(Generator generator, std::size_t blockFrames) {
    platform::threads::LockGuard lock(_mutex);
    _generator = std::move(generator);
    // A zero block would never move the next deadline, so the thread would call the generator
    // without waiting.
    _blockFrames = blockFrames > 0 ? blockFrames : 512;
}

bool FakeInputBackend::push(const float* interleaved, std::size_t frames) {
    unsigned rate = 0;
    {
        platform::threads::LockGuard lock(_mutex);
        rate = _open ? _open->sampleRate : 0;
    }
    // The stamp is moved back by the block's own length so it marks the first frame: 441 frames at
    // 44100 Hz give 10,000,000 ns, 10 ms before now. With no input open the rate is 0 and the
    // frames are stamped now.
    const double length = rate > 0 ? static_cast<double>(frames) * 1e9 / static_cast<double>(rate) : 0.0;
    return push(interleaved, frames, platform::steadyNowNs() - std::llround(length));
}

bool FakeInputBackend::push(const float* interleaved, std::size_t frames, std::int64_t arrivedNs) {
    InputSink* sink = nullptr;
    {
        platform::threads::LockGuard lock(_mutex);
        if (!_running.load() || !_sink) {
            return false;
        }
        sink = _sink;
        _position += frames;
    }
    // The caller is the audio thread from here on.
    MORLAVEN_REALTIME_SCOPE();
    sink->onFrames(interleaved, frames, arrivedNs);
    return true;
}

void FakeInputBackend::loseDevice(const std::string& reason) {
    platform::threads::LockGuard lock(_mutex);
    _lossReason = reason;
    // The notify pulls the generator thread out of either wait at once, so the loss loop begins
    // without waiting for the next deadline.
    _lost.store(true);
    _wake.notify_all();
}

void FakeInputBackend::setPermission(bool granted) {
    platform::threads::LockGuard lock(_mutex);
    _permission = granted;
}

void FakeInputBackend::setDevices(std::vector<Device> devices) {
    platform::threads::LockGuard lock(_mutex);
    _devices = std::move(devices);
}

void FakeInputBackend::setListError(std::optional<std::string> error) {
    platform::threads::LockGuard lock(_mutex);
    _listError = std::move(error);
}

void FakeInputBackend::setOpenError(std::optional<std::string> error) {
    platform::threads::LockGuard lock(_mutex);
    _openError = std::move(error);
}

void FakeInputBackend::setStartError(std::optional<std::string> error) {
    platform::threads::LockGuard lock(_mutex);
    _startError = std::move(error);
}

std::string FakeInputBackend::openedDeviceId() const {
    platform::threads::LockGuard lock(_mutex);
    return _open ? _open->id : std::string();
}

bool FakeInputBackend::canOpenInput() {
    platform::threads::LockGuard lock(_mutex);
    return _permission && !_devices.empty();
}

std::vector<InputDeviceInfo> FakeInputBackend::listDevices() {
    platform::threads::LockGuard lock(_mutex);
    if (_listError) {
        throw CaptureError(*_listError);
    }
    std::vector<InputDeviceInfo> out;
    for (const auto& d : _devices) {
        out.push_back({d.id, d.label});
    }
    return out;
}

InputFormat FakeInputBackend::open(const std::string& deviceId, InputSink* sink) {
    platform::threads::UniqueLock lock(_mutex);
    // Checks run in this order: already open, injected open error, refused permission, then the
    // device lookup, where an empty id takes the first device.
    if (_open) {
        throw CaptureError("The fake input is already open");
    }
    if (_openError) {
        throw CaptureError(*_openError);
    }
    if (!_permission) {
        throw CaptureError("Access to the input was refused");
    }
    const Device* found = nullptr;
    for (const auto& d : _devices) {
        if (deviceId.empty() || d.id == deviceId) {
            found = &d;
            break;
        }
    }
    if (!found) {
        throw CaptureError("No input device " + deviceId);
    }
    _open = *found;
    _sink = sink;
    // A fresh open restarts the position and clears an earlier loss, so a lost device can be
    // opened again.
    _position = 0;
    _lost.store(false);
    ++_opens;
    if (sink != nullptr) {
        // Unlike frames, the latency report reaches the sink while the mutex is held.
        sink->onInputLatency(found->latency.count());
    }
    return InputFormat{found->sampleRate, found->channels};
}

void FakeInputBackend::start() {
    platform::threads::LockGuard lock(_mutex);
    if (!_open) {
        throw CaptureError("The fake input is not open");
    }
    if (_startError) {
        throw CaptureError(*_startError);
    }
    _running.store(true);
    // Cleared so that a start after abort runs again; a running thread is kept, and stopThread
    // leaves none joinable.
    _stopThread = false;
    if (!_thread.joinable()) {
        _thread = std::thread([this] { run(); });
    }
}

void FakeInputBackend::run() {
    using Clock = std::chrono::steady_clock;
    std::vector<float> block;
    platform::threads::UniqueLock lock(_mutex);
    const auto began = Clock::now();
    std::uint64_t delivered = 0;
    while (!_stopThread) {
        if (_lost.load()) {
            // A real driver keeps failing as fast as it can: it reports the failed read, then
            // calls back again with the buffer it could not fill; so does this one.
            InputSink* sink = _sink;
            const std::string reason = _lossReason;
            // The last generated block is resent; with only pushed frames it is empty and only the
            // loss is reported.
            const std::size_t stale = _open ? block.size() / _open->channels : 0;
            lock.unlock();
            if (sink) {
                MORLAVEN_REALTIME_SCOPE();
                sink->onInputLost(reason.c_str());
                if (stale > 0) {
                    sink->onFrames(block.data(), stale, platform::steadyNowNs());
                }
            }
            // Counted on every pass, even with no sink.
            ++_lossReports;
            std::this_thread::yield();
            lock.lock();
            continue;
        }
        if (!_generator || !_open) {
            // Nothing to generate: sleep until a notify from stop or loss.
            _wake.wait(lock);
            continue;
        }
        const std::size_t frames = _blockFrames;
        const unsigned channels = _open->channels;
        // Deadlines count from the thread's start, not the last wake, so lateness does not add up:
        // 512-frame blocks at 44100 Hz fall due about 11.6, 23.2 and 34.8 ms after it.
        const auto due = began + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(delivered + frames) /
                                                                   static_cast<double>(_open->sampleRate)));
        // True means stop or loss woke it, and the loop top handles both; false means a block is
        // due.
        if (_wake.wait_until(lock, due, [this] { return _stopThread || _lost.load(); })) {
            continue;
        }
        block.resize(frames * channels);
        _generator(block.data(), frames, channels, _position);
        _position += frames;
        // Due when its last frame is in: its first frame arrived one block earlier.
        const auto arrived = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                         static_cast<double>(delivered) / static_cast<double>(_open->sampleRate)));
        delivered += frames;
        InputSink* sink = _sink;
        lock.unlock();
        {
            MORLAVEN_REALTIME_SCOPE();
            sink->onFrames(block.data(), frames,
                           std::chrono::duration_cast<std::chrono::nanoseconds>(arrived.time_since_epoch()).count());
        }
        lock.lock();
    }
}

// The thread is joined with the mutex released, because run must take the mutex to see
// _stopThread. A second caller finds nothing joinable and returns at once.
void FakeInputBackend::stopThread(std::unique_lock<std::mutex>& lock) {
    _running.store(false);
    _stopThread = true;
    _wake.notify_all();
    if (_thread.joinable()) {
        std::thread thread = std::move(_thread);
        lock.unlock();
        thread.join();
        lock.lock();
    }
}

// Keeps the device and sink, so start may run again without another open.
void FakeInputBackend::abort() {
    platform::threads::UniqueLock lock(_mutex);
    stopThread(lock);
    // Counted once it has stopped, so that a caller who sees the count sees a stopped input.
    ++_aborts;
}

void FakeInputBackend::close() {
    platform::threads::UniqueLock lock(_mutex);
    stopThread(lock);
    // The device and sink are dropped only after the join, and the next open is then accepted.
    _open.reset();
    _sink = nullptr;
}

} // namespace capture
