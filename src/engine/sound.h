#pragma once

// A sound at the engine's rate: decoded whole in memory, or streamed from its file (then each
// voice reads it through a Feed of its own). Immutable once loaded; shared by every voice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/stream.h"

namespace engine {

struct Sound {
    std::uint32_t id = 0;
    std::string key; // the path or the memory name it was loaded under
    unsigned channels = 0; // 1 or 2
    std::uint64_t frames = 0;
    std::vector<float> samples; // interleaved, frames * channels; empty when streamed
    std::optional<StreamInfo> stream;
    // Read from a file: the file as it was then.
    std::optional<FileStamp> stamp;
    // As read from the file, for the length the user sees.
    std::uint64_t originalFrames = 0;
    unsigned originalRate = 0;
};

// Any format libsndfile reads, at `targetRate`: decoded whole when that takes at most
// `wholeBytes`, else only its header is read and it streams. Throws EngineError.
Sound decodeFile(const std::string& path, unsigned targetRate, std::size_t wholeBytes);
// Frames decoded at a time from a file of `fileChannels` channels whose header claims
// `headerFrames`: about 1 MiB of samples, at least one frame, no more than the file holds.
std::size_t decodeChunkFrames(unsigned fileChannels, std::int64_t headerFrames);
Sound decodeMemory(const std::uint8_t* data, std::size_t size, unsigned targetRate);

// Converts interleaved frames from one rate to another (libsamplerate). Throws EngineError.
std::vector<float> resample(const std::vector<float>& in, unsigned channels, std::uint64_t frames,
                            unsigned fromRate, unsigned toRate, std::uint64_t& outFrames);

} // namespace engine
