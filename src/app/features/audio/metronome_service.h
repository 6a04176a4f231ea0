#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/engine.h"
#include "log.h"

class AudioService;

// Clicks on every beat (accent on the first of each bar) and one tick event per beat.
class MetronomeService : public QObject {
    Q_OBJECT
public:
    static MetronomeService& instance();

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

    // Silent mode: beats are counted and ticks raised, no click is played.
    bool visualOnly = false;

signals:
    // One per beat, at the beat's time.
    void onTick();

private:
    MetronomeService();
    Logger _log;
    AudioService* _audioService;
    bool _isPlaying = false;
    int _bpm = 120;
    int _beatsPerBar = 4;
    double _volume = 0.6;
};
