/*
 * Plays metronome clicks ahead of their beats. Each click asset is pre-rendered into a bank of
 * versions with 0 to kVersions−1 ms of leading silence. A beat W ms away is started at once from
 * the W-ms version, so the sound lands on the beat whatever the jitter of the 20 ms timer. init
 * loads the two WAV assets and builds the high and low banks through the engine. start arms a
 * precise timer whose _scheduleBeats walks the beats inside a 100 ms look-ahead, plays one click
 * per beat and schedules an onTick for that beat's time. A started hook on AudioService rebuilds
 * banks made while the engine was down. Tests can replace the clock, the delayed call, the loader
 * and the player.
 */
#include "features/audio/metronome_service.h"

#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "features/audio/audio_service.h"
#include "platform/ui_thread_check.h"

namespace {

// The scheduler wakes every 20 ms with a 100 ms look-ahead, so each beat is handled several wakes
// before it sounds. The first beat comes 50 ms after start.
constexpr std::int64_t kSchedulerPeriodMs = 20;
constexpr std::int64_t kLookAheadMicros = 100'000;
constexpr std::int64_t kFirstBeatMicros = 50'000;

// Reads little-endian, the byte order of WAV fields. Callers keep every byte read inside `b`.
std::uint16_t readU16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t readU32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void writeU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    b[at + 2] = static_cast<std::uint8_t>(v >> 16);
    b[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

std::vector<std::uint8_t> loadAsset(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("Unable to load asset: " + path.toStdString());
    }
    const QByteArray data = file.readAll();
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

} // namespace

std::optional<ClickAsset> parseClickAsset(const std::vector<std::uint8_t>& bytes) {
    // 36 bytes covers the fixed fields read below; the last of them sits at bytes 34 and 35.
    if (bytes.size() < 36) {
        throw std::runtime_error("Click asset too short: " + std::to_string(bytes.size()) + " bytes");
    }
    ClickAsset asset;
    asset.channels = readU16(bytes, 22);
    asset.sampleRate = readU32(bytes, 24);
    asset.bitsPerSample = readU16(bytes, 34);

    // The walk starts past the 12-byte RIFF header. For example, a "fmt " chunk of size 16 at 12
    // moves the walk to 36; a "data" chunk there gives a data offset of 44.
    std::size_t pos = 12;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 8) {
            throw std::runtime_error("Chunk header cut off at offset " + std::to_string(pos));
        }
        const std::uint32_t size = readU32(bytes, pos + 4);
        if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            asset.dataSize = size;
            asset.dataOffset = pos + 8;
            return asset;
        }
        // Chunks are walked by their stated size alone; odd sizes get no pad byte.
        pos += std::size_t{size} + 8;
    }
    // With no data chunk the result is nullopt, and _generateBank then leaves that bank untouched.
    return std::nullopt;
}

std::vector<std::uint8_t> buildClickVersion(const std::vector<std::uint8_t>& bytes, const ClickAsset& asset,
                                            int delayMs) {
    const std::uint64_t d = asset.dataOffset;
    const std::uint64_t s = asset.dataSize;
    // s is compared with the bytes left after d, so d + s is never computed past the buffer size.
    if (d > bytes.size() || s > bytes.size() - d) {
        throw std::runtime_error("Data chunk of " + std::to_string(s) + " bytes, but only " +
                                 std::to_string(bytes.size() - std::min<std::uint64_t>(d, bytes.size())) +
                                 " bytes follow its header");
    }
    // Silence frames are truncated: 5 ms at 44100 Hz gives 220 frames. With a 2-byte frame that is
    // 440 bytes.
    const std::uint64_t silenceFrames = static_cast<std::uint64_t>(delayMs) * asset.sampleRate / 1000;
    const std::uint64_t l = silenceFrames * asset.frameBytes();
    const std::uint64_t total = d + l + s;
    // Both sizes must fit their 32-bit fields, or the image would lie about its length.
    if (total - 8 > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("Click version of " + std::to_string(total) + " bytes is too large for a WAV file");
    }
    // The zero-filled gap between the header and the copied samples becomes the leading silence.
    std::vector<std::uint8_t> image(total, 0);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(d), image.begin());
    // The RIFF size at offset 4 excludes the first 8 bytes. The data chunk's size field, just
    // before the data, now counts the silence plus the samples.
    writeU32(image, 4, static_cast<std::uint32_t>(total - 8));
    writeU32(image, d - 4, static_cast<std::uint32_t>(l + s));
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(d), bytes.begin() + static_cast<std::ptrdiff_t>(d + s),
              image.begin() + static_cast<std::ptrdiff_t>(d + l));
    return image;
}

MetronomeService::MetronomeService(AudioService& audio)
    : _log(QStringLiteral("MetronomeService")),
      _audioService(&audio),
      _highAssetPath(QStringLiteral(":/assets/tick_high.wav")),
      _lowAssetPath(QStringLiteral(":/assets/tick_low.wav")) {
    // An engine that failed to start and comes up later gets its clicks then.
    _audioService->setStartedHook(this, [this] { return _afterEngineStarted(); });
}

