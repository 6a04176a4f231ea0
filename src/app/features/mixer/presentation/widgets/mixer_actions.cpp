#include "features/mixer/presentation/widgets/mixer_actions.h"

#include <utility>

namespace {
// Starts an operation and lets it run on; a dropped task keeps going.
template <typename Task>
void detach(Task&& task) {
    [[maybe_unused]] auto running = std::forward<Task>(task);
}
} // namespace

MixerActions MixerActions::forNotifier(MixerNotifier& n) {
    MixerNotifier* c = &n;
    MixerActions a;
    a.loadProject = [c] { detach(c->loadProject()); };
    a.saveProject = [c] { detach(c->saveProject()); };
    a.exportProject = [c](QPointer<QWidget> context) { detach(c->exportProject(std::move(context))); };
    a.togglePlay = [c] { detach(c->togglePlay()); };
    a.stop = [c] { detach(c->stop()); };
    a.toggleRecord = [c] { detach(c->toggleRecord()); };
    a.seek = [c](double f) { c->seek(f); };
    a.setMasterVolume = [c](double v) { c->setMasterVolume(v); };
    a.updateVolume = [c](int id, double v) { c->updateVolume(id, v); };
    a.updatePan = [c](int id, double v) { c->updatePan(id, v); };
    a.toggleMute = [c](int id) { c->toggleMute(id); };
    a.toggleSolo = [c](int id) { c->toggleSolo(id); };
    a.toggleRecArm = [c](int id) { c->toggleRecArm(id); };
    a.loadTrackFile = [c](int id) { detach(c->loadTrackFile(id)); };
    a.clearTrack = [c](int id) { detach(c->clearTrack(id)); };
    a.resetAll = [c] { detach(c->resetAll()); };
    a.cleanupAndExit = [c] { detach(c->cleanupAndExit()); };
    a.setCountInBeats = [c](int beats) { c->setCountInBeats(beats); };
    a.cycleCountIn = [c] { c->cycleCountIn(); };
    a.setBeatsPerBar = [c](int beats) { c->setBeatsPerBar(beats); };
    a.cycleTimeSignature = [c] { c->cycleTimeSignature(); };
    a.setMetronomeMode = [c](MetronomeMode mode) { c->setMetronomeMode(mode); };
    a.setMetronomeVolume = [c](double v) { c->setMetronomeVolume(v); };
    a.setBpm = [c](int bpm) { c->setBpm(bpm); };
    return a;
}
