// Changes to the track list that the track operations, the transport and the project all make:
// one track replaced, the voices' gains, the longest track.

#include <algorithm>

#include "features/mixer/presentation/mixer_provider.h"

// Rewrites single tracks in the mixer state and derives the values that depend on all tracks: each
// voice's sounding gain and the longest loaded source. Track edits copy the track vector, change
// the matching entries through copyWith and publish the new list with setState. Gains go to the
// engine through _services, and the master level folded into each voice is recorded in
// _masterOnVoice so that the meter tick can divide it out again.
void MixerNotifier::_replaceTrack(int id, const Track::Changes& changes) {
    _mapTrack(id, [&changes](const Track&) { return changes; });
}

void MixerNotifier::_mapTrack(int id, const std::function<Track::Changes(const Track&)>& change) {
    // Works on a copy. An id that matches no track still republishes the unchanged list, and every
    // track sharing the id gets the change.
    std::vector<Track> tracks = _state.tracks;
    for (Track& t : tracks) {
        if (t.id == id) {
            t = t.copyWith(change(t));
        }
    }
    MixerState::Changes c;
    c.tracks = std::move(tracks);
    setState(_state.copyWith(c));
}

// Solo overrides mute. With any track soloed, only soloed tracks sound, muted or not: a soloed
// track at volume 0.8 gives 0.8, and an unsoloed one gives 0.0.
double MixerNotifier::trackGain(const Track& track, bool anySolo) {
    if (anySolo) {
        return track.isSoloed ? track.volume : 0.0;
    }
    return track.isMuted ? 0.0 : track.volume;
}

bool MixerNotifier::_anySoloed(const std::vector<Track>& tracks) {
    return std::any_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.isSoloed; });
}

void MixerNotifier::_recalculateVolumes() {
    const std::vector<Track>& tracks = _state.tracks;
    const bool anySolo = _anySoloed(tracks);
    const double master = _state.masterVolume;
    for (const Track& t : tracks) {
        if (t.handle) {
            // Only tracks with a live voice are touched. The engine gets track gain times master,
            // e.g. 0.5 × 0.8 = 0.4.
            _services->setVolume(*t.handle, trackGain(t, anySolo) * master);
            _masterOnVoice[*t.handle] = master;
        }
    }
}

void MixerNotifier::_recalculateMaxDuration() {
    // With no loaded source this stays zero, and seek then does nothing.
    Duration longest{0};
    for (const Track& t : _state.tracks) {
        if (t.source) {
            longest = std::max(longest, _services->getLength(*t.source));
        }
    }
    MixerState::Changes changes;
    changes.maxDuration = longest;
    setState(_state.copyWith(changes));
}