MetronomeService::~MetronomeService() { _audioService->removeStartedHook(this); }

QCoro::Task<void> MetronomeService::_afterEngineStarted() {
    const auto empty = [](const std::vector<engine::AudioSource>& bank) {
        // A bank counts as empty when it has no slots or any slot failed to load.
        return bank.empty() || std::any_of(bank.begin(), bank.end(), [](auto s) { return !s; });
    };
    // Banks built while there was no engine hold only empty slots.
    if (_banksLoaded && !empty(_highBank) && !empty(_lowBank)) {
        co_return;
    }
    // Clearing the flag is what lets init build the banks again.
    _banksLoaded = false;
    co_await init();
}

MetronomeService& MetronomeService::instance() {
    static MetronomeService* service = new MetronomeService(AudioService::instance());
    return *service;
}

std::unique_ptr<MetronomeService> MetronomeService::createForTesting() {
    return std::unique_ptr<MetronomeService>(new MetronomeService(AudioService::instance()));
}

QCoro::Task<void> MetronomeService::init() {
    MORLAVEN_ASSERT_UI_THREAD();
    if (_banksLoaded) {
        co_return;
    }
    try {
        _log.info(QStringLiteral("Generating metronome delay banks..."));
        const auto high = loadAsset(_highAssetPath);
        const auto low = loadAsset(_lowAssetPath);
        _generateBank(high, _highBank, QStringLiteral("high_"));
        _generateBank(low, _lowBank, QStringLiteral("low_"));
        _banksLoaded = true;
        // Counts the loaded versions of the high bank only.
        const auto loaded = std::count_if(_highBank.begin(), _highBank.end(), [](auto s) { return bool(s); });
        _log.info(QStringLiteral("Metronome banks generated successfully. Size: ") + QString::number(loaded));
    } catch (const std::exception& e) {
        _log.severe(QStringLiteral("Failed to init metronome: ") + errorText(e));
    }
}

void MetronomeService::_generateBank(const std::vector<std::uint8_t>& bytes, std::vector<engine::AudioSource>& bank,
                                     const QString& prefix) {
    const auto asset = parseClickAsset(bytes);
    if (!asset) {
        return;
    }
    // A retry after a failed start-up rebuilds the bank rather than appending to it.
    if (!bank.empty()) {
        if (auto* e = _audioService->engine()) {
            for (const auto source : bank) {
                if (source) {
                    try {
                        e->disposeSource(source);
                    } catch (const std::exception&) {
                    }
                }
            }
        }
        bank.clear();
    }
    bank.reserve(kVersions);
    // d is the silence in milliseconds, so a version's index equals its delay. _playTickFromBank
    // relies on this.
    for (int d = 0; d < kVersions; ++d) {
        const auto image = buildClickVersion(bytes, *asset, d);
        const QString name = prefix + QStringLiteral("tick_") + QString::number(d) + QStringLiteral("ms");
        try {
            // A test loader replaces the engine for every version.
            if (_loader) {
                bank.push_back(_loader(name.toStdString(), image));
                continue;
            }
            auto* e = _audioService->engine();
            if (!e) {
                throw std::runtime_error("No audio engine");
            }
            bank.push_back(e->loadMem(name.toStdString(), image));
        } catch (const std::exception& err) {
            _log.warning(QStringLiteral("Failed to load bank source ") + QString::number(d) + QStringLiteral(": ") +
                         errorText(err));
            // An empty slot keeps every later version at the index of its silence.
            bank.push_back(engine::AudioSource{});
        }
    }
}

void MetronomeService::start() {
    MORLAVEN_ASSERT_UI_THREAD();
    if (_isPlaying) {
        return;
    }
    // Without banks, start begins a background init and returns. The caller must call start again
    // once the banks exist.
    if (!_banksLoaded) {
        _log.warning(QStringLiteral("Banks not loaded, trying init..."));
        [[maybe_unused]] auto pending = init();
        return;
    }
    _isPlaying = true;
    _currentBeat = 0;
    _nextBeatTime = _now() + kFirstBeatMicros;
    // Parented to this. stop deletes the timer with deleteLater, and the next start makes a fresh
    // one.
    _timer = new QTimer(this);
    _timer->setTimerType(Qt::PreciseTimer);
    _timer->setInterval(static_cast<int>(kSchedulerPeriodMs));
    connect(_timer, &QTimer::timeout, this, &MetronomeService::_scheduleBeats);
    _timer->start();
    _log.info(QStringLiteral("Metronome started"));
}

void MetronomeService::stop() {
    MORLAVEN_ASSERT_UI_THREAD();
    _isPlaying = false;
    if (_timer) {
        _timer->stop();
        _timer->deleteLater();
        _timer = nullptr;
    }
    _log.info(QStringLiteral("Metronome stopped"));
}

