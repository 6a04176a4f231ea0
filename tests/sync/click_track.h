#pragma once

// Click tracks for the timing tests: short square pulses at known frames, and a detector that
// finds the onsets again in a recording.

#include <cstddef>
#include <string>
#include <vector>

namespace sync_test {

struct ClickTrack {
    unsigned rate = 44100;
    std::size_t frames = 0;
    std::vector<std::size_t> clicks; // onset frames
};

// Clicks at `first`, then every `spacing` frames, while they fit in `frames`.
ClickTrack makeClickTrack(unsigned rate, std::size_t frames, std::size_t first, std::size_t spacing);
// Interleaved stereo samples of the track: each click is `pulse` frames at `level`.
std::vector<float> renderClicks(const ClickTrack& track, float level = 0.8F, std::size_t pulse = 32);
// Writes the track as a stereo 32-bit float WAV file.
bool writeClickTrack(const std::string& path, const ClickTrack& track);

// Onsets in a mono signal: the first sample above `threshold` after at least `quiet` samples at
// or below it.
std::vector<std::size_t> findOnsets(const std::vector<float>& mono, float threshold = 0.3F, std::size_t quiet = 2000);
// The left channel of a WAV file, and its rate.
std::vector<float> readLeft(const std::string& path, unsigned* rate);

// Offsets of the found onsets against the clicks, in frames, pairing them in order.
std::vector<long> offsets(const std::vector<std::size_t>& onsets, const std::vector<std::size_t>& clicks);
double median(std::vector<long> values);

} // namespace sync_test
