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

private:
    void closeLocked();

    std::mutex _mutex;
    std::unique_ptr<RtAudio> _stream;
    InputSink* _sink = nullptr;
};

} // namespace capture
