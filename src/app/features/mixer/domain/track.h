#pragma once

#include <QString>
#include <optional>

#include "engine/engine.h"

// One mixer channel. Immutable: every change is a copy.
class Track {
public:
    int id = 0;
    QString name;
    double volume = 1.0;
    double pan = 0.0;
    bool isMuted = false;
    bool isSoloed = false;
    bool isRecArmed = false;
    std::optional<QString> audioFilePath;
    std::optional<engine::AudioSource> source;
    std::optional<engine::VoiceHandle> handle;

    // An absent value keeps the old one; a clear flag empties its field and wins over a value.
    struct Changes {
        std::optional<QString> name;
        std::optional<double> volume;
        std::optional<double> pan;
        std::optional<bool> isMuted;
        std::optional<bool> isSoloed;
        std::optional<bool> isRecArmed;
        std::optional<QString> audioFilePath;
        std::optional<engine::AudioSource> source;
        std::optional<engine::VoiceHandle> handle;
        bool clearAudioFilePath = false;
        bool clearSource = false;
        bool clearHandle = false;
    };

    Track copyWith(const Changes& changes) const;

    bool operator==(const Track&) const = default;
};
