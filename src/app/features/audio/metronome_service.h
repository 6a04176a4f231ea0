#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/engine.h"
#include "base/log.h"

class AudioService;

// Where the sample data of a click asset lies and how its frames are laid out.
struct ClickAsset {
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::size_t dataOffset = 0; // the byte after the data chunk's size field
    std::uint32_t dataSize = 0; // as the data chunk's size field says
    std::size_t frameBytes() const { return std::size_t{channels} * (bitsPerSample / 8); }
};

// Reads a click asset's header and finds its data chunk. Returns nothing when there is no data
// chunk; throws std::runtime_error when the asset is cut off (shorter than a canonical header, or
// a chunk header that runs past the end).
std::optional<ClickAsset> parseClickAsset(const std::vector<std::uint8_t>& bytes);

// The WAV image of the click with `delayMs` milliseconds of leading silence: the asset up to its
// sample data with both sizes rewritten, the silence, then the sample data; nothing after it.
// Throws std::runtime_error when the data chunk claims more bytes than the asset holds.
std::vector<std::uint8_t> buildClickVersion(const std::vector<std::uint8_t>& bytes, const ClickAsset& asset,
                                            int delayMs);

// Clicks on every beat (accent on the first of each bar) and one tick event per beat.
class MetronomeService : public QObject {
    Q_OBJECT
public:
    // The process-wide metronome, on the process-wide AudioService.
    static MetronomeService& instance();
    // A separate instance on the process-wide AudioService, so that each test starts fresh.
    static std::unique_ptr<MetronomeService> createForTesting();
    ~MetronomeService() override;

    static constexpr int kVersions = 101; // 0 to 100 ms of leading silence

    // Builds and loads the two banks of click versions once.
    QCoro::Task<void> init();
    void start();
    void stop();
    void setBpm(int bpm);
    void setBeatsPerBar(int beats);
    void setVolume(double volume);
    void dispose();

    bool isPlaying() const { return _isPlaying; }
    int bpm() const { return _bpm; }
    int beatsPerBar() const { return _beatsPerBar; }
    double volume() const { return _volume; }
    bool banksLoaded() const { return _banksLoaded; }
    // Index = leading silence in ms; an empty source marks a version that failed to load.
    const std::vector<engine::AudioSource>& highBank() const { return _highBank; }
    const std::vector<engine::AudioSource>& lowBank() const { return _lowBank; }

    // Silent mode: beats are counted and ticks raised, no click is played.
    bool visualOnly = false;

    // Seams for tests. The clock gives microseconds on a steady time line; `after` runs a
    // function after a wait in microseconds; the loader and the player stand in for the engine's
    // load from memory and play.
    using Clock = std::function<std::int64_t()>;
    using After = std::function<void(std::int64_t waitMicros, std::function<void()> fn)>;
    using Loader = std::function<engine::AudioSource(const std::string& name, const std::vector<std::uint8_t>& image)>;
    using Player = std::function<void(engine::AudioSource source, double volume)>;
    void setClockForTesting(Clock clock);
    void setAfterForTesting(After after);
    void setLoaderForTesting(Loader loader);
    void setPlayerForTesting(Player player);
    void setAssetPathsForTesting(QString high, QString low);
    // One scheduler run, as the 20 ms timer makes it.
    void runSchedulerForTesting() { _scheduleBeats(); }
    bool timerActiveForTesting() const { return _timer != nullptr && _timer->isActive(); }
    std::optional<std::int64_t> nextBeatTimeForTesting() const { return _nextBeatTime; }
    int currentBeatForTesting() const { return _currentBeat; }

signals:
    // One per beat, at the beat's time.
    void onTick();

private:
    explicit MetronomeService(AudioService& audio);
    QCoro::Task<void> _afterEngineStarted();
    void _generateBank(const std::vector<std::uint8_t>& bytes, std::vector<engine::AudioSource>& bank,
                       const QString& prefix);
    void _scheduleBeats();
    void _playTickFromBank(std::int64_t waitMicros, bool accent);
    void _raiseTick();
    std::int64_t _now() const;

    Logger _log;
    AudioService* _audioService;
    bool _isPlaying = false;
    int _bpm = 120;
    int _beatsPerBar = 4;
    double _volume = 0.6;
    std::optional<std::int64_t> _nextBeatTime; // microseconds on the clock's time line
    QTimer* _timer = nullptr;
    int _currentBeat = 0;
    std::vector<engine::AudioSource> _highBank;
    std::vector<engine::AudioSource> _lowBank;
    bool _banksLoaded = false;
    bool _tickClosed = false;

    Clock _clock;
    After _after;
    Loader _loader;
    Player _player;
    QString _highAssetPath;
    QString _lowAssetPath;
};
