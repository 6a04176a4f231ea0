#include "capture/rtaudio_input_backend.h"

#include <RtAudio.h>
#include <algorithm>
#include <cmath>
#include <map>

#include "clock/frame_timeline.h"
#include "clock/pulse_latency.h"
#include "clock/thread_checks.h"

namespace capture {

namespace {

// The client name of a recording stream under PulseAudio (RtAudio passes the stream name).
constexpr const char* kStreamName = "Morlaven recording";

// RtAudio's error callback carries no user data; one input stream is open at a time, so its
// sink is kept here.
std::atomic<InputSink*> streamSink{nullptr};
// Errors raised by our own calls on the control thread are failures of those calls, not a
// lost device.
thread_local bool inControlCall = false;
thread_local std::string controlError;

struct ControlCall {
    ControlCall() {
        inControlCall = true;
        controlError.clear();
    }
    ~ControlCall() { inControlCall = false; }
};

void onRtError(RtAudioError::Type type, const std::string& text) {
    if (inControlCall) {
        if (type != RtAudioError::WARNING && type != RtAudioError::DEBUG_WARNING && controlError.empty()) {
            controlError = text;
        }
        return;
    }
    // From the stream's own thread: the device or the server is gone. This may repeat in a
    // tight loop; the sink only sets a flag and the stream is stopped from elsewhere.
    MORLAVEN_REALTIME_SCOPE();
    if (InputSink* sink = streamSink.load(std::memory_order_acquire)) {
        sink->onInputLost(text.c_str());
    }
}

int onRtAudio(void*, void* input, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    MORLAVEN_REALTIME_SCOPE();
    const std::int64_t now = platform::steadyNowNs();
    auto* route = static_cast<RtAudioInputBackend::Route*>(user);
    if (!route || !input) {
        return 0;
    }
    if (route->dropNext) {
        route->dropNext = false;
        return 0;
    }
    if (route->sink) {
        const double length = static_cast<double>(frames) * 1e9 / static_cast<double>(route->rate);
        route->sink->onFrames(static_cast<const float*>(input), frames, now - std::llround(length));
        route->delivered.fetch_add(frames, std::memory_order_acq_rel);
    }
    return 0;
}

// PulseAudio when a server lists devices, else ALSA. JACK is left out: asking it for devices
// may start a JACK server.
std::unique_ptr<RtAudio> makeRtAudio() {
    for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
        try {
            auto audio = std::make_unique<RtAudio>(api);
            audio->showWarnings(false);
            if (audio->getDeviceCount() > 0) {
                return audio;
            }
        } catch (const RtAudioError&) {
        }
    }
    return nullptr;
}

struct Input {
    unsigned index;
    InputDeviceInfo info;
    RtAudio::DeviceInfo device;
};

// Inputs by name; names are what stays the same across runs (indexes do not). A name that
// appears twice gets " #2", " #3".
std::vector<Input> inputsOf(RtAudio& audio) {
    std::vector<Input> inputs;
    std::map<std::string, int> seen;
    const unsigned count = audio.getDeviceCount();
    for (unsigned i = 0; i < count; ++i) {
        RtAudio::DeviceInfo device;
        try {
            device = audio.getDeviceInfo(i);
        } catch (const RtAudioError&) {
            continue;
        }
        if (!device.probed || device.inputChannels == 0) {
            continue;
        }
        const int n = ++seen[device.name];
        const std::string id = n == 1 ? device.name : device.name + " #" + std::to_string(n);
        inputs.push_back({i, {id, id}, device});
    }
    // The default input first, so that "the first listed" is the one the system would choose.
    std::stable_partition(inputs.begin(), inputs.end(), [](const Input& in) { return in.device.isDefaultInput; });
    return inputs;
}

unsigned pickRate(const RtAudio::DeviceInfo& device) {
    // The take's own rate needs no conversion.
    const auto& rates = device.sampleRates;
    if (rates.empty() || std::find(rates.begin(), rates.end(), 44100u) != rates.end()) {
        return 44100;
    }
    if (device.preferredSampleRate > 0) {
        return device.preferredSampleRate;
    }
    return rates.back();
}

} // namespace

RtAudioInputBackend::RtAudioInputBackend() = default;

RtAudioInputBackend::~RtAudioInputBackend() { close(); }

// Linux asks no one for permission to record: an input may be used when it can be opened
// (the server answers, the device exists and may be read). So permission is granted exactly
// when opening an input works.
bool RtAudioInputBackend::canOpenInput() {
    platform::threads::LockGuard lock(_mutex);
    if (_stream) {
        return true; // an input is open right now
    }
    ControlCall call;
    auto audio = makeRtAudio();
    if (!audio) {
        return false;
    }
    const auto inputs = inputsOf(*audio);
    if (inputs.empty()) {
        return false;
    }
    RtAudio::StreamParameters params;
    params.deviceId = inputs.front().index;
    params.nChannels = std::min(2u, inputs.front().device.inputChannels);
    unsigned frames = 512;
    try {
        audio->openStream(nullptr, &params, RTAUDIO_FLOAT32, pickRate(inputs.front().device), &frames, &onRtAudio,
                          nullptr, nullptr, &onRtError);
        const bool ok = audio->isStreamOpen() && controlError.empty();
        if (audio->isStreamOpen()) {
            audio->closeStream();
        }
        return ok;
    } catch (const RtAudioError&) {
        return false;
    }
}

