#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "clock/frame_timeline.h"
#include "clock/pulse_latency.h"
#include "clock/thread_checks.h"

namespace engine {
namespace {

constexpr unsigned kBufferFrames = 512;
constexpr unsigned kNumberOfBuffers = 3;
constexpr unsigned kFallbackRate = 48000;
// The client name of our output stream under PulseAudio (RtAudio passes the stream name).
constexpr const char* kStreamName = "Morlaven";

std::string apiName(RtAudio::Api api) {
    switch (api) {
    case RtAudio::LINUX_PULSE:
        return "RtAudio/PulseAudio";
    case RtAudio::LINUX_ALSA:
        return "RtAudio/ALSA";
    case RtAudio::UNIX_JACK:
        return "RtAudio/JACK";
    default:
        return "RtAudio/" + RtAudio::getApiDisplayName(api);
    }
}

class RtAudioBackend;
// RtAudio's error callback carries no user data: the backend whose stream is open.
std::atomic<RtAudioBackend*> gOpenBackend{nullptr};

// Output over RtAudio. A failing stream (server gone, device unplugged) is noticed in the error
// callback, which only raises a flag; a watcher thread then closes the stream and reports the
// loss once, so the audio thread never spins on a dead device.
//
// Latency, from handing a block over until it is heard: under ALSA and JACK what RtAudio reports
// for the stream (ALSA: the device buffer; JACK: the latency of the port we connect to). Under
// PulseAudio RtAudio reports none, so the server is asked (platform::PulseLatencyProbe), many
// times over, where the stream stands: the stream's buffer in the server plus its sink's latency,
// against the frames handed over at that moment. Not counted anywhere: latency beyond what the
// driver or server knows of (converters, the room).
class RtAudioBackend : public Backend {
public:
    RtAudioBackend() {
        try {
            // Unspecified: JACK when its server runs, else PulseAudio when a server answers, else ALSA.
            _rt = std::make_unique<RtAudio>();
            _rt->showWarnings(false);
            _name = apiName(_rt->getCurrentApi());
        } catch (const RtAudioError& e) {
            _name = "RtAudio";
            _createError = e.getMessage();
        }
    }

    ~RtAudioBackend() override { stop(); }

    std::string name() const override { return _name; }

    unsigned start(const BackendCallbacks& callbacks) override {
        if (!_rt) {
            throw EngineError("audio system unavailable: " + _createError);
        }
        platform::threads::LockGuard lock(_streamMutex);
        _render = callbacks.render;
        _lost = callbacks.lost;
        _latency = callbacks.latency;
        _reading = callbacks.reading;
        _context = callbacks.context;
        _handed.store(0, std::memory_order_release);
        const std::vector<PlaybackDevice> devices = listDevicesLocked();
        if (devices.empty()) {
            throw EngineError("no audio output device found");
        }
        const auto def = std::find_if(devices.begin(), devices.end(), [](const PlaybackDevice& d) { return d.isDefault; });
        const PlaybackDevice& device = def != devices.end() ? *def : devices.front();
        unsigned rate = kFallbackRate;
        try {
            const RtAudio::DeviceInfo info = _rt->getDeviceInfo(static_cast<unsigned>(device.id));
            if (info.preferredSampleRate != 0) {
                rate = info.preferredSampleRate;
            }
        } catch (const RtAudioError&) {
        }
        openLocked(static_cast<unsigned>(device.id), rate);
        _rate = rate;
        _deviceName = device.name;
        _watcher = std::thread([this] { watch(); });
        return rate;
    }

    unsigned blockFrames() const override { return _blockFrames.load(std::memory_order_acquire); }

    void stop() noexcept override {
        if (_watcher.joinable()) {
            _signal.store(kQuit, std::memory_order_release);
            _signal.notify_all();
            _watcher.join();
            _signal.store(kIdle, std::memory_order_release);
        }
        platform::threads::LockGuard lock(_streamMutex);
        closeLocked();
        _rate = 0;
    }

    std::vector<PlaybackDevice> listDevices() override {
        if (!_rt) {
            throw EngineError("audio system unavailable: " + _createError);
        }
        platform::threads::LockGuard lock(_streamMutex);
        return listDevicesLocked();
    }

