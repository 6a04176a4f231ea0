#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "features/mixer/domain/track.h"
#include "platform/audio_capture.h"

using Duration = std::chrono::microseconds;

enum class MetronomeMode { disabled, audio, visual };

// The whole mixer at one moment. Immutable: every change publishes a copy.
struct MixerState {
    std::vector<Track> tracks;
    bool isPlaying = false;
    bool isRecording = false;
    MetronomeMode metronomeMode = MetronomeMode::disabled;
    int bpm = 120;
    int beatsPerBar = 4;
    double metronomeVolume = 0.6;
    Duration maxDuration{0};
    Duration currentPosition{0};
    int countInBeats = 0;
    bool isCountInActive = false;
    double currentAmplitude = -160.0;
    double masterVolume = 1.0;
    double masterAmplitude = 0.0;
    std::optional<platform::InputDevice> selectedInputDevice;
    std::map<int, double> trackAmplitudes;

    // An absent value keeps the old one; no field can be emptied.
    struct Changes {
        std::optional<std::vector<Track>> tracks;
        std::optional<bool> isPlaying;
        std::optional<bool> isRecording;
        std::optional<MetronomeMode> metronomeMode;
        std::optional<int> bpm;
        std::optional<int> beatsPerBar;
        std::optional<double> metronomeVolume;
        std::optional<Duration> maxDuration;
        std::optional<Duration> currentPosition;
        std::optional<int> countInBeats;
        std::optional<bool> isCountInActive;
        std::optional<double> currentAmplitude;
        std::optional<double> masterVolume;
        std::optional<double> masterAmplitude;
        std::optional<platform::InputDevice> selectedInputDevice;
        std::optional<std::map<int, double>> trackAmplitudes;
    };

    MixerState copyWith(const Changes& changes) const;

    // A missing meter entry reads 0.0.
    double trackAmplitude(int id) const;

    bool operator==(const MixerState&) const = default;

    // Eight new tracks "Track 1".."Track 8", ids 0..7, and a meter entry of 0.0 for each.
    static MixerState initial();
};
