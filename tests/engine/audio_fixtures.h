#pragma once

// Small sounds built inside the tests: files in any format libsndfile writes, WAV images in
// memory, and offline renders through the null backend.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "clock/frame_timeline.h"
#include "clock/thread_checks.h"
#include "temp_folder.h"

namespace fixtures {

// Interleaved samples of a sine, the same value on every channel.
std::vector<float> sine(double frequency, double amplitude, unsigned rate, std::size_t frames, unsigned channels);
// Interleaved samples where frame i holds (i + 1) / 4096 on the left and its negative on the right.
std::vector<float> ramp(std::size_t frames, unsigned channels);
// Frame i of a ramp's left channel, so that every frame says where it is.
inline float rampAt(std::uint64_t frame) { return static_cast<float>(frame + 1) / 4096.0F; }

// Writes the samples with libsndfile (format as SF_FORMAT_*); throws on failure.
void writeSound(const std::string& path, int format, unsigned rate, unsigned channels, const std::vector<float>& samples);
// A mono float ramp of `frames` frames at `rate` in `folder`; its path.
std::string rampFile(const TempFolder& folder, const std::string& name, unsigned rate, std::size_t frames);
// A canonical 16-bit PCM WAV image.
std::vector<std::uint8_t> wavImage16(unsigned rate, unsigned channels, const std::vector<std::int16_t>& samples);

// The largest magnitude among the samples.
float peakOf(const std::vector<float>& samples);

// Renders frames through Engine::renderNull; interleaved stereo.
std::vector<float> render(engine::Engine& engine, std::size_t frames);

// A fresh folder under the system temp folder, removed with the object.
using TempFolder = ::TempFolder;

// A 48 kHz device that asks for blocks of 64 frames and reports 2 ms of latency, called by the
// test instead of an audio thread. Like a real one, it never waits for the reader, and its render
// runs under the audio thread's rules (no lock, no allocation).
class PulledDevice : public engine::Backend {
public:
    std::string name() const override { return "Device"; }
    unsigned start(const engine::BackendCallbacks& callbacks) override {
        _callbacks = callbacks;
        _callbacks.latency(_callbacks.context, 2'000'000);
        return 48000;
    }
    void stop() noexcept override {}
    std::vector<engine::PlaybackDevice> listDevices() override { return {}; }
    void changeDevice(const engine::PlaybackDevice&) override {}
    unsigned blockFrames() const override { return 64; }

    // One device callback of `frames` frames, handed over at `momentNs`.
    std::vector<float> pull(std::size_t frames, std::int64_t momentNs = platform::steadyNowNs()) {
        std::vector<float> out(2 * frames);
        {
            MORLAVEN_REALTIME_SCOPE();
            _callbacks.render(_callbacks.context, out.data(), frames, momentNs);
        }
        return out;
    }

private:
    engine::BackendCallbacks _callbacks;
};

} // namespace fixtures
