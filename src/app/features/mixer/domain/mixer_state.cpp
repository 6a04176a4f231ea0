/*
 * Builds and reads the mixer's immutable state: copyWith returns a changed copy, trackAmplitude
 * reads the meter map with a default, and initial gives the starting state of eight tracks.
 */
#include "features/mixer/domain/mixer_state.h"

MixerState MixerState::copyWith(const Changes& c) const {
    // The full copy comes first, so every field whose change is absent keeps its old value; a
    // present value always overwrites, even when it is equal.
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
    // find does not insert, so reading an unknown id such as 8 after initial() leaves the map as
    // it was.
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
