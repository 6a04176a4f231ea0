#pragma once

// The real inputs, over RtAudio: PulseAudio when a server answers, else ALSA.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "capture/input_backend.h"

class RtAudio;

namespace capture {

class RtAudioInputBackend : public InputBackend {
public:
    RtAudioInputBackend();
    ~RtAudioInputBackend() override;

    bool canOpenInput() override;
    std::vector<InputDeviceInfo> listDevices() override;
    InputFormat open(const std::string& deviceId, InputSink* sink) override;
    void start() override;
    void abort() override;
    void close() override;

    // What the stream's callback gets as its user data.
    struct Route {
        InputSink* sink = nullptr;
        // Under PulseAudio the first callback of an input stream carries a buffer that was never
        // filled (RtAudio reads the device after calling back); it is dropped.
        bool dropNext = false;
    };

private:
    void closeLocked();

    std::mutex _mutex;
    std::unique_ptr<RtAudio> _stream;
    Route _route;
};

} // namespace capture
