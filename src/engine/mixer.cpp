#include "engine/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

namespace engine {
namespace {

template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Clang does not deduce aggregate template arguments yet.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The largest magnitude of every `stride`-th value. Compares the bit patterns without the sign
// as integers, which orders finite floats the same way and lets the loop vectorise.
float absPeak(const float* __restrict x, std::size_t count, std::size_t stride) {
    std::uint32_t best = 0;
    for (std::size_t i = 0; i < count; i += stride) {
        std::uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        bits &= 0x7FFFFFFFU;
        best = bits > best ? bits : best;
    }
    float peak;
    std::memcpy(&peak, &best, sizeof peak);
    return peak;
}

// Adds frames [0, n) of a ramp whose frame 0 is number `first` of `length` (from 1): each gain is
// from + change * k / length in double. Returns the largest magnitude written, as bits.
template <unsigned Channels>
std::uint32_t addRamp(const float* __restrict s, float* __restrict o, std::size_t n, std::uint32_t first,
                      std::uint32_t length, Mixer::Gains from, Mixer::Gains change) {
    const double total = static_cast<double>(length);
    std::uint32_t best = 0;
    // The gains first and then the samples: two plain loops vectorise where one mixed loop does not.
    constexpr std::size_t kChunk = 64;
    alignas(16) float gl[kChunk];
    alignas(16) float gr[kChunk];
    for (std::size_t at = 0; at < n; at += kChunk) {
        const std::size_t m = std::min(kChunk, n - at);
        const auto base = static_cast<std::int32_t>(first + static_cast<std::uint32_t>(at));
        for (std::size_t i = 0; i < m; ++i) {
            const double f = static_cast<double>(base + static_cast<std::int32_t>(i)) / total;
            gl[i] = static_cast<float>(from.left + change.left * f);
            gr[i] = static_cast<float>(from.right + change.right * f);
        }
        const float* __restrict x = s + Channels * at;
        float* __restrict y = o + 2 * at;
        for (std::size_t i = 0; i < m; ++i) {
            const float l = x[Channels * i] * gl[i];
            const float r = x[Channels * i + Channels - 1] * gr[i];
            y[2 * i] += l;
            y[2 * i + 1] += r;
            std::uint32_t bl;
            std::uint32_t br;
            std::memcpy(&bl, &l, sizeof bl);
            std::memcpy(&br, &r, sizeof br);
            best = std::max(best, std::max(bl & 0x7FFFFFFFU, br & 0x7FFFFFFFU));
        }
    }
    return best;
}

} // namespace

Mixer::Mixer() = default;

// ---- control side ----

void Mixer::send(Command command) {
    command.sequence = ++_sequence;
    if (!_queue.push(command)) {
        --_sequence;
        throw EngineError("engine command queue is full");
    }
}

VoiceHandle Mixer::startVoice(const Sound* sound, Feed* feed, double volume, double pan, bool paused) {
    for (std::size_t n = 0; n < kVoices; ++n) {
        const std::uint32_t slot = (_nextSlot + static_cast<std::uint32_t>(n)) % kVoices;
        if (_slots[slot].live.load(std::memory_order_acquire) != 0) {
            continue;
        }
        std::uint32_t generation = _generation[slot] + 1;
        if (generation == 0) {
            generation = 1;
        }
        const VoiceHandle handle = (static_cast<VoiceHandle>(generation) << 32) | (slot + 1U);
        Command command;
        command.slot = slot;
        command.handle = handle;
        command.payload = Start{sound, feed, volume, pan, paused};
        // Live before the audio thread can see the start, so that its end can clear it.
        _slots[slot].live.store(handle, std::memory_order_release);
        try {
            send(command);
        } catch (...) {
            _slots[slot].live.store(0, std::memory_order_release);
            throw;
        }
        _generation[slot] = generation;
        _slotSound[slot] = sound;
        _slotPaused[slot] = paused;
        _nextSlot = (slot + 1U) % kVoices;
        return handle;
    }
    return 0;
}

bool Mixer::isValid(VoiceHandle handle) const {
    const std::uint32_t slot = slotOf(handle);
    if (handle == 0 || slot >= kVoices) {
        return false;
    }
    return _slots[slot].live.load(std::memory_order_acquire) == handle;
}

bool Mixer::sendTo(VoiceHandle handle, const Payload& payload) {
    if (!isValid(handle)) {
        return false;
    }
    Command command;
    command.slot = slotOf(handle);
    command.handle = handle;
    command.payload = payload;
    send(command);
    return true;
}

bool Mixer::stopVoice(VoiceHandle handle) {
    if (!isValid(handle)) {
        return false;
    }
    sendTo(handle, Stop{});
    VoiceHandle expected = handle;
    _slots[slotOf(handle)].live.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    return true;
}

Mixer::Resumed Mixer::setPause(VoiceHandle handle, bool paused, const ResumeRule& rule) {
    Resumed resumed;
    if (!isValid(handle)) {
        return resumed;
    }
    const std::uint32_t slot = slotOf(handle);
    Pause pause{paused, false, 0, false};
    if (!paused && _slotPaused[slot]) {
        bool isNew = false;
        pause.frame = joinGroup(_resumeGroup, rule, isNew);
        if (isNew) {
            // A group whose first voice has no frames yet starts when the audio thread has them
            // all: only then is its frame known.
            _resumeGroup->published = rule.primed;
            (rule.primed ? resumed.publish : resumed.awaiting) = pause.frame;
        }
        // Once published, the frame holds: a voice that joins later without its frames keeps
        // in step with the others instead of holding them back.
        pause.holds = !_resumeGroup->published;
        pause.scheduled = true;
    }
    sendTo(handle, pause);
    _slotPaused[slot] = paused;
    return resumed;
}

std::uint64_t Mixer::joinGroup(std::optional<ResumeGroup>& group, const ResumeRule& rule, bool& fresh) {
    // A render under way has taken its commands already: this one is seen at its end.
    const bool rendering = _rendering.load(std::memory_order_acquire);
    const std::uint64_t begun = _renderStart.load(std::memory_order_acquire);
    const std::uint64_t unmixed = _renderEnd.load(std::memory_order_acquire);
    // Resumes that follow one another closely are one start, however long each waited for its
    // frames.
    const bool joins = group && (group->frame >= unmixed || (rendering && group->frame >= begun) ||
                                 rule.askedNs - group->lastNs <= rule.joinWindowNs);
    fresh = !joins;
    if (!joins) {
        group = ResumeGroup{unmixed + rule.lead, rule.nowNs, true};
    } else {
        group->lastNs = std::max(group->lastNs, rule.nowNs);
    }
    return group->frame;
}

std::optional<std::uint64_t> Mixer::startedAt(std::uint64_t planned) const {
    for (const Begun& b : _begun) {
        if (b.planned.load() != planned + 1) {
            continue;
        }
        const std::uint64_t actual = b.actual.load();
        if (b.planned.load() == planned + 1) {
            return actual;
        }
    }
    return std::nullopt;
}

void Mixer::noteBegun(std::uint64_t planned, std::uint64_t actual) {
    for (const Begun& b : _begun) {
        if (b.planned.load(std::memory_order_relaxed) == planned + 1) {
            return; // its first voice told already
        }
    }
    Begun& b = _begun[_begunNext];
    _begunNext = (_begunNext + 1) % _begun.size();
    b.planned.store(0);
    b.actual.store(actual);
    b.planned.store(planned + 1);
}

bool Mixer::hasEnded(VoiceHandle handle) const {
    const std::uint32_t slot = slotOf(handle);
    if (handle == 0 || slot >= kVoices) {
        return true;
    }
    // Voices of a slot start and end in the order of their generations.
    const auto ended = static_cast<std::uint32_t>(_slots[slot].ended.load(std::memory_order_acquire) >> 32);
    return static_cast<std::int32_t>(ended - static_cast<std::uint32_t>(handle >> 32)) >= 0;
}

void Mixer::seekStream(VoiceHandle handle, std::uint64_t position, std::uint16_t epoch) {
    sendTo(handle, SeekStream{position, epoch});
}

bool Mixer::isPaused(VoiceHandle handle) const { return isValid(handle) && _slotPaused[slotOf(handle)]; }

void Mixer::resetStreamCounters() {
    _underruns.store(0, std::memory_order_release);
    _lowestFill.store(1.0, std::memory_order_release);
}

void Mixer::seek(VoiceHandle handle, std::uint64_t frame) {
    sendTo(handle, Seek{frame});
}

void Mixer::setVolume(VoiceHandle handle, double volume) {
    sendTo(handle, Volume{volume});
}

void Mixer::setPan(VoiceHandle handle, double pan) {
    sendTo(handle, Pan{pan});
}

void Mixer::setLooping(VoiceHandle handle, bool looping) {
    sendTo(handle, Looping{looping});
}

std::uint64_t Mixer::releaseSound(const Sound* sound) {
    for (std::uint32_t slot = 0; slot < kVoices; ++slot) {
        if (_slotSound[slot] != sound) {
            continue;
        }
        const VoiceHandle handle = _slots[slot].live.load(std::memory_order_acquire);
        if (handle != 0 && (handle >> 32) == _generation[slot]) {
            stopVoice(handle);
        }
        _slotSound[slot] = nullptr;
    }
    Command release;
    release.payload = Release{sound};
    send(release);
    return _sequence;
}

bool Mixer::hasProcessed(std::uint64_t sequence) const {
    return _processed.load(std::memory_order_acquire) >= sequence;
}

float Mixer::takeVoicePeak(VoiceHandle handle) {
    if (!isValid(handle)) {
        return 0.0F;
    }
    return _slots[slotOf(handle)].peak.exchange(0.0F, std::memory_order_acq_rel);
}

void Mixer::reset() {
    _queue.clear();
    for (std::uint32_t slot = 0; slot < kVoices; ++slot) {
        _slots[slot].live.store(0, std::memory_order_release);
        // Nothing renders: every voice handed out so far is over.
        _slots[slot].ended.store((static_cast<VoiceHandle>(_generation[slot]) << 32) | (slot + 1U), std::memory_order_release);
        _slots[slot].peak.store(0.0F, std::memory_order_release);
        _voices[slot] = Voice{};
        _slotSound[slot] = nullptr;
        _slotPaused[slot] = false;
    }
    _resumeGroup.reset();
    _moved = {};
    _movedNext = 0;
    for (Begun& b : _begun) {
        b.planned.store(0);
        b.actual.store(0);
    }
    _begunNext = 0;
    _activeCount = 0;
    _processed.store(_sequence, std::memory_order_release);
    _masterPeak.store(0.0F, std::memory_order_release);
    _framesRendered.store(0, std::memory_order_release);
    _renderStart.store(0, std::memory_order_release);
    _renderEnd.store(0, std::memory_order_release);
    _rendering.store(false, std::memory_order_release);
}

// ---- audio thread ----

void Mixer::updateGains(Voice& voice) {
    voice.gains = Gains{voice.volume * leftFactor(voice.pan), voice.volume * rightFactor(voice.pan)};
}

Mixer::Gains Mixer::currentGains(const Voice& voice) {
    if (voice.rampLength == 0) {
        return voice.level;
    }
    const double f = static_cast<double>(voice.rampDone) / static_cast<double>(voice.rampLength);
    return Gains{voice.rampFrom.left + (voice.rampTo.left - voice.rampFrom.left) * f,
                 voice.rampFrom.right + (voice.rampTo.right - voice.rampFrom.right) * f};
}

void Mixer::rampTo(Voice& voice, Gains target) const {
    const Gains now = currentGains(voice);
    voice.rampDone = 0;
    if (now == target) {
        voice.level = target;
        voice.rampLength = 0;
        return;
    }
    voice.rampFrom = now;
    voice.rampTo = target;
    voice.rampLength = _fade;
}

void Mixer::beginRun(Voice& voice) const {
    voice.beginsRun = false;
    voice.rampLength = 0;
    if (voice.position == 0) {
        voice.level = voice.gains; // a sound's first frames are its own onset
        return;
    }
    voice.level = Gains{0.0, 0.0};
    rampTo(voice, voice.gains);
}

void Mixer::fadeOut(Voice& voice) const {
    if (!fadingOut(voice)) {
        rampTo(voice, Gains{0.0, 0.0});
    }
}

bool Mixer::finishFadeOut(Voice& voice, std::uint32_t slot) {
    if (voice.endStop) {
        endVoice(slot);
        return false;
    }
    if (voice.endSeek) {
        voice.endSeek = false;
        voice.position = voice.seekTo;
        if (voice.looping && voice.sound->frames > 0) {
            voice.position %= voice.sound->frames;
        }
        if (voice.feed != nullptr) {
            // Its new frames may not be there yet: it starts again with the voices seeked along
            // with it (offline, at once: rendering waits for the reader).
            switchEpoch(voice, voice.seekEpoch);
            voice.startFrame = _waitForReader ? 0 : _blockEnd;
            voice.beginsRun = true;
            return _waitForReader;
        }
    }
    voice.beginsRun = true;
    if (voice.endPause) {
        voice.endPause = false;
        voice.paused = true;
        return false;
    }
    return true;
}

void Mixer::endVoice(std::uint32_t slot) {
    Voice& voice = _voices[slot];
    if (!voice.active) {
        return;
    }
    voice.active = false;
    _slots[slot].ended.store(voice.handle, std::memory_order_release);
    VoiceHandle expected = voice.handle;
    _slots[slot].live.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    for (std::size_t i = 0; i < _activeCount; ++i) {
        if (_activeList[i] == slot) {
            _activeList[i] = _activeList[--_activeCount];
            break;
        }
    }
}

void Mixer::skipAhead(Voice& voice, std::uint64_t frames) {
    if (voice.feed != nullptr) {
        voice.owed += frames;
    }
    voice.position += frames;
    if (voice.looping && voice.sound->frames > 0) {
        voice.position %= voice.sound->frames;
    }
}

void Mixer::apply(const Command& command, std::uint64_t blockStart) {
    if (const auto* release = std::get_if<Release>(&command.payload)) {
        applyRelease(*release);
        return;
    }
    if (const auto* start = std::get_if<Start>(&command.payload)) {
        applyStart(command.slot, command.handle, *start);
        return;
    }
    Voice& voice = _voices[command.slot];
    if (!voice.active || voice.handle != command.handle) {
        return; // the voice ended before the command arrived
    }
    std::visit(Overloaded{
                   [](const Release&) {},
                   [](const Start&) {},
                   [&](const Stop&) { applyStop(voice, command.slot); },
                   [&](const Pause& pause) { applyPause(voice, pause, blockStart); },
                   [&](const Seek& seek) { applySeek(voice, seek); },
                   [&](const SeekStream& seek) { applySeekStream(voice, seek); },
                   [&](const Volume& volume) { applyVolume(voice, volume); },
                   [&](const Pan& pan) { applyPan(voice, pan); },
                   [&](const Looping& looping) { applyLooping(voice, looping); },
               },
               command.payload);
}

void Mixer::applyRelease(const Release& release) {
    // A stopped voice's fade-out must not outlive its sound.
    for (std::size_t i = _activeCount; i > 0 && release.sound != nullptr; --i) {
        const std::uint32_t slot = _activeList[i - 1];
        if (_voices[slot].sound == release.sound) {
            endVoice(slot);
        }
    }
}

void Mixer::applyStart(std::uint32_t slot, VoiceHandle handle, const Start& start) {
    Voice& voice = _voices[slot];
    // A fade-out still in the slot ends here; slots are handed out in turn, so only a pool
    // that has gone all the way round cuts one.
    if (!voice.active) {
        _activeList[_activeCount++] = slot;
    } else {
        _slots[slot].ended.store(voice.handle, std::memory_order_release);
    }
    voice = Voice{};
    voice.handle = handle;
    voice.sound = start.sound;
    voice.feed = start.feed;
    voice.pending = start.feed != nullptr;
    voice.volume = start.volume;
    voice.pan = start.pan;
    voice.paused = start.paused;
    voice.active = true;
    updateGains(voice);
    voice.level = voice.gains;
    _slots[slot].peak.store(0.0F, std::memory_order_release);
}

void Mixer::applyStop(Voice& voice, std::uint32_t slot) {
    if (!sounding(voice)) {
        endVoice(slot);
        return;
    }
    fadeOut(voice);
    voice.endStop = true;
}

void Mixer::applyPause(Voice& voice, const Pause& pause, std::uint64_t blockStart) {
    if (pause.paused) {
        if (sounding(voice)) {
            fadeOut(voice);
            voice.endPause = true;
            return;
        }
        voice.paused = true;
        voice.startFrame = 0;
        voice.group = 0;
        voice.beginsRun = true;
    } else if (voice.endPause) {
        // Resumed before it fell silent: it never stopped, so it rises again where it is.
        voice.endPause = false;
        if (!voice.endSeek) {
            rampTo(voice, voice.gains);
        }
    } else if (voice.paused) {
        voice.paused = false;
        voice.beginsRun = true;
        if (pause.scheduled) {
            // Late for its starting frame: it starts as far in as the voices that made it,
            // its fade-in (if any) as far along as theirs.
            const std::uint64_t frame = groupFrame(pause.frame);
            if (frame < blockStart) {
                const std::uint64_t late = blockStart - frame;
                voice.pending = false;
                beginRun(voice);
                if (late >= voice.rampLength) {
                    voice.level = voice.gains;
                    voice.rampLength = 0;
                } else {
                    voice.rampDone = static_cast<std::uint32_t>(late);
                }
                skipAhead(voice, late);
            } else {
                voice.startFrame = frame;
                voice.pending = voice.feed != nullptr;
                voice.group = pause.frame + 1;
                voice.holds = pause.holds;
            }
        }
    }
}

void Mixer::applySeek(Voice& voice, const Seek& seek) const {
    if (sounding(voice)) {
        fadeOut(voice);
        voice.endSeek = true;
        voice.seekTo = seek.frame;
        return;
    }
    voice.position = seek.frame;
    if (voice.looping && voice.sound->frames > 0) {
        voice.position %= voice.sound->frames;
    }
    voice.beginsRun = true;
}

void Mixer::applySeekStream(Voice& voice, const SeekStream& seek) const {
    if (sounding(voice)) {
        fadeOut(voice);
        voice.endSeek = true;
        voice.seekTo = seek.position;
        voice.seekEpoch = seek.epoch;
        return;
    }
    voice.position = seek.position;
    if (voice.looping && voice.sound->frames > 0) {
        voice.position %= voice.sound->frames;
    }
    switchEpoch(voice, seek.epoch);
    voice.beginsRun = true;
    voice.endSeek = false;
}

void Mixer::applyVolume(Voice& voice, const Volume& volume) const {
    voice.volume = volume.volume;
    regain(voice);
}

void Mixer::applyPan(Voice& voice, const Pan& pan) const {
    voice.pan = pan.pan;
    regain(voice);
}

void Mixer::applyLooping(Voice& voice, const Looping& looping) { voice.looping = looping.looping; }

void Mixer::regain(Voice& voice) const {
    updateGains(voice);
    if (fadingOut(voice)) {
        return; // heard from its next run
    }
    if (sounding(voice)) {
        rampTo(voice, voice.gains);
    } else {
        voice.level = voice.gains;
        voice.rampLength = 0;
    }
}

void Mixer::advanceRamp(Voice& voice, std::size_t frames) {
    voice.rampDone += static_cast<std::uint32_t>(frames);
    if (voice.rampDone == voice.rampLength) {
        voice.level = voice.rampTo;
        voice.rampLength = 0;
        voice.rampDone = 0;
    }
}

void Mixer::skipGained(Voice& voice, std::size_t frames) {
    if (voice.rampLength != 0) {
        advanceRamp(voice, std::min<std::size_t>(frames, voice.rampLength - voice.rampDone));
    }
}

void Mixer::addGained(Voice& voice, const float* __restrict src, unsigned channels, std::size_t frames,
                      float* __restrict out, float& peak) {
    std::size_t done = 0;
    if (voice.rampLength != 0) {
        const std::size_t n = std::min<std::size_t>(frames, voice.rampLength - voice.rampDone);
        // The ramp's last frame is the new gains exactly, not as near as the sum comes.
        const bool last = voice.rampDone + n == voice.rampLength;
        const std::size_t inner = last ? n - 1 : n;
        const Gains from = voice.rampFrom;
        const Gains change{voice.rampTo.left - from.left, voice.rampTo.right - from.right};
        std::uint32_t best = channels == 2 ? addRamp<2>(src, out, inner, voice.rampDone + 1, voice.rampLength, from, change)
                                           : addRamp<1>(src, out, inner, voice.rampDone + 1, voice.rampLength, from, change);
        float most;
        std::memcpy(&most, &best, sizeof most);
        peak = std::max(peak, most);
        advanceRamp(voice, n);
        done = inner;
    }
    if (done == frames) {
        return;
    }
    const std::size_t n = frames - done;
    const float gl = static_cast<float>(voice.level.left);
    const float gr = static_cast<float>(voice.level.right);
    float* __restrict o = out + 2 * done;
    // |s * g| == |s| * |g| exactly, and rounding keeps the order: the peak of the products is
    // the product of the peaks.
    if (channels == 2) {
        const float* __restrict s = src + 2 * done;
        for (std::size_t i = 0; i < n; ++i) {
            o[2 * i] += s[2 * i] * gl;
            o[2 * i + 1] += s[2 * i + 1] * gr;
        }
        peak = std::max(peak, std::max(absPeak(s, 2 * n, 2) * std::fabs(gl), absPeak(s + 1, 2 * n - 1, 2) * std::fabs(gr)));
    } else {
        const float* __restrict s = src + done;
        for (std::size_t i = 0; i < n; ++i) {
            o[2 * i] += s[i] * gl;
            o[2 * i + 1] += s[i] * gr;
        }
        const float m = absPeak(s, n, 1);
        peak = std::max(peak, std::max(m * std::fabs(gl), m * std::fabs(gr)));
    }
}

std::uint64_t Mixer::readable(Voice& voice) {
    Feed& feed = *voice.feed;
    const std::uint64_t mark = feed.mark();
    const std::uint64_t written = feed.written();
    if (feed.mark() != mark) {
        return 0; // the reader has just begun a seek: look again next block
    }
    const std::uint64_t start = Feed::indexOf(mark);
    std::uint64_t read = feed.readPosition();
    const auto ahead = static_cast<std::int16_t>(Feed::epochOf(mark) - voice.epoch);
    if (ahead == 0) {
        if (read < start) {
            read = start; // the frames before belong to an earlier position
            feed.setReadPosition(read);
        }
        return written - read;
    }
    if (ahead > 0 && !voice.pending) {
        // A seek this voice has not been told of yet: what came before it is still its own.
        return start > read ? start - read : 0;
    }
    return 0;
}

bool Mixer::endedAt(const Voice& voice) {
    const std::uint64_t end = voice.feed->endMark();
    return end != Feed::kNoEnd && Feed::epochOf(end) == voice.epoch && voice.feed->readPosition() >= Feed::indexOf(end);
}

bool Mixer::ready(Voice& voice) {
    if (readable(voice) >= Feed::kPrimeFrames) {
        return true;
    }
    const std::uint64_t end = voice.feed->endMark();
    return end != Feed::kNoEnd && Feed::epochOf(end) == voice.epoch && Feed::epochOf(voice.feed->mark()) == voice.epoch;
}

void Mixer::holdGroups(std::uint64_t blockStart, std::size_t frames) {
    const std::uint64_t blockEnd = blockStart + frames;
    std::array<std::uint64_t, 8> held{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < _activeCount && count < held.size(); ++i) {
        Voice& v = _voices[_activeList[i]];
        if (v.feed != nullptr && v.pending) {
            readable(v); // a seek's frames go in where the old ones were, paused or not
        }
        if (v.feed != nullptr && v.pending && v.holds && !v.paused && v.startFrame != 0 && v.startFrame < blockEnd &&
            std::find(held.begin(), held.begin() + count, v.startFrame) == held.begin() + count && !ready(v)) {
            held[count++] = v.startFrame;
        }
    }
    // A group starts once every one of its streamed voices has its frames: until then all of it waits.
    for (std::size_t g = 0; g < count; ++g) {
        _moved[_movedNext] = {held[g], blockEnd};
        _movedNext = (_movedNext + 1) % _moved.size();
        for (std::size_t i = 0; i < _activeCount; ++i) {
            Voice& v = _voices[_activeList[i]];
            if (v.startFrame == held[g] && !v.paused) {
                v.startFrame = blockEnd;
            }
        }
    }
}

std::uint64_t Mixer::groupFrame(std::uint64_t frame) const {
    for (std::size_t hop = 0; hop < _moved.size(); ++hop) {
        const auto it = std::find_if(_moved.begin(), _moved.end(), [frame](const auto& m) { return m.first == frame && m.second != 0; });
        if (it == _moved.end()) {
            break;
        }
        frame = it->second;
    }
    return frame;
}

bool Mixer::waitForReader(const Feed& feed, std::uint32_t seen) {
    if (_wakeReader) {
        _wakeReader();
    }
    return feed.waitProgress(seen, Feed::kWaitLimit);
}

void Mixer::switchEpoch(Voice& voice, std::uint16_t epoch) {
    voice.epoch = epoch;
    voice.primed = false;
    voice.pending = true;
    voice.owed = 0;
    voice.startFrame = 0;
    // Voices seeked together start together, whatever their last resume joined.
    voice.holds = true;
}

std::size_t Mixer::streamRun(Voice& voice, float* out, std::size_t frames, float& peak) {
    Feed& feed = *voice.feed;
    const unsigned channels = feed.channels();
    std::size_t done = 0;
    bool dry = false;
    while (done < frames) {
        // Only an offline render waits for the reader; a device never does.
        const std::uint32_t seen = _waitForReader ? feed.progress() : 0;
        const std::uint64_t available = readable(voice);
        if (voice.owed > 0 && available > 0) {
            const std::uint64_t drop = std::min(voice.owed, available);
            feed.setReadPosition(feed.readPosition() + drop);
            voice.owed -= drop;
            continue;
        }
        if (available == 0) {
            // A looping voice never ends here: its reader may have reached the end before the
            // loop was asked for, and goes on from the start.
            if ((endedAt(voice) && (!voice.looping || feed.exhausted())) || feed.retired()) {
                return done; // retired: the voice was stopped, and its stop is on the way
            }
            // Frames of an epoch the reader has moved past never come, offline or on a device:
            // they sound as silence, and the ramp goes on as if they had come, so a fade towards
            // a seek ends on time (offline, the seek's frames start where planned; on a device,
            // the voice does not wait for them for ever).
            if (!feed.owes(voice.epoch)) {
                skipGained(voice, frames - done);
                break;
            }
            if (_waitForReader) {
                if (!waitForReader(feed, seen)) {
                    return done;
                }
                continue;
            }
            // Ran dry: the frames it misses are dropped when they come, to stay in step. One
            // that has not begun yet just waits.
            if (!voice.pending) {
                voice.owed += frames - done;
                dry = true;
            }
            break;
        }
        if (voice.pending || !voice.primed) {
            voice.pending = false;
            voice.primed = true;
        } else if (done == 0) {
            const double fill = static_cast<double>(available) / static_cast<double>(Feed::kCapacity);
            if (fill < _lowestFill.load(std::memory_order_relaxed)) {
                _lowestFill.store(fill, std::memory_order_relaxed);
            }
        }
        const std::uint64_t read = feed.readPosition();
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>({frames - done, available, Feed::kCapacity - (read & (Feed::kCapacity - 1))}));
        addGained(voice, feed.frameAt(read), channels, n, out + 2 * done, peak);
        feed.setReadPosition(read + n);
        voice.position += n;
        if (voice.looping && voice.position >= voice.sound->frames && voice.sound->frames > 0) {
            voice.position %= voice.sound->frames; // a division only at the seam
        }
        done += n;
    }
    // The next block's frames come from another core (the reader's): ask for them now, so that
    // they are here by then.
    const std::uint64_t next = feed.readPosition();
    const std::size_t bytes = frames * channels * sizeof(float);
    for (std::size_t b = 0; b < bytes; b += 64) {
        __builtin_prefetch(feed.frameAt(next + b / (channels * sizeof(float))), 0, 3);
    }
    if (dry && voice.primed) {
        _underruns.fetch_add(1, std::memory_order_acq_rel);
        _lowestFill.store(0.0, std::memory_order_relaxed);
    }
    return frames;
}

