/*
 * Creates a MixerActions object and wires each of its controller signals to one MixerNotifier.
 * Operations that hand back a task (project load, save and export, transport, track load and
 * clear, reset and exit) go through detach, so the emitting slot returns without waiting for them.
 * Volume, pan, toggles, seek and the metronome settings are called directly, with nothing to drop.
 * The notifier is each connection's context, so every lambda runs in its thread. The dialog
 * signals are not connected here.
 */
#include "features/mixer/presentation/widgets/mixer_actions.h"

#include <utility>

namespace {
// Starts an operation and lets it run on; a dropped task keeps going.
template <typename Task>
void detach(Task&& task) {
    // The task is moved into a local that ends with this scope; nothing here waits for it or reads
    // its result.
    [[maybe_unused]] auto running = std::forward<Task>(task);
}
} // namespace

MixerActions::MixerActions(QObject* parent) : QObject(parent) {}

MixerActions* MixerActions::forNotifier(MixerNotifier& n, QObject* parent) {
    // Each connection uses c as its context, so Qt drops the lambdas when the notifier is
    // destroyed and the captured raw pointer is not called after that.
    MixerNotifier* c = &n;
    // With a non-null parent the QObject tree deletes the object; with a null one the caller owns
    // it.
    auto* a = new MixerActions(parent);
    connect(a, &MixerActions::loadProject, c, [c] { detach(c->loadProject()); });
    // A failed save is told on the screen the actions belong to.
    connect(a, &MixerActions::saveProject, c,
            [c, a] { detach(c->saveProject(QPointer<QWidget>(qobject_cast<QWidget*>(a->parent())))); });
    // Export takes its dialog context from the signal's argument, so whoever emits chooses the
    // widget, unlike save above.
    connect(a, &MixerActions::exportProject, c,
            [c](QPointer<QWidget> context) { detach(c->exportProject(std::move(context))); });
    connect(a, &MixerActions::togglePlay, c, [c] { detach(c->togglePlay()); });
    connect(a, &MixerActions::stop, c, [c] { detach(c->stop()); });
    connect(a, &MixerActions::toggleRecord, c, [c] { detach(c->toggleRecord()); });
    // From here on the calls run synchronously inside the emit.
    connect(a, &MixerActions::seek, c, [c](double f) { c->seek(f); });
    connect(a, &MixerActions::setMasterVolume, c, [c](double v) { c->setMasterVolume(v); });
    connect(a, &MixerActions::updateVolume, c, [c](int id, double v) { c->updateVolume(id, v); });
    connect(a, &MixerActions::updatePan, c, [c](int id, double v) { c->updatePan(id, v); });
    connect(a, &MixerActions::toggleMute, c, [c](int id) { c->toggleMute(id); });
    connect(a, &MixerActions::toggleSolo, c, [c](int id) { c->toggleSolo(id); });
    connect(a, &MixerActions::toggleRecArm, c, [c](int id) { c->toggleRecArm(id); });
    connect(a, &MixerActions::loadTrackFile, c, [c](int id) { detach(c->loadTrackFile(id)); });
    connect(a, &MixerActions::clearTrack, c, [c](int id) { detach(c->clearTrack(id)); });
    connect(a, &MixerActions::resetAll, c, [c] { detach(c->resetAll()); });
    connect(a, &MixerActions::cleanupAndExit, c, [c] { detach(c->cleanupAndExit()); });
    connect(a, &MixerActions::setCountInBeats, c, [c](int beats) { c->setCountInBeats(beats); });
    connect(a, &MixerActions::cycleCountIn, c, [c] { c->cycleCountIn(); });
    connect(a, &MixerActions::setBeatsPerBar, c, [c](int beats) { c->setBeatsPerBar(beats); });
    connect(a, &MixerActions::cycleTimeSignature, c, [c] { c->cycleTimeSignature(); });
    connect(a, &MixerActions::setMetronomeMode, c, [c](MetronomeMode mode) { c->setMetronomeMode(mode); });
    connect(a, &MixerActions::setMetronomeVolume, c, [c](double v) { c->setMetronomeVolume(v); });
    connect(a, &MixerActions::setBpm, c, [c](int bpm) { c->setBpm(bpm); });
    // The caller's screen connects its controls to the returned signals.
    return a;
}
