/*
 * Builds click tracks, renders them to interleaved stereo and writes them as float WAV with
 * libsndfile. It also reads a recording's left channel back, finds its onsets and pairs them with
 * the clicks to give offsets and their median.
 */
#include "click_track.h"

#include <algorithm>
#include <cmath>
#include <sndfile.h>

namespace sync_test {

ClickTrack makeClickTrack(unsigned rate, std::size_t frames, std::size_t first, std::size_t spacing) {
    ClickTrack track;
    track.rate = rate;
    track.frames = frames;
    // For example, 88200 frames with the first click at 1000 and a spacing of 9001 gives ten
    // clicks, from 1000 through 82009.
    for (std::size_t at = first; at < frames; at += spacing) {
        track.clicks.push_back(at);
    }
    return track;
}

std::vector<float> renderClicks(const ClickTrack& track, float level, std::size_t pulse) {
    std::vector<float> samples(track.frames * 2, 0.0F);
    for (std::size_t at : track.clicks) {
        // Each pulse is clipped at the track end, and frame i sets both channels, at indices 2i
        // and 2i+1.
        for (std::size_t i = at; i < std::min(at + pulse, track.frames); ++i) {
            samples[2 * i] = samples[2 * i + 1] = level;
        }
    }
    return samples;
}

bool writeClickTrack(const std::string& path, const ClickTrack& track) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(track.rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const std::vector<float> samples = renderClicks(track);
    const auto frames = static_cast<sf_count_t>(track.frames);
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

std::vector<std::size_t> findOnsets(const std::vector<float>& mono, float threshold, std::size_t quiet) {
    std::vector<std::size_t> onsets;
    // calm counts the quiet samples since the last loud one. A 32-sample pulse therefore yields
    // one onset, and a pulse starting fewer than quiet samples after the last loud sample yields
    // none.
    std::size_t calm = quiet; // the start of the signal counts as quiet
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (std::fabs(mono[i]) > threshold) {
            if (calm >= quiet) {
                onsets.push_back(i);
            }
            calm = 0;
        } else {
            ++calm;
        }
    }
    return onsets;
}

std::vector<float> readLeft(const std::string& path, unsigned* rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return {};
    }
    // Keeps every channels-th sample from index 0. rate is written only when the file opens.
    std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    *rate = static_cast<unsigned>(info.samplerate);
    std::vector<float> left(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = all[i * static_cast<std::size_t>(info.channels)];
    }
    return left;
}

std::vector<long> offsets(const std::vector<std::size_t>& onsets, const std::vector<std::size_t>& clicks) {
    std::vector<long> out;
    // Pairs in order up to the shorter list, so one missed onset shifts every later pair.
    for (std::size_t i = 0; i < std::min(onsets.size(), clicks.size()); ++i) {
        out.push_back(static_cast<long>(onsets[i]) - static_cast<long>(clicks[i]));
    }
    return out;
}

double median(std::vector<long> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // With an even count the two middle values are averaged: {-1, 0, 2, 5} gives 1.0.
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? static_cast<double>(values[mid])
                                   : (static_cast<double>(values[mid - 1]) + static_cast<double>(values[mid])) / 2.0;
}

} // namespace sync_test
