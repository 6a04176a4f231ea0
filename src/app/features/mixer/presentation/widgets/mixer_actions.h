#pragma once

#include <QPointer>
#include <functional>

#include "features/mixer/presentation/mixer_provider.h"

class QWidget;

// The controller operations that the main screen's controls start. Each is called without
// waiting for its result; `forNotifier` binds them to the one controller, tests to their own.
struct MixerActions {
    std::function<void()> loadProject;
    std::function<void()> saveProject;
    std::function<void(QPointer<QWidget>)> exportProject;
    std::function<void()> togglePlay;
    std::function<void()> stop;
    std::function<void()> toggleRecord;
    std::function<void(double)> seek;
    std::function<void(double)> setMasterVolume;
    std::function<void(int, double)> updateVolume;
    std::function<void(int, double)> updatePan;
    std::function<void(int)> toggleMute;
    std::function<void(int)> toggleSolo;
    std::function<void(int)> toggleRecArm;
    std::function<void(int)> loadTrackFile;
    std::function<void(int)> clearTrack;
    std::function<void()> resetAll;
    std::function<void()> cleanupAndExit;
    std::function<void(int)> setCountInBeats;
    std::function<void()> cycleCountIn;
    std::function<void(int)> setBeatsPerBar;
    std::function<void()> cycleTimeSignature;
    std::function<void(MetronomeMode)> setMetronomeMode;
    std::function<void(double)> setMetronomeVolume;
    std::function<void(int)> setBpm;

    static MixerActions forNotifier(MixerNotifier& notifier);
};