std::vector<InputDeviceInfo> RtAudioInputBackend::listDevices() {
    platform::threads::LockGuard lock(_mutex);
    ControlCall call;
    auto audio = makeRtAudio();
    if (!audio) {
        return {};
    }
    std::vector<InputDeviceInfo> out;
    try {
        for (auto& input : inputsOf(*audio)) {
            out.push_back(input.info);
        }
    } catch (const RtAudioError& e) {
        throw CaptureError(std::string("Cannot list the inputs: ") + e.what());
    }
    return out;
}

InputFormat RtAudioInputBackend::open(const std::string& deviceId, InputSink* sink) {
    platform::threads::LockGuard lock(_mutex);
    if (_stream) {
        throw CaptureError("An input is already open");
    }
    ControlCall call;
    auto audio = makeRtAudio();
    if (!audio) {
        throw CaptureError("No audio input is available");
    }
    const auto inputs = inputsOf(*audio);
    const auto it = std::find_if(inputs.begin(), inputs.end(),
                                 [&](const Input& in) { return deviceId.empty() || in.info.id == deviceId; });
    if (it == inputs.end()) {
        throw CaptureError(deviceId.empty() ? std::string("No audio input is available")
                                            : "The input device " + deviceId + " is not available");
    }
    RtAudio::StreamParameters params;
    params.deviceId = it->index;
    params.nChannels = std::min(2u, it->device.inputChannels);
    const unsigned rate = pickRate(it->device);
    unsigned frames = 512;
    RtAudio::StreamOptions options;
    // A few short buffers keep the take close in time to what plays.
    options.numberOfBuffers = 4;
    options.streamName = kStreamName;
    try {
        _route.reset(sink, rate, audio->getCurrentApi() == RtAudio::LINUX_PULSE);
        audio->openStream(nullptr, &params, RTAUDIO_FLOAT32, rate, &frames, &onRtAudio, &_route, &options,
                          &onRtError);
    } catch (const RtAudioError& e) {
        throw CaptureError("Cannot open the input " + it->info.id + ": " + e.what());
    }
    if (!audio->isStreamOpen() || !controlError.empty()) {
        throw CaptureError("Cannot open the input " + it->info.id + ": " + controlError);
    }
    _stream = std::move(audio);
    watchLatencyLocked(sink, rate, frames);
    return InputFormat{rate, params.nChannels};
}

void RtAudioInputBackend::watchLatencyLocked(InputSink* sink, unsigned rate, unsigned block) {
    if (sink == nullptr) {
        return;
    }
    if (_stream->getCurrentApi() != RtAudio::LINUX_PULSE) {
        long latency = 0;
        try {
            latency = _stream->getStreamLatency();
        } catch (const RtAudioError&) {
        }
        sink->onInputLatency(std::llround(static_cast<double>(std::max(latency, 0L)) * 1e9 / static_cast<double>(rate)));
        return;
    }
    std::atomic<std::uint64_t>* delivered = &_route.delivered;
    const double framesPerNs = static_cast<double>(rate) / 1e9;
    // The server has sent all that was delivered and perhaps a block or two more (read from the
    // server, not yet called back); beyond what it sent, it holds one reported latency's worth up
    // to the frame being captured. Until the first block is delivered the server may have sent
    // any amount: those readings say nothing.
    _probe = std::make_unique<platform::PulseLatencyProbe>(
        platform::PulseLatencyProbe::Direction::record, kStreamName,
        [delivered] { return delivered->load(std::memory_order_acquire); },
        [sink, framesPerNs, block](const platform::PulseLatencyProbe::Reading& r) {
            if (r.countSent == 0) {
                return;
            }
            const double latency = static_cast<double>(r.latencyNs) * framesPerNs;
            platform::DeviceReading reading;
            reading.sentNs = r.sentNs;
            reading.receivedNs = r.receivedNs;
            reading.frameLow = static_cast<double>(r.countSent) + latency;
            reading.frameHigh = static_cast<double>(r.countReceived) + 2.0 * block + latency;
            sink->onInputReading(reading);
        },
        // Asked often: a take is lined up within its first second.
        std::chrono::milliseconds(20));
}

void RtAudioInputBackend::start() {
    platform::threads::LockGuard lock(_mutex);
    if (!_stream) {
        throw CaptureError("No input is open");
    }
    ControlCall call;
    streamSink.store(_route.sink, std::memory_order_release);
    try {
        _stream->startStream();
    } catch (const RtAudioError& e) {
        streamSink.store(nullptr);
        throw CaptureError(std::string("Cannot start the input: ") + e.what());
    }
    if (!_stream->isStreamRunning() || !controlError.empty()) {
        streamSink.store(nullptr);
        throw CaptureError("Cannot start the input: " + controlError);
    }
}

void RtAudioInputBackend::abort() {
    platform::threads::LockGuard lock(_mutex);
    if (_stream && _stream->isStreamRunning()) {
        ControlCall call;
        try {
            _stream->abortStream();
        } catch (const RtAudioError&) {
        }
    }
}

void RtAudioInputBackend::close() {
    platform::threads::LockGuard lock(_mutex);
    closeLocked();
}

void RtAudioInputBackend::closeLocked() {
    // Gone before the stream, so that nothing reaches the sink after close.
    _probe.reset();
    if (!_stream) {
        return;
    }
    ControlCall call;
    try {
        if (_stream->isStreamRunning()) {
            _stream->stopStream();
        }
        if (_stream->isStreamOpen()) {
            _stream->closeStream();
        }
    } catch (const RtAudioError&) {
    }
    streamSink.store(nullptr, std::memory_order_release);
    _stream.reset();
    _route.reset(nullptr, 44100, false);
}

} // namespace capture
