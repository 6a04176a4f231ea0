#pragma once

// The real inputs, over RtAudio: PulseAudio when a server answers, else ALSA.
//
// Input latency, from capture until a block arrives: under ALSA what RtAudio reports for the
// stream (the device buffer). Under PulseAudio RtAudio reports none, so the server is asked
// (platform::PulseLatencyProbe), many times over, where the stream stands: the stream's buffer in
// the server plus its source's latency, less the sink's latency for a monitor source, against the
// frames delivered at that moment. Not counted: latency beyond what the driver or server knows of
// (converters, the room). JACK inputs are not used.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "capture/input_backend.h"

class RtAudio;

namespace platform {
class PulseLatencyProbe;
}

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
        unsigned rate = 44100;
        // Frames delivered to the sink since the input was opened.
        std::atomic<std::uint64_t> delivered{0};
        // Under PulseAudio the first callback of an input stream carries a buffer that was never
        // filled (RtAudio reads the device after calling back); it is dropped.
        bool dropNext = false;

        void reset(InputSink* to, unsigned at, bool drop) {
            sink = to;
            rate = at;
            delivered.store(0, std::memory_order_release);
            dropNext = drop;
        }
    };

private:
    void closeLocked();
    // Tells `sink` the input latency, or has the server asked for it again and again.
    void watchLatencyLocked(InputSink* sink, unsigned rate, unsigned block);

    std::mutex _mutex;
    std::unique_ptr<RtAudio> _stream;
    Route _route;
    std::unique_ptr<platform::PulseLatencyProbe> _probe;
};

} // namespace capture
