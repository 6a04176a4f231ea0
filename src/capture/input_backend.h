#pragma once

// Where recorded frames come from: a real input over RtAudio, or a fake driven by a test.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
struct DeviceReading;
}

namespace capture {

struct CaptureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct InputDeviceInfo {
    std::string id;    // stays the same across runs
    std::string label; // for people
    bool operator==(const InputDeviceInfo&) const = default;
};

// The frames an open input delivers: interleaved floats at this rate and channel count.
struct InputFormat {
    unsigned sampleRate = 44100;
    unsigned channels = 2;
};

// Receives what an open input delivers.
class InputSink {
public:
    virtual ~InputSink() = default;
    // On the audio thread: must not lock, allocate, log or touch files. `arrivedNs`
    // (platform::steadyNowNs) is the latest moment the first of the frames can have arrived:
    // when they were delivered, less their own length.
    virtual void onFrames(const float* interleaved, std::size_t frames, std::int64_t arrivedNs) noexcept = 0;
    // The input latency the input reports (from capture until arrival; negative for a monitor of
    // an output). Any thread but the audio thread; may come again when it changes.
    virtual void onInputLatency(std::int64_t /*latencyNs*/) noexcept {}
    // A reading of where the device is (see platform::DeviceReading), counted in the frames
    // delivered through onFrames. Any thread but the audio thread.
    virtual void onInputReading(const platform::DeviceReading& /*reading*/) noexcept {}
    // The input failed (device gone, server gone). May come many times in a row, from any
    // thread but the one that opened the input.
    virtual void onInputLost(const char* reason) noexcept = 0;
};

class InputBackend {
public:
    virtual ~InputBackend() = default;
    // Whether an input can be opened now.
    virtual bool canOpenInput() = 0;
    // Throws CaptureError when the inputs cannot be asked for.
    virtual std::vector<InputDeviceInfo> listDevices() = 0;
    // Opens the input with this id (empty: the default input) for `sink`; nothing is delivered
    // before start. Throws CaptureError.
    virtual InputFormat open(const std::string& deviceId, InputSink* sink) = 0;
    // Throws CaptureError.
    virtual void start() = 0;
    // Stops delivering at once. Safe from any thread but the audio thread, and more than once.
    virtual void abort() = 0;
    // Stops and closes; no call reaches the sink after it returns. Safe more than once.
    virtual void close() = 0;
};

} // namespace capture
