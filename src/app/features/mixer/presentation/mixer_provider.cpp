#include "features/mixer/presentation/mixer_provider.h"

#include <cstdio>
#include <cstdlib>

#include "features/project/project_service.h"
#include "platform/ui_thread_check.h"

MixerState MixerState::copyWith(const Changes& c) const {
    MixerState s = *this;
    if (c.tracks) s.tracks = *c.tracks;
    if (c.isPlaying) s.isPlaying = *c.isPlaying;
    if (c.isRecording) s.isRecording = *c.isRecording;
    if (c.metronomeMode) s.metronomeMode = *c.metronomeMode;
    if (c.bpm) s.bpm = *c.bpm;
    if (c.beatsPerBar) s.beatsPerBar = *c.beatsPerBar;
    if (c.metronomeVolume) s.metronomeVolume = *c.metronomeVolume;
    if (c.maxDuration) s.maxDuration = *c.maxDuration;
    if (c.currentPosition) s.currentPosition = *c.currentPosition;
    if (c.countInBeats) s.countInBeats = *c.countInBeats;
    if (c.isCountInActive) s.isCountInActive = *c.isCountInActive;
    if (c.currentAmplitude) s.currentAmplitude = *c.currentAmplitude;
    if (c.masterVolume) s.masterVolume = *c.masterVolume;
    if (c.masterAmplitude) s.masterAmplitude = *c.masterAmplitude;
    if (c.selectedInputDevice) s.selectedInputDevice = *c.selectedInputDevice;
    if (c.trackAmplitudes) s.trackAmplitudes = *c.trackAmplitudes;
    return s;
}

double MixerState::trackAmplitude(int id) const {
    const auto it = trackAmplitudes.find(id);
    return it == trackAmplitudes.end() ? 0.0 : it->second;
}

MixerState MixerState::initial() {
    MixerState s;
    for (int i = 0; i < 8; ++i) {
        Track t;
        t.id = i;
        t.name = QStringLiteral("Track %1").arg(i + 1);
        s.tracks.push_back(t);
        s.trackAmplitudes[i] = 0.0;
    }
    return s;
}

namespace {

[[noreturn]] void endProcessNow(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Ends at once, as a quit should: no destructor of a still-running service gets a say.
    std::_Exit(code);
}

} // namespace

MixerNotifier::MixerNotifier(std::shared_ptr<MixerServices> services, std::shared_ptr<MixerClock> clock)
    : _projectService(std::make_unique<ProjectService>(Logger(QStringLiteral("ProjectService")))),
      _services(std::move(services)),
      _clock(std::move(clock)),
      _exitProcess(endProcessNow) {
    _state = build();
    _services->setFaultHandlers([this](const QString&) { _onTakeEnded(); }, [this](const QString&) { _onOutputLost(); });
    _services->setMetronomeTickHandler([this] { emit metronomeTick(); });
}

MixerNotifier::~MixerNotifier() {
    _services->setFaultHandlers({}, {});
    _services->setMetronomeTickHandler({});
    if (_amplitudeConnection) {
        QObject::disconnect(_amplitudeConnection);
    }
}

MixerState MixerNotifier::build() const { return MixerState::initial(); }

void MixerNotifier::setState(MixerState state) {
    MORLAVEN_ASSERT_UI_THREAD();
    _state = std::move(state);
    emit stateChanged(_state);
}

void MixerNotifier::_publishTransport(MixerState::Changes changes) {
    const TransportFlags flags = _transport.flags();
    changes.isPlaying = flags.isPlaying;
    changes.isRecording = flags.isRecording;
    changes.isCountInActive = flags.isCountInActive;
    setState(_state.copyWith(changes));
}