void MetronomeService::setBpm(int bpm) {
    MORLAVEN_ASSERT_UI_THREAD();
    if (bpm == _bpm) {
        return;
    }
    // The old value is compared before clamping. With _bpm at 300, setBpm(400) clamps back to 300
    // and still logs.
    _bpm = std::clamp(bpm, 30, 300);
    _log.info(QStringLiteral("BPM changed to ") + QString::number(_bpm));
}

// A bar of 1 beat means no accented clicks at all.
void MetronomeService::setBeatsPerBar(int beats) { _beatsPerBar = std::clamp(beats, 1, 16); }

void MetronomeService::setVolume(double volume) { _volume = std::clamp(volume, 0.0, 1.0); }

void MetronomeService::dispose() {
    MORLAVEN_ASSERT_UI_THREAD();
    stop();
    // Ticks already queued or delayed still arrive after dispose; this flag stops them from
    // emitting.
    _tickClosed = true;
    if (auto* e = _audioService->engine()) {
        for (const auto* bank : {&_highBank, &_lowBank}) {
            for (const auto source : *bank) {
                if (!source) {
                    continue;
                }
                // Nobody waits for the freeing; one refusal must not keep the rest loaded.
                try {
                    e->disposeSource(source);
                } catch (const std::exception&) {
                }
            }
        }
    }
    _highBank.clear();
    _lowBank.clear();
    _banksLoaded = false;
}

void MetronomeService::_scheduleBeats() {
    // _nextBeatTime is only set by start, so the timer does nothing before the first start.
    if (!_isPlaying || !_banksLoaded || !_nextBeatTime) {
        return;
    }
    const std::int64_t now = _now();
    const std::int64_t horizon = now + kLookAheadMicros;
    // For example, at 120 bpm beats are 500000 µs apart. With now at 0 and the next beat at 50000,
    // the window up to 100000 holds one beat with a wait of 50000.
    while (*_nextBeatTime < horizon) {
        const std::int64_t wait = *_nextBeatTime - now;
        if (!visualOnly) {
            // The accent falls on beat 0 of each bar. With 4 beats per bar, beats 0, 4 and 8 use
            // the high bank.
            const bool accent = _beatsPerBar != 1 && _currentBeat % _beatsPerBar == 0;
            _playTickFromBank(wait, accent);
        }
        // A beat less than 1 ms away ticks on the next turn of the event loop instead.
        if (wait / 1000 > 0) {
            if (_after) {
                _after(wait, [this] { _raiseTick(); });
            } else {
                // Whole milliseconds only: round up so that the tick never comes before its beat.
                const auto ms = static_cast<int>((wait + 999) / 1000);
                QTimer::singleShot(ms, Qt::PreciseTimer, this, [this] { _raiseTick(); });
            }
        } else {
            // Delivered from the event loop, so a listener never runs inside this loop.
            QMetaObject::invokeMethod(this, [this] { _raiseTick(); }, Qt::QueuedConnection);
        }
        *_nextBeatTime += std::llround(60'000'000.0 / _bpm);
        ++_currentBeat;
    }
}

void MetronomeService::_playTickFromBank(std::int64_t waitMicros, bool accent) {
    // A wait longer than the bank covers uses its last version; a negative wait uses version 0.
    const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(waitMicros / 1000, 0, kVersions - 1));
    const auto& bank = accent ? _highBank : _lowBank;
    if (index >= bank.size()) {
        return;
    }
    const auto source = bank[index];
    if (!source) {
        return; // this version failed to load: no click rather than one at the wrong time
    }
    if (_player) {
        _player(source, _volume);
        return;
    }
    try {
        auto* e = _audioService->engine();
        if (!e) {
            throw std::runtime_error("No audio engine");
        }
        // Played centred and not paused, at the metronome's volume.
        e->play(source, _volume, 0.0, false);
    } catch (const std::exception& err) {
        _log.warning(QStringLiteral("Play error: ") + errorText(err));
    }
}

void MetronomeService::_raiseTick() {
    if (!_tickClosed) {
        emit onTick();
    }
}

std::int64_t MetronomeService::_now() const {
    if (_clock) {
        return _clock();
    }
    // A steady clock: a wall-clock jump must not burst or silence the beats.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MetronomeService::setClockForTesting(Clock clock) { _clock = std::move(clock); }
void MetronomeService::setAfterForTesting(After after) { _after = std::move(after); }
void MetronomeService::setLoaderForTesting(Loader loader) { _loader = std::move(loader); }
void MetronomeService::setPlayerForTesting(Player player) { _player = std::move(player); }

void MetronomeService::setAssetPathsForTesting(QString high, QString low) {
    _highAssetPath = std::move(high);
    _lowAssetPath = std::move(low);
}

