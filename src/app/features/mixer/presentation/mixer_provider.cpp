/*
 * Builds and tears down the controller. The constructor makes its project service, keeps the given
 * services and clock, sets the initial state, and then hooks the fault and metronome tick handlers
 * to its own members. The destructor unhooks them again, so services that outlive the controller
 * call nothing that is gone. Every published state passes through setState on the UI thread.
 */
#include "features/mixer/presentation/mixer_provider.h"

#include <cstdio>
#include <cstdlib>

#include "features/project/project_service.h"
#include "platform/ui_thread_check.h"

namespace {

[[noreturn]] void endProcessNow(int code) {
    // Both streams are flushed first, because _Exit does not flush the buffers as a normal exit
    // would.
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
    _services->setFaultHandlers([this](const QString& reason) { _onTakeEnded(reason); },
                               [this](const QString& error) { _onOutputLost(error); });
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
    // The three flags always come from _transport and override any the caller set in changes.
    const TransportFlags flags = _transport.flags();
    changes.isPlaying = flags.isPlaying;
    changes.isRecording = flags.isRecording;
    changes.isCountInActive = flags.isCountInActive;
    setState(_state.copyWith(changes));
}

