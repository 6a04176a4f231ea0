/*
 * Shared helpers for capture tests. readTake loads a whole sound file through libsndfile into
 * interleaved floats, and the free functions make or measure signals in it. Tests that generate
 * input with sineAt and check a take against sineAt get the same value for the same frame index.
 */
#pragma once

// Reading takes back and making test signals.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#ifdef QT_CORE_LIB
#include <QString>
#endif

#include <sndfile.h>

// When opening fails, opened stays false and samples stays empty.
struct TakeFile {
    bool opened = false;
    SF_INFO info{};
    std::vector<float> samples; // interleaved

    std::int64_t frames() const { return info.frames; }
    // operator[] is not bounds-checked: frame must be below frames() and channel below
    // info.channels.
    float at(std::int64_t frame, int channel) const {
        return samples[static_cast<std::size_t>(frame * info.channels + channel)];
    }
};

inline TakeFile readTake(const std::string& path) {
    TakeFile take;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &take.info);
    if (!file) {
        return take;
    }
    take.opened = true;
    take.samples.resize(static_cast<std::size_t>(take.info.frames * take.info.channels));
    // Replaces the header's frame count with the count actually read, so a short read shrinks
    // frames() to the valid part of samples.
    take.info.frames = sf_readf_float(file, take.samples.data(), take.info.frames);
    sf_close(file);
    return take;
}

#ifdef QT_CORE_LIB
inline TakeFile readTake(const QString& path) { return readTake(path.toLocal8Bit().toStdString()); }
#endif

// Sine of `hz` at `amplitude` for frame n of a stream at `rate`.
inline float sineAt(std::uint64_t n, double hz, double amplitude, double rate) {
    constexpr double twoPi = 6.283185307179586;
    // For example, n=25 at 441 Hz and rate 44100 gives 2π·441·25/44100 = π/2, so sin is 1 and the
    // result is 0.5.
    return static_cast<float>(amplitude * std::sin(twoPi * hz * static_cast<double>(n) / rate));
}

// Upward zero crossings of one channel per second, over frames [from, to).
inline double frequencyOf(const TakeFile& take, int channel, std::int64_t from, std::int64_t to) {
    int crossings = 0;
    std::int64_t first = -1;
    std::int64_t last = -1;
    for (std::int64_t i = from + 1; i < to; ++i) {
        if (take.at(i - 1, channel) < 0.0f && take.at(i, channel) >= 0.0f) {
            if (first < 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0.0;
    }
    // Counts crossings−1 whole periods between the first and last crossing; with fewer than two
    // crossings it returns 0. For example, five crossings at frames 100 and 500 at 44100 Hz give
    // 4·44100/400 = 441 Hz.
    return (crossings - 1) * static_cast<double>(take.info.samplerate) / static_cast<double>(last - first);
}

// Largest absolute sample over [from, to); an empty range gives 0.
inline float peakOf(const TakeFile& take, int channel, std::int64_t from, std::int64_t to) {
    float peak = 0.0f;
    for (std::int64_t i = from; i < to; ++i) {
        peak = std::max(peak, std::fabs(take.at(i, channel)));
    }
    return peak;
}
