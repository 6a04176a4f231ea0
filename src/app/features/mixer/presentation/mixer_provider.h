#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/mixer/domain/track.h"
#include "platform/audio_capture.h"

class AudioService;
class RecorderService;
class MetronomeService;
class ProjectService;
class QWidget;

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

// The one controller of the mixer. Every change of the mixer goes through one of its operations;
// each publishes a new MixerState through `stateChanged`.
class MixerNotifier : public QObject {
    Q_OBJECT
public:
    MixerNotifier();
    ~MixerNotifier() override;

    const MixerState& state() const { return _state; }
    // Publishes at once to every listener.
    void setState(MixerState state);

    MixerState build() const;

    // Transport and recording.
    QCoro::Task<void> toggleRecord();
    QCoro::Task<void> togglePlay();
    QCoro::Task<void> stop();
    void seek(double fraction);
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

    // Project file and mixdown. `context` is the calling screen, for the dialogs.
    QCoro::Task<void> saveProject();
    QCoro::Task<void> loadProject();
    QCoro::Task<void> exportProject(QPointer<QWidget> context);

signals:
    void stateChanged(const MixerState& state);

private:
    QCoro::Task<void> _startPlayback();
    QCoro::Task<void> _stopPlayback();
    void _startMeterTimer();
    void _stopMeterTimer();
    void _recalculateMaxDuration();
    QCoro::Task<void> _deleteFile(QString path);
    void _recalculateVolumes();

    MixerState _state;

    AudioService* _audioService;
    RecorderService* _recorderService;
    MetronomeService* _metronomeService;
    std::unique_ptr<ProjectService> _projectService;
    std::unique_ptr<QTimer> _autoStopTimer;
    std::unique_ptr<QTimer> _meterTimer;
    std::shared_ptr<platform::AmplitudeStream> _amplitudeSubscription;
    QRandomGenerator _random;
};

// The one controller of the run; created on first use.
MixerNotifier& mixerProvider();
