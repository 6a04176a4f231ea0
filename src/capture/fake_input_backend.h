#pragma once

// An input without hardware, for tests and for a software loopback: frames come from a
// generator on the backend's own thread in real time, or are pushed by the caller.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/input_backend.h"

namespace capture {

class FakeInputBackend : public InputBackend {
public:
    struct Device {
        std::string id;
        std::string label;
        unsigned sampleRate = 44100;
        unsigned channels = 2;
        // The input latency it reports when opened.
        std::chrono::nanoseconds latency{0};
    };
    // Fills `frames` interleaved frames; `position` counts the frames delivered before them.
    using Generator = std::function<void(float* out, std::size_t frames, unsigned channels, std::uint64_t position)>;

    // With no devices given: one stereo 44100 Hz input "fake-input".
    explicit FakeInputBackend(std::vector<Device> devices = {});
    ~FakeInputBackend() override;

    // Frames come from the generator on a thread of the backend, `blockFrames` at a time, paced
    // to the device's rate. Without a generator nothing comes by itself: use push.
    void setGenerator(Generator generator, std::size_t blockFrames = 512);
    // Delivers frames on the caller's thread (the caller is then the audio thread). False when
    // no input is running. They arrive now, or at `arrivedNs` on the shared clock (the moment of
    // their first frame).
    bool push(const float* interleaved, std::size_t frames);
    bool push(const float* interleaved, std::size_t frames, std::int64_t arrivedNs);
    // The device goes away: as from a real driver, the sink hears about the loss and gets the
    // last block again, over and over as fast as it goes, until the input is stopped.
    void loseDevice(const std::string& reason = "device unplugged");

    void setPermission(bool granted);
    void setDevices(std::vector<Device> devices);
    void setListError(std::optional<std::string> error);
    void setOpenError(std::optional<std::string> error);
    void setStartError(std::optional<std::string> error);

    // What happened.
    std::string openedDeviceId() const;
    int openCount() const { return _opens.load(); }
    int abortCount() const { return _aborts.load(); }
    bool isRunning() const { return _running.load(); }
    // Times the lost device was reported to the sink.
    std::uint64_t lossReports() const { return _lossReports.load(); }

    bool canOpenInput() override;
    std::vector<InputDeviceInfo> listDevices() override;
    InputFormat open(const std::string& deviceId, InputSink* sink) override;
    void start() override;
    void abort() override;
    void close() override;

private:
    void run();
    void stopThread(std::unique_lock<std::mutex>& lock);

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<Device> _devices;
    bool _permission = true;
    std::optional<std::string> _listError;
    std::optional<std::string> _openError;
    std::optional<std::string> _startError;
    Generator _generator;
    std::size_t _blockFrames = 512;

    std::optional<Device> _open;
    InputSink* _sink = nullptr;
    std::thread _thread;
    bool _stopThread = false;
    std::string _lossReason;
    std::atomic<bool> _lost{false};
    std::atomic<bool> _running{false};
    std::atomic<int> _opens{0};
    std::atomic<int> _aborts{0};
    std::atomic<std::uint64_t> _lossReports{0};
    std::uint64_t _position = 0;
};

} // namespace capture
