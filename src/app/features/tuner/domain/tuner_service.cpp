#include "features/tuner/domain/tuner_service.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "features/audio/audio_service.h"
#include "base/plugin_registrant.h"
#include "platform/ui_thread_check.h"

struct TunerService::State {
    AudioService* audioService = nullptr;
    std::optional<engine::VoiceHandle> currentHandle;
    double volume = 0.5;
    // Bumped by every playTone and stopTone; a request whose number is no longer the latest
    // is stale and must not leave a voice behind.
    std::uint64_t latestRequest = 0;
};

TunerService::TunerService(AudioService& audio) : _state(std::make_shared<State>()) { _state->audioService = &audio; }

TunerService::TunerService() : TunerService(AudioService::instance()) {}

TunerService::~TunerService() = default;

double TunerService::volume() const { return _state->volume; }

std::optional<engine::VoiceHandle> TunerService::currentHandle() const { return _state->currentHandle; }

// Takes the handle before waiting, so that a stop still in flight never clears the handle of
// a tone started meanwhile.
QCoro::Task<void> TunerService::_stopCurrent(std::shared_ptr<State> state) {
    if (!state->currentHandle) {
        co_return;
    }
    const engine::VoiceHandle handle = *state->currentHandle;
    state->currentHandle.reset();
    co_await state->audioService->stop(handle);
}

QCoro::Task<void> TunerService::playTone(double frequency) {
    MORLAVEN_ASSERT_UI_THREAD();
    // Everything after the first wait goes through `state`: the service may be gone by then.
    const std::shared_ptr<State> state = _state;
    const std::uint64_t request = ++state->latestRequest;
    const auto stale = [&] { return state->latestRequest != request; };

    co_await _stopCurrent(state);
    if (stale()) {
        co_return;
    }
    if (!std::isfinite(frequency)) {
        throw std::invalid_argument("Tone frequency is not a finite number");
    }

    // Held for the lookup: the plugin table may be changed while it runs.
    const std::shared_ptr<platform::AppDirectories> directories = appPlugins().pathProvider;
    if (!directories) {
        throw std::runtime_error("No application directories available");
    }
    const QString directory = co_await directories->temporary();
    const QString path = directory + QLatin1Char('/') + toneFileName(frequency);
    if (!QFileInfo::exists(path)) {
        co_await _generateSineWaveWav(path, frequency);
    }
    if (stale()) {
        co_return;
    }

    const std::optional<engine::AudioSource> source = co_await state->audioService->loadFile(path);
    if (!source || stale()) {
        co_return;
    }

    const std::optional<engine::VoiceHandle> handle =
        co_await state->audioService->play(*source, false, state->volume);
    if (stale()) {
        // A later request owns the tuner now; this voice would sound without a handle.
        if (handle) {
            co_await state->audioService->stop(*handle);
        }
        co_return;
    }
    state->currentHandle = handle;
    if (handle) {
        if (engine::Engine* engine = state->audioService->engine()) {
            engine->setLooping(*handle, true);
        }
    }
}

QCoro::Task<void> TunerService::stopTone() {
    MORLAVEN_ASSERT_UI_THREAD();
    const std::shared_ptr<State> state = _state;
    ++state->latestRequest;
    co_await _stopCurrent(state);
}

void TunerService::setVolume(double volume) {
    MORLAVEN_ASSERT_UI_THREAD();
    _state->volume = std::clamp(volume, 0.0, 1.0);
    if (_state->currentHandle) {
        _state->audioService->setVolume(*_state->currentHandle, _state->volume);
    }
}

QString TunerService::toneFileName(double frequency) {
    return QStringLiteral("tone_") + QString::number(frequency, 'f', 2) + QStringLiteral(".wav");
}

std::array<std::uint8_t, 2> TunerService::_int16ToBytes(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return {static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>((bits >> 8) & 0xFF)};
}

std::array<std::uint8_t, 4> TunerService::_int32ToBytes(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return {static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>((bits >> 8) & 0xFF),
            static_cast<std::uint8_t>((bits >> 16) & 0xFF), static_cast<std::uint8_t>((bits >> 24) & 0xFF)};
}

QByteArray TunerService::toneWav(double frequency) {
    constexpr int channels = 1;
    constexpr int bitsPerSample = 16;
    constexpr int byteRate = sampleRate * channels * bitsPerSample / 8;
    constexpr int blockAlign = channels * bitsPerSample / 8;
    constexpr int dataSize = sampleCount * blockAlign;

    QByteArray bytes;
    bytes.reserve(fileSize);
    const auto put = [&bytes](const auto& array) {
        for (std::uint8_t b : array) {
            bytes.append(static_cast<char>(b));
        }
    };
    bytes.append("RIFF", 4);
    put(_int32ToBytes(36 + dataSize));
    bytes.append("WAVE", 4);
    bytes.append("fmt ", 4);
    put(_int32ToBytes(16));
    put(_int16ToBytes(1));
    put(_int16ToBytes(channels));
    put(_int32ToBytes(sampleRate));
    put(_int32ToBytes(byteRate));
    put(_int16ToBytes(blockAlign));
    put(_int16ToBytes(bitsPerSample));
    bytes.append("data", 4);
    put(_int32ToBytes(dataSize));

    // The numbers must match to the last digit: plain double, in this order.
    const double w = 6.283185307179586 * frequency;
    for (int i = 0; i < sampleCount; ++i) {
        const double t = i / 44100.0;
        const double v = std::sin(w * t) * 32767.0;
        put(_int16ToBytes(static_cast<std::int64_t>(v)));
    }
    return bytes;
}

QCoro::Task<void> TunerService::_generateSineWaveWav(QString file, double frequency) {
    if (!std::isfinite(frequency)) {
        throw std::invalid_argument("Tone frequency is not a finite number");
    }
    const QByteArray bytes = toneWav(frequency);
    // Written aside and renamed into place, so a failed write never leaves a cut-off tone
    // file that would be reused from then on.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        throw std::runtime_error(QStringLiteral("Cannot write tone file %1: %2").arg(file, out.errorString()).toStdString());
    }
    if (out.write(bytes) != bytes.size() || !out.commit()) {
        throw std::runtime_error(QStringLiteral("Cannot write tone file %1: %2").arg(file, out.errorString()).toStdString());
    }
    co_return;
}