bool Mixer::streamEndsHere(Voice& voice) {
    if (voice.looping && !voice.feed->exhausted()) {
        return false;
    }
    // A sound that ends with this block ends its voice now, as one in memory does: offline,
    // wait for the reader to say whether more comes.
    Feed& feed = *voice.feed;
    for (;;) {
        const std::uint32_t seen = feed.progress();
        if (readable(voice) > 0 || feed.retired() || voice.pending) {
            return false;
        }
        if (endedAt(voice)) {
            return true;
        }
        if (!_waitForReader || !feed.owes(voice.epoch)) {
            return false;
        }
        if (!waitForReader(feed, seen)) {
            return true;
        }
    }
}

std::size_t Mixer::mixRun(Voice& voice, float* out, std::size_t frames, float& peak) {
    if (voice.feed != nullptr) {
        return streamRun(voice, out, frames, peak);
    }
    const Sound& sound = *voice.sound;
    std::size_t done = 0;
    while (done < frames) {
        if (voice.position >= sound.frames) {
            if (!voice.looping || sound.frames == 0) {
                break;
            }
            voice.position = 0;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, sound.frames - voice.position));
        const float* s = sound.samples.data() + (sound.channels == 2 ? 2 : 1) * voice.position;
        addGained(voice, s, sound.channels == 2 ? 2 : 1, n, out + 2 * done, peak);
        voice.position += n;
        done += n;
    }
    return done;
}