    void changeDevice(const PlaybackDevice& device) override {
        platform::threads::LockGuard lock(_streamMutex);
        if (!_rt || _rate == 0) {
            throw EngineError("audio output is not running");
        }
        // Identifiers move as devices come and go; the name is what the user picked.
        const std::vector<PlaybackDevice> devices = listDevicesLocked();
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [&](const PlaybackDevice& d) { return d.name == device.name; });
        if (found == devices.end()) {
            throw EngineError("no output device named '" + device.name + "'");
        }
        const unsigned previous = _deviceId;
        closeLocked();
        try {
            openLocked(static_cast<unsigned>(found->id), _rate);
            _deviceName = found->name;
        } catch (const EngineError& e) {
            try {
                openLocked(previous, _rate);
            } catch (const EngineError&) {
            }
            throw;
        }
    }

    std::string reopen() override {
        platform::threads::LockGuard lock(_streamMutex);
        if (!_rt || _rate == 0) {
            throw EngineError("audio output is not running");
        }
        closeLocked();
        // A fresh list: after a server restart the identifiers may all have moved.
        const std::vector<PlaybackDevice> devices = listDevicesLocked();
        if (devices.empty()) {
            throw EngineError("no audio output device found");
        }
        auto chosen = std::find_if(devices.begin(), devices.end(), [&](const PlaybackDevice& d) { return d.name == _deviceName; });
        if (chosen == devices.end()) {
            chosen = std::find_if(devices.begin(), devices.end(), [](const PlaybackDevice& d) { return d.isDefault; });
        }
        if (chosen == devices.end()) {
            chosen = devices.begin();
        }
        openLocked(static_cast<unsigned>(chosen->id), _rate);
        _deviceName = chosen->name;
        return chosen->name;
    }

private:
    enum : int { kIdle = 0, kLost = 1, kQuit = 2 };

    std::vector<PlaybackDevice> listDevicesLocked() {
        std::vector<PlaybackDevice> devices;
        unsigned count = 0;
        try {
            count = _rt->getDeviceCount();
        } catch (const RtAudioError& e) {
            throw EngineError("cannot list audio devices: " + e.getMessage());
        }
        for (unsigned i = 0; i < count; ++i) {
            try {
                const RtAudio::DeviceInfo info = _rt->getDeviceInfo(i);
                if (info.probed && info.outputChannels > 0) {
                    devices.push_back(PlaybackDevice{static_cast<int>(i), info.isDefaultOutput, info.name});
                }
            } catch (const RtAudioError&) {
                // A device that vanished while listing is simply left out.
            }
        }
        return devices;
    }

    void openLocked(unsigned deviceId, unsigned rate) {
        RtAudio::StreamParameters output;
        output.deviceId = deviceId;
        output.nChannels = 2;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = kNumberOfBuffers;
        options.streamName = kStreamName;
        unsigned frames = kBufferFrames;
        _lossRaised.store(false, std::memory_order_release);
        gOpenBackend.store(this, std::memory_order_release);
        try {
            _rt->openStream(&output, nullptr, RTAUDIO_FLOAT32, rate, &frames, &RtAudioBackend::callback, this,
                            &options, &RtAudioBackend::errorCallback);
            if (!_rt->isStreamOpen()) {
                throw EngineError("could not open the audio output");
            }
            _rt->startStream();
        } catch (const RtAudioError& e) {
            closeLocked();
            throw EngineError("could not open the audio output: " + e.getMessage());
        } catch (const EngineError&) {
            closeLocked();
            throw;
        }
        _deviceId = deviceId;
        _blockFrames.store(frames, std::memory_order_release);
        watchLatencyLocked(rate, frames);
    }

    void watchLatencyLocked(unsigned rate, unsigned block) {
        if (_rt->getCurrentApi() == RtAudio::LINUX_PULSE) {
            void* context = _context;
            ReadingFunction report = _reading;
            const double framesPerNs = static_cast<double>(rate) / 1e9;
            std::atomic<std::uint64_t>* handed = &_handed;
            // The server holds what was written: all that was handed over but the block being
            // written, if any. Its newest frame is heard one reported latency later.
            _probe = std::make_unique<platform::PulseLatencyProbe>(
                platform::PulseLatencyProbe::Direction::playback, kStreamName,
                [handed] { return handed->load(std::memory_order_acquire); },
                [report, context, framesPerNs, block](const platform::PulseLatencyProbe::Reading& r) {
                    const double latency = static_cast<double>(r.latencyNs) * framesPerNs;
                    platform::DeviceReading reading;
                    reading.sentNs = r.sentNs;
                    reading.receivedNs = r.receivedNs;
                    reading.frameLow = static_cast<double>(r.countSent) - block - latency;
                    reading.frameHigh = static_cast<double>(r.countReceived) - latency;
                    report(context, reading);
                },
                std::chrono::milliseconds(50));
            return;
        }
        long frames = 0;
        try {
            frames = _rt->getStreamLatency();
        } catch (const RtAudioError&) {
        }
        _latency(_context, std::llround(static_cast<double>(std::max(frames, 0L)) * 1e9 / static_cast<double>(rate)));
    }

