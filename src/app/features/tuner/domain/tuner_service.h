#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/engine.h"

class AudioService;

// Plays one reference tone at a time as an endless loop. Each tone is written once as a
// two-second WAV file in the temporary folder and reused from then on. One per open tuner.
//
// Requests are superseded, not queued: every playTone or stopTone makes the earlier requests
// stale, and a stale playTone stops any voice it has started itself. So only the latest
// request sounds and no looping voice is ever left without a handle. The service may be
// destroyed while a request is still running; the request then finishes on its own.
class TunerService {
public:
    // On the given gateway.
    explicit TunerService(AudioService& audio);
    // On the process-wide gateway.
    TunerService();
    ~TunerService();
    TunerService(const TunerService&) = delete;
    TunerService& operator=(const TunerService&) = delete;

    // Stops the current tone, makes sure the tone file exists, loads it and plays it looped.
    QCoro::Task<void> playTone(double frequency);
    // Stops the current tone, if any.
    QCoro::Task<void> stopTone();
    // Stores the volume clamped to 0..1 and applies it to the sounding voice.
    void setVolume(double volume);

    double volume() const;
    std::optional<engine::VoiceHandle> currentHandle() const;

    // "tone_" + frequency with two decimals + ".wav".
    static QString toneFileName(double frequency);
    // The complete tone file: 44-byte header and two seconds of 16-bit mono at 44100 Hz.
    static QByteArray toneWav(double frequency);
    // Writes toneWav(frequency) to `file`, creating or replacing it. Throws on failure.
    static QCoro::Task<void> _generateSineWaveWav(QString file, double frequency);

    // Low 16 / 32 bits, least significant byte first.
    static std::array<std::uint8_t, 2> _int16ToBytes(std::int64_t value);
    static std::array<std::uint8_t, 4> _int32ToBytes(std::int64_t value);

    static constexpr int sampleRate = 44100;
    static constexpr int sampleCount = 88200;
    static constexpr int headerSize = 44;
    static constexpr int fileSize = headerSize + sampleCount * 2;

private:
    struct State;
    static QCoro::Task<void> _stopCurrent(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};
