#pragma once

#include <QObject>
#include <QPointer>

#include "features/mixer/presentation/mixer_provider.h"

#include <QWidget>

// The verbs of the main screen, one signal each, whether a control or a key asks for them. The
// screen connects its controls and its key table to these once; `forNotifier` connects the
// controller operations to the one controller, which starts each without waiting for its result,
// and the screen answers the dialog verbs itself. Tests connect their own receivers.
class MixerActions : public QObject {
    Q_OBJECT
public:
    explicit MixerActions(QObject* parent = nullptr);

    // Actions bound to `notifier`, owned by `parent`.
    static MixerActions* forNotifier(MixerNotifier& notifier, QObject* parent);

signals:
    void loadProject();
    void saveProject();
    void exportProject(QPointer<QWidget> context);
    void togglePlay();
    void stop();
    void toggleRecord();
    void seek(double fraction);
    void setMasterVolume(double volume);
    void updateVolume(int trackId, double volume);
    void updatePan(int trackId, double pan);
    void toggleMute(int trackId);
    void toggleSolo(int trackId);
    void toggleRecArm(int trackId);
    void loadTrackFile(int trackId);
    void clearTrack(int trackId);
    void resetAll();
    void cleanupAndExit();
    void setCountInBeats(int beats);
    void cycleCountIn();
    void setBeatsPerBar(int beats);
    void cycleTimeSignature();
    void setMetronomeMode(MetronomeMode mode);
    void setMetronomeVolume(double volume);
    void setBpm(int bpm);

    // Dialogs of the screen; each opens over it and returns at once.
    void openTuner();
    void openAutoBpm();
    void openHelp();
    void confirmReset();
    void confirmDeleteTrack(int trackId);
};