void Mixer::mixVoice(Voice& voice, std::uint32_t slot, float* out, std::size_t frames, std::uint64_t blockStart) {
    if (voice.paused) {
        return;
    }
    // A streamed voice starts once its frames are there (offline it waits for them while mixing).
    if (voice.feed != nullptr && voice.pending && !_waitForReader && voice.startFrame < blockStart + frames && !ready(voice)) {
        if (voice.holds || voice.group == 0 || voice.startFrame == 0) {
            return;
        }
        // Its group started without waiting for it: it keeps in step, silent until its frames come.
        voice.pending = false;
    }
    if (voice.startFrame > blockStart) {
        const std::uint64_t wait = voice.startFrame - blockStart;
        if (wait >= frames) {
            return;
        }
        out += 2 * wait;
        frames -= static_cast<std::size_t>(wait);
    }
    if (voice.group != 0) {
        noteBegun(voice.group - 1, std::max(voice.startFrame, blockStart));
        voice.group = 0;
    }
    voice.startFrame = 0;
    float peak = 0.0F;
    bool soundEnded = false;
    std::size_t done = 0;
    while (done < frames && voice.active) {
        if (voice.beginsRun) {
            beginRun(voice);
        }
        const bool fading = fadingOut(voice);
        std::size_t n = frames - done;
        if (fading) {
            n = std::min<std::size_t>(n, voice.rampLength - voice.rampDone);
        }
        if (n > 0) {
            const std::size_t got = mixRun(voice, out + 2 * done, n, peak);
            done += got;
            if (got < n) {
                soundEnded = true;
                break;
            }
        }
        if (fading && voice.rampLength == 0 && !finishFadeOut(voice, slot)) {
            break;
        }
    }
    std::atomic<float>& shared = _slots[slot].peak;
    float current = shared.load(std::memory_order_relaxed);
    while (peak > current && !shared.compare_exchange_weak(current, peak, std::memory_order_acq_rel)) {
    }
    const bool atEnd = voice.feed != nullptr ? voice.active && !fadingOut(voice) && streamEndsHere(voice)
                                             : voice.position >= voice.sound->frames && (!voice.looping || voice.sound->frames == 0);
    if (soundEnded || atEnd) {
        endVoice(slot);
    }
}