    void closeLocked() noexcept {
        _probe.reset();
        try {
            if (_rt && _rt->isStreamOpen()) {
                if (_rt->isStreamRunning()) {
                    _rt->abortStream();
                }
                _rt->closeStream();
            }
        } catch (const RtAudioError&) {
        }
        RtAudioBackend* self = this;
        gOpenBackend.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    }

    static int callback(void* out, void*, unsigned frames, double, RtAudioStreamStatus, void* user) {
        MORLAVEN_REALTIME_SCOPE();
        auto* self = static_cast<RtAudioBackend*>(user);
        auto* samples = static_cast<float*>(out);
        self->_render(self->_context, samples, frames, platform::steadyNowNs());
        self->_handed.fetch_add(frames, std::memory_order_acq_rel);
        // Integer devices wrap instead of clipping: keep the stream inside full scale.
        for (unsigned i = 0; i < 2 * frames; ++i) {
            samples[i] = std::clamp(samples[i], -1.0F, 1.0F);
        }
        return 0;
    }

    // May run on the audio thread, over and over once the device is gone: no lock, no allocation.
    static void errorCallback(RtAudioError::Type type, const std::string& text) {
        MORLAVEN_REALTIME_SCOPE();
        RtAudioBackend* self = gOpenBackend.load(std::memory_order_acquire);
        if (self == nullptr) {
            return;
        }
        // Underruns are warnings too; only a failed write means the output is gone.
        if (type == RtAudioError::WARNING && text.find("write error") == std::string::npos) {
            return;
        }
        if (self->_lossRaised.exchange(true, std::memory_order_acq_rel)) {
            return;
        }
        const std::size_t n = std::min(text.size(), sizeof(self->_lossText) - 1);
        std::memcpy(self->_lossText, text.data(), n);
        self->_lossText[n] = '\0';
        int idle = kIdle;
        if (self->_signal.compare_exchange_strong(idle, kLost, std::memory_order_acq_rel)) {
            self->_signal.notify_all();
        }
    }

    void watch() {
        for (;;) {
            _signal.wait(kIdle, std::memory_order_acquire);
            const int signal = _signal.load(std::memory_order_acquire);
            if (signal == kQuit) {
                return;
            }
            std::string error;
            {
                platform::threads::LockGuard lock(_streamMutex);
                error = _lossText;
                closeLocked();
            }
            // Idle again before the report: a stream reopened on it must be able to raise its own.
            int lost = kLost;
            _signal.compare_exchange_strong(lost, kIdle, std::memory_order_acq_rel);
            _lost(_context, error.empty() ? std::string("audio output failed") : error);
        }
    }

    std::unique_ptr<RtAudio> _rt;
    std::string _name;
    std::string _createError;
    RenderFunction _render = nullptr;
    LossFunction _lost = nullptr;
    LatencyFunction _latency = nullptr;
    ReadingFunction _reading = nullptr;
    void* _context = nullptr;
    // Frames handed over since start, counted on the audio thread.
    std::atomic<std::uint64_t> _handed{0};
    std::unique_ptr<platform::PulseLatencyProbe> _probe;
    std::atomic<unsigned> _blockFrames{0};
    unsigned _rate = 0;
    unsigned _deviceId = 0;
    // The device chosen last, by name: a reopened output goes back to it when it is there.
    std::string _deviceName;

    std::mutex _streamMutex;
    std::thread _watcher;
    std::atomic<int> _signal{kIdle};
    std::atomic<bool> _lossRaised{false};
    char _lossText[256] = {};
};

} // namespace

std::unique_ptr<Backend> Engine::makeRtAudioBackend() { return std::make_unique<RtAudioBackend>(); }

} // namespace engine
