#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/mixer/domain/mixer_state.h"
#include "features/mixer/domain/track.h"
#include "features/mixer/domain/transport.h"
#include "features/mixer/presentation/count_in_wait.h"
#include "features/mixer/presentation/session_files.h"
#include "platform/audio_capture.h"

class ProjectService;
class QWidget;

// What the controller asks of the audio gateway, the capture gateway and the metronome. The
// application hands it the device services through it; tests stand in for them.
class MixerServices {
public:
    virtual ~MixerServices() = default;

    // Audio output (AudioService).
    virtual QCoro::Task<std::optional<engine::AudioSource>> loadFile(QString path) = 0;
    virtual QCoro::Task<std::optional<engine::VoiceHandle>> play(engine::AudioSource source, bool paused,
                                                                 double volume, double pan) = 0;
    virtual QCoro::Task<void> stopVoice(engine::VoiceHandle handle) = 0;
    // Reopens an output lost since its last use; nothing when it runs or cannot be opened.
    virtual void prepareOutput() {}
    virtual void setPause(engine::VoiceHandle handle, bool paused) = 0;
    virtual void seek(engine::VoiceHandle handle, Duration position) = 0;
    virtual void setVolume(engine::VoiceHandle handle, double volume) = 0;
    virtual void setPan(engine::VoiceHandle handle, double pan) = 0;
    // Not guarded: an engine failure is thrown on.
    virtual Duration getLength(engine::AudioSource source) = 0;
    // Linear peak of one voice's output since its last read; 0.0 for a voice that no longer plays.
    virtual double takeVoicePeak(engine::VoiceHandle handle) = 0;
    // Linear peak of the master output since its last read.
    virtual double takeMasterPeak() = 0;
    virtual void disposeAudio() = 0;
    // The output devices for the settings; nothing and false without an engine.
    virtual std::vector<engine::PlaybackDevice> listOutputDevices() { return {}; }
    virtual bool changeOutputDevice(const engine::PlaybackDevice& device) {
        (void)device;
        return false;
    }
    // The same switch, with the device closed and opened off the UI thread where the service can.
    virtual QCoro::Task<bool> switchOutputDevice(engine::PlaybackDevice device) {
        co_return changeOutputDevice(device);
    }

    // Capture (RecorderService).
    virtual QCoro::Task<bool> startRecording(std::optional<platform::InputDevice> device, QString path) = 0;
    virtual QCoro::Task<std::optional<QString>> stopRecording() = 0;
    virtual std::shared_ptr<platform::AmplitudeStream> amplitudeStream() = 0;
    virtual QCoro::Task<QList<platform::InputDevice>> listInputDevices() = 0;

    // Metronome (MetronomeService). Its tempo is the clamped copy it keeps.
    virtual void startMetronome() = 0;
    virtual void stopMetronome() = 0;
    virtual void disposeMetronome() = 0;
    virtual bool isMetronomeRunning() const = 0;
    virtual void setMetronomeVisualOnly(bool visualOnly) = 0;
    virtual bool metronomeVisualOnly() const = 0;
    virtual void setMetronomeBpm(int bpm) = 0;
    virtual int metronomeBpm() const = 0;
    virtual void setMetronomeBeatsPerBar(int beats) = 0;
    virtual void setMetronomeVolume(double volume) = 0;
    // Called on every beat of the metronome, at the beat's time; an empty function stops it.
    virtual void setMetronomeTickHandler(std::function<void()> onTick) { (void)onTick; }

    // What happens without being asked, told on the UI thread: the capture ended the running
    // take on its own (the reason), or the audio output was lost (its voices have ended). Empty
    // functions stop the telling.
    virtual void setFaultHandlers(std::function<void(QString reason)> takeEnded,
                                  std::function<void(QString error)> outputLost) {
        (void)takeEnded;
        (void)outputLost;
    }
};

// A running timer; destroying it cancels it.
class MixerTimer {
public:
    virtual ~MixerTimer() = default;
};

// Wall-clock time and timers on the UI event loop, replaceable so that tests control time.
class MixerClock {
public:
    virtual ~MixerClock() = default;
    // Local time now.
    virtual QDateTime now() const = 0;
    // Calls `onFire` after `interval` (and every `interval` after that when `repeat` is set) until
    // the returned timer is destroyed. The timer may be destroyed from inside `onFire`.
    virtual std::unique_ptr<MixerTimer> startTimer(std::chrono::milliseconds interval, bool repeat,
                                                   std::function<void()> onFire) = 0;
};

// The one controller of the mixer. Every change of the mixer goes through one of its operations;
// each publishes a new MixerState through `stateChanged`.
class MixerNotifier : public QObject {
    Q_OBJECT
public:
    // On the services start-up provided (mixer_process.h) and the system clock.
    MixerNotifier();
    // On the given services and clock (tests).
    MixerNotifier(std::shared_ptr<MixerServices> services, std::shared_ptr<MixerClock> clock);
    ~MixerNotifier() override;

    const MixerState& state() const { return _state; }
    // What runs; the state's isPlaying, isRecording and isCountInActive are its flags.
    const Transport& transport() const { return _transport; }
    // Publishes at once to every listener.
    void setState(MixerState state);

    MixerState build() const;

