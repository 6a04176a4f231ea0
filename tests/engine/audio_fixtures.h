#pragma once

// Small sounds built inside the tests: files in any format libsndfile writes, WAV images in
// memory, and offline renders through the null backend.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace fixtures {

// Interleaved samples of a sine, the same value on every channel.
std::vector<float> sine(double frequency, double amplitude, unsigned rate, std::size_t frames, unsigned channels);
// Interleaved samples where frame i holds (i + 1) / 4096 on the left and its negative on the right.
std::vector<float> ramp(std::size_t frames, unsigned channels);

// Writes the samples with libsndfile (format as SF_FORMAT_*); throws on failure.
void writeSound(const std::string& path, int format, unsigned rate, unsigned channels, const std::vector<float>& samples);
// A canonical 16-bit PCM WAV image.
std::vector<std::uint8_t> wavImage16(unsigned rate, unsigned channels, const std::vector<std::int16_t>& samples);

// Renders frames through Engine::renderNull; interleaved stereo.
std::vector<float> render(engine::Engine& engine, std::size_t frames);

// A fresh folder under the system temp folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return _path + "/" + name; }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

} // namespace fixtures
