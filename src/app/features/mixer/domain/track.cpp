/*
 * Produces a changed copy of a track; the three optional fields are each cleared, replaced or
 * kept, in that order of precedence.
 */
#include "features/mixer/domain/track.h"

Track Track::copyWith(const Changes& c) const {
    Track t = *this;
    if (c.name) t.name = *c.name;
    if (c.volume) t.volume = *c.volume;
    if (c.pan) t.pan = *c.pan;
    if (c.isMuted) t.isMuted = *c.isMuted;
    if (c.isSoloed) t.isSoloed = *c.isSoloed;
    if (c.isRecArmed) t.isRecArmed = *c.isRecArmed;
    // For example, clearAudioFilePath with a new path given still yields no path.
    t.audioFilePath = c.clearAudioFilePath ? std::nullopt : (c.audioFilePath ? c.audioFilePath : audioFilePath);
    t.source = c.clearSource ? std::nullopt : (c.source ? c.source : source);
    t.handle = c.clearHandle ? std::nullopt : (c.handle ? c.handle : handle);
    return t;
}