    // Transport and recording.
    QCoro::Task<void> toggleRecord();
    QCoro::Task<void> togglePlay();
    QCoro::Task<void> stop();
    void seek(double fraction);
    // The position that sounds now while playing (from the last start or seek, by the clock,
    // at most the longest track); the stored start point otherwise.
    Duration playPosition() const;
    void updateAmplitude(double dbfs);
    QCoro::Task<void> resetAll();
    QCoro::Task<void> cleanupAndExit();

    // Tracks, mixing, metronome settings and devices.
    void toggleRecArm(int id);
    void toggleMute(int id);
    void toggleSolo(int id);
    void updateVolume(int id, double volume);
    void updatePan(int id, double pan);
    void setMasterVolume(double volume);
    QCoro::Task<void> clearTrack(int id);
    QCoro::Task<void> loadTrackFile(int id);
    void setMetronomeMode(MetronomeMode mode);
    void setBpm(int bpm);
    void setBeatsPerBar(int beats);
    void cycleTimeSignature();
    void setCountInBeats(int beats);
    void cycleCountIn();
    void setMetronomeVolume(double volume);
    void setInputDevice(const platform::InputDevice& device);
    QCoro::Task<QList<platform::InputDevice>> listInputDevices();
    // The audio output, passed on to the audio gateway as it is.
    std::vector<engine::PlaybackDevice> listOutputDevices() { return _services->listOutputDevices(); }
    bool changeOutputDevice(const engine::PlaybackDevice& device) { return _services->changeOutputDevice(device); }
    QCoro::Task<bool> switchOutputDevice(engine::PlaybackDevice device) {
        return _services->switchOutputDevice(std::move(device));
    }

    // Project file and mixdown. `context` is the calling screen, for the dialogs.
    QCoro::Task<void> saveProject(QPointer<QWidget> context = {});
    QCoro::Task<void> loadProject();
    QCoro::Task<void> exportProject(QPointer<QWidget> context);

    // What ends the process at the quit; tests replace it.
    void setExitForTesting(std::function<void(int)> exitProcess) { _exitProcess = std::move(exitProcess); }

    // The level a track gets by the mute and solo rule, before the master volume.
    static double trackGain(const Track& track, bool anySolo);

signals:
    void stateChanged(const MixerState& state);
    // One per beat of the metronome, for the beat indicator.
    void metronomeTick();
    // A seek to `position`, by key or by hand, for the position slider to follow.
    void positionSought(Duration position);
    // A short message for the notice bar: what the user did not do themselves and must know.
    void notice(const QString& text);

private:
    QCoro::Task<void> _startRecording();
    QCoro::Task<void> _finishRecording();
    // The capture ended the take by itself / the output is gone: finish as on the user's stop.
    void _onTakeEnded(const QString& reason);
    void _onOutputLost(const QString& error);
    // Warns, on the console and in the notice bar, of a take no track can hold.
    void _reportUnplacedTake(const QString& path);
    QCoro::Task<bool> _countIn();
    void _cancelRecordStart();
    QCoro::Task<void> _startPlayback();
    QCoro::Task<void> _stopPlayback();
    void _startMeterTimer();
    void _stopMeterTimer();
    void _meterTick();
    void _onLevelSample(const platform::Amplitude& sample);
    void _recalculateMaxDuration();
    QCoro::Task<void> _deleteFile(QString path);
    void _recalculateVolumes();
    static bool _anySoloed(const std::vector<Track>& tracks);
    // Publishes the track list with the track of that id changed; other tracks stay as they are.
    void _replaceTrack(int id, const Track::Changes& changes);
    void _mapTrack(int id, const std::function<Track::Changes(const Track&)>& change);
    // Publishes `changes` with the transport's flags.
    void _publishTransport(MixerState::Changes changes = {});

    MixerState _state;
    // What runs: a record start, a take, a playback. Every transport decision asks it, and the
    // state's three flags are published from it.
    Transport _transport;

    std::unique_ptr<ProjectService> _projectService;
    std::unique_ptr<MixerTimer> _autoStopTimer;
    std::unique_ptr<MixerTimer> _meterTimer;
    std::shared_ptr<platform::AmplitudeStream> _amplitudeSubscription;
    QMetaObject::Connection _amplitudeConnection;

    std::shared_ptr<MixerServices> _services;
    std::shared_ptr<MixerClock> _clock;
    std::function<void(int)> _exitProcess;

    CountInWait _countInWait;
    // Input peak (linear) for the armed track's meter: highest level since the last tick, and
    // the last level heard, which holds while no new sample has come.
    std::optional<double> _inputPeakSinceTick;
    double _lastInputLevel = 0.0;
    // The master factor folded into each voice's volume at its start or by the last gain change.
    // Track meters divide it out again.
    std::map<engine::VoiceHandle, double> _masterOnVoice;
    // The track the take goes to, fixed by the record command: arm changes during a take are
    // for the next one.
    std::optional<int> _takeTrack;
    // Where the running playback was started or last sought, and when.
    Duration _playFrom{0};
    QDateTime _playFromAt;
    // Files and folders this run made (takes, audio unpacked from projects, working folders): the
    // quit removes exactly these, also when no track holds them any more.
    SessionFiles _sessionFiles;
};

// The one controller of the run; created on first use, on the services start-up provided.
MixerNotifier& mixerProvider();