void Mixer::render(float* out, std::size_t frames) {
    const std::uint64_t blockStart = _framesRendered.load(std::memory_order_relaxed);
    // Published before the commands are taken, so that a resume sent from here on knows it is
    // seen only at this block's end.
    _renderStart.store(blockStart);
    _renderEnd.store(blockStart + frames);
    _rendering.store(true);
    _fade = _fadeFrames.load(std::memory_order_acquire);
    Command command;
    std::uint64_t last = 0;
    while (_queue.pop(command)) {
        apply(command, blockStart);
        last = command.sequence;
    }
    std::fill(out, out + 2 * frames, 0.0F);
    _blockEnd = blockStart + frames;
    if (!_waitForReader) {
        holdGroups(blockStart, frames);
    }
    // Backwards, because a voice that ends swaps the last entry into its place.
    for (std::size_t i = _activeCount; i > 0; --i) {
        const std::uint32_t slot = _activeList[i - 1];
        mixVoice(_voices[slot], slot, out, frames, blockStart);
    }
    const float peak = absPeak(out, 2 * frames, 1);
    float current = _masterPeak.load(std::memory_order_relaxed);
    while (peak > current && !_masterPeak.compare_exchange_weak(current, peak, std::memory_order_acq_rel)) {
    }
    if (last != 0) {
        _processed.store(last, std::memory_order_release);
    }
    _framesRendered.fetch_add(frames, std::memory_order_acq_rel);
    _rendering.store(false);
}

} // namespace engine
