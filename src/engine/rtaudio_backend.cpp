#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/engine.h"

namespace engine {
namespace {

constexpr unsigned kBufferFrames = 512;
constexpr unsigned kNumberOfBuffers = 3;
constexpr unsigned kFallbackRate = 48000;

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

    unsigned start(RenderFunction render, LossFunction lost, void* context) override {
        if (!_rt) {
            throw EngineError("audio system unavailable: " + _createError);
        }
        std::lock_guard lock(_streamMutex);
        _render = render;
        _lost = lost;
        _context = context;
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
        _watcher = std::thread([this] { watch(); });
        return rate;
    }

    void stop() noexcept override {
        if (_watcher.joinable()) {
            _signal.store(kQuit, std::memory_order_release);
            _signal.notify_all();
            _watcher.join();
            _signal.store(kIdle, std::memory_order_release);
        }
        std::lock_guard lock(_streamMutex);
        closeLocked();
        _rate = 0;
    }

    std::vector<PlaybackDevice> listDevices() override {
        if (!_rt) {
            throw EngineError("audio system unavailable: " + _createError);
        }
        std::lock_guard lock(_streamMutex);
        return listDevicesLocked();
    }

    void changeDevice(const PlaybackDevice& device) override {
        std::lock_guard lock(_streamMutex);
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
        } catch (const EngineError& e) {
            try {
                openLocked(previous, _rate);
            } catch (const EngineError&) {
            }
            throw;
        }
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
        options.streamName = "Morlaven";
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
    }

    void closeLocked() noexcept {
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
        auto* self = static_cast<RtAudioBackend*>(user);
        auto* samples = static_cast<float*>(out);
        self->_render(self->_context, samples, frames);
        // Integer devices wrap instead of clipping: keep the stream inside full scale.
        for (unsigned i = 0; i < 2 * frames; ++i) {
            samples[i] = std::clamp(samples[i], -1.0F, 1.0F);
        }
        return 0;
    }

    // May run on the audio thread, over and over once the device is gone: no lock, no allocation.
    static void errorCallback(RtAudioError::Type type, const std::string& text) {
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
                std::lock_guard lock(_streamMutex);
                error = _lossText;
                closeLocked();
            }
            _lost(_context, error.empty() ? std::string("audio output failed") : error);
            int lost = kLost;
            _signal.compare_exchange_strong(lost, kIdle, std::memory_order_acq_rel);
        }
    }

    std::unique_ptr<RtAudio> _rt;
    std::string _name;
    std::string _createError;
    RenderFunction _render = nullptr;
    LossFunction _lost = nullptr;
    void* _context = nullptr;
    unsigned _rate = 0;
    unsigned _deviceId = 0;

    std::mutex _streamMutex;
    std::thread _watcher;
    std::atomic<int> _signal{kIdle};
    std::atomic<bool> _lossRaised{false};
    char _lossText[256] = {};
};

} // namespace

std::unique_ptr<Backend> Engine::makeRtAudioBackend() { return std::make_unique<RtAudioBackend>(); }

} // namespace engine
