#pragma once

// A decoded sound at the engine's rate. Immutable once loaded; shared by every voice playing it.

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct Sound {
    std::uint32_t id = 0;
    std::string key; // the path or the memory name it was loaded under
    unsigned channels = 0; // 1 or 2
    std::uint64_t frames = 0;
    std::vector<float> samples; // interleaved, frames * channels
    // As read from the file, for the length the user sees.
    std::uint64_t originalFrames = 0;
    unsigned originalRate = 0;
};

// Decodes any format libsndfile reads and resamples to `targetRate`. Throws EngineError.
Sound decodeFile(const std::string& path, unsigned targetRate);
Sound decodeMemory(const std::uint8_t* data, std::size_t size, unsigned targetRate);

// Converts interleaved frames from one rate to another (libsamplerate). Throws EngineError.
std::vector<float> resample(const std::vector<float>& in, unsigned channels, std::uint64_t frames,
                            unsigned fromRate, unsigned toRate, std::uint64_t& outFrames);

} // namespace engine
