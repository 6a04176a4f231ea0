#pragma once

// The real-time half of the engine: a fixed pool of voices mixed into stereo frames.
// The control side (one thread at a time, under the engine's lock) sends commands through a
// lock-free queue and reads voice liveness and peaks through atomics; the audio thread never
// locks, allocates, logs or touches files.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

#include "engine/command_queue.h"
#include "engine/engine.h"
#include "engine/sound.h"
#include "engine/stream.h"

namespace engine {

class Mixer {
public:
    static constexpr std::size_t kVoices = 1024;

    Mixer();

    // ---- control side ----
    // Reserves a slot and queues the start of a voice; 0 when no slot is free. A streamed sound
    // comes with the voice's own feed.
    VoiceHandle startVoice(const Sound* sound, Feed* feed, double volume, double pan, bool paused);
    // Invalidates the handle at once and queues the end of its voice. False for a stale handle.
    bool stopVoice(VoiceHandle handle);
    // The audio thread has ended the voice (its fade-out too) and reads nothing of it any more.
    bool hasEnded(VoiceHandle handle) const;
    // How a resumed voice finds its starting frame (see Engine::setPause).
    struct ResumeRule {
        // A new starting frame lies this many frames after the first frame not yet mixed.
        std::uint64_t lead = 0;
        // A resume this soon after the one that set the starting frame joins it anyway; never
        // when negative.
        std::int64_t joinWindowNs = -1;
        std::int64_t nowNs = 0;
        // When the resume was asked for (before any wait for its frames).
        std::int64_t askedNs = 0;
        // The voice has its first frames (or needs none): it cannot hold its group back.
        bool primed = true;
    };
    // What a resume means for the transport's start.
    struct Resumed {
        // A new starting frame, certain now: publish it.
        std::optional<std::uint64_t> publish;
        // A new group that waits on the audio thread for its frames: its planned frame, whose
        // real start startedAt() tells once the audio thread has begun it.
        std::optional<std::uint64_t> awaiting;
    };
    // Resuming a paused voice schedules it on a starting frame shared with the voices resumed
    // right before it.
    Resumed setPause(VoiceHandle handle, bool paused, const ResumeRule& rule);
    // The output frame on which the audio thread began the group planned for `planned`; nothing
    // while it has not begun (or too many groups began since).
    std::optional<std::uint64_t> startedAt(std::uint64_t planned) const;
    void seek(VoiceHandle handle, std::uint64_t frame);
    // A streamed voice moves to the frames of its feed's `epoch`. One that plays goes silent until
    // then and starts again together with the voices seeked along with it (as resumes join).
    void seekStream(VoiceHandle handle, std::uint64_t position, std::uint16_t epoch);
    bool isPaused(VoiceHandle handle) const;
    // Offline rendering waits for the reader instead of playing silence.
    // `wake` asks the reader to look now; called only while waiting.
    void setWaitForReader(bool wait, std::function<void()> wake) {
        _waitForReader = wait;
        _wakeReader = std::move(wake);
    }
    std::uint64_t underruns() const { return _underruns.load(std::memory_order_acquire); }
    double lowestFill() const { return _lowestFill.load(std::memory_order_acquire); }
    void resetStreamCounters();
    void setVolume(VoiceHandle handle, double volume);
    void setPan(VoiceHandle handle, double pan);
    void setLooping(VoiceHandle handle, bool looping);
    bool isValid(VoiceHandle handle) const;
    // Stops every voice that plays `sound`; returns the sequence number after which the
    // audio thread holds no pointer to it.
    std::uint64_t releaseSound(const Sound* sound);
    bool hasProcessed(std::uint64_t sequence) const;
    // The sequence number of the latest command sent.
    std::uint64_t sequence() const { return _sequence; }
    float takeVoicePeak(VoiceHandle handle);
    float takeMasterPeak() { return _masterPeak.exchange(0.0F, std::memory_order_acq_rel); }
    std::uint64_t framesRendered() const { return _framesRendered.load(std::memory_order_acquire); }
    // The length of every gain ramp, fade-in and fade-out; about 5 ms at the device's rate.
    void setFadeFrames(std::uint32_t frames) { _fadeFrames.store(std::max<std::uint32_t>(frames, 1), std::memory_order_release); }
    static std::uint32_t fadeFramesFor(unsigned rate) { return static_cast<std::uint32_t>((rate + 100) / 200); }
    // Only while no render call can run: forgets every voice and command.
    void reset();

    // ---- audio thread ----
    void render(float* out, std::size_t frames);

    // A voice's gain for each output channel.
    struct Gains {
        double left = 1.0;
        double right = 1.0;
        bool operator==(const Gains&) const = default;
    };

    // The balance law shared with the mixdown: the side opposite the pan is attenuated linearly.
    static double leftFactor(double pan) { return pan > 0.0 ? 1.0 - pan : 1.0; }
    static double rightFactor(double pan) { return pan < 0.0 ? 1.0 + pan : 1.0; }

private:
    // What each command carries, one struct per kind (no member initialisers: a variant of
    // them must be default-constructible inside the class).
    struct Start {
        const Sound* sound;
        Feed* feed;
        double volume;
        double pan;
        bool paused;
    };
    struct Stop {};
    struct Pause {
        bool paused;
        // A resume that joins a group starting at output frame `frame`.
        bool scheduled;
        std::uint64_t frame;
        // The group waits for this voice's first frames before it starts.
        bool holds;
    };
    struct Seek {
        std::uint64_t frame;
    };
    // A streamed voice's seek: its new position, and the epoch whose frames it waits for.
    struct SeekStream {
        std::uint64_t position;
        std::uint16_t epoch;
    };
    struct Volume {
        double volume;
    };
    struct Pan {
        double pan;
    };
    struct Looping {
        bool looping;
    };
    // Ends every voice still playing `sound`, fading out or not; its sequence marks the release.
    struct Release {
        const Sound* sound;
    };
    using Payload = std::variant<Release, Start, Stop, Pause, Seek, SeekStream, Volume, Pan, Looping>;
    struct Command {
        std::uint32_t slot = 0;
        VoiceHandle handle = 0;
        Payload payload;
        std::uint64_t sequence = 0;
    };
    // The audio thread copies them out of a lock-free ring.
    static_assert(std::is_trivially_copyable_v<Command>);
    // Owned by the audio thread.
    struct Voice {
        VoiceHandle handle = 0;
        const Sound* sound = nullptr;
        // Streamed: where its frames come from, the seek it waits for, and the frames it must
        // drop to stay in step (a late start, a ring that ran dry).
        Feed* feed = nullptr;
        std::uint16_t epoch = 0;
        bool primed = false;  // has played from this epoch
        bool pending = false; // waits for its data (and its group's) before it starts
        std::uint64_t owed = 0;
        std::uint64_t position = 0;
        // The output frame a resumed voice waits for; 0 when it plays from the block's start.
        std::uint64_t startFrame = 0;
        // The planned frame of the group it starts with (0: none), and whether the group waits
        // for its frames.
        std::uint64_t group = 0;
        bool holds = false;
        double volume = 1.0;
        double pan = 0.0;
        // What volume and pan ask for.
        Gains gains;
        // What is applied while no ramp runs.
        Gains level;
        // A ramp from `rampFrom` to `rampTo`: frame k of `rampLength` (from 1) is at k / length.
        Gains rampFrom;
        Gains rampTo;
        std::uint32_t rampLength = 0; // 0: no ramp
        std::uint32_t rampDone = 0;
        // The next frame mixed begins a run of sound: it fades in unless it is the sound's first.
        bool beginsRun = true;
        // A fade-out under way, and what happens when it ends.
        bool endStop = false;
        bool endPause = false;
        bool endSeek = false;
        std::uint64_t seekTo = 0;
        std::uint16_t seekEpoch = 0; // streamed: the epoch its fade-out leads to
        bool paused = false;
        bool looping = false;
        bool active = false;
    };
    // Shared between the two sides.
    struct Slot {
        std::atomic<VoiceHandle> live{0};
        // The latest voice of the slot the audio thread has ended.
        std::atomic<VoiceHandle> ended{0};
        std::atomic<float> peak{0.0F};
    };

    void send(Command command);
    // Sends `payload` to the voice of `handle`; false when the handle is stale.
    bool sendTo(VoiceHandle handle, const Payload& payload);
    void apply(const Command& command, std::uint64_t blockStart);
    // What each command does to its voice, on the audio thread.
    void applyRelease(const Release& release);
    void applyStart(std::uint32_t slot, VoiceHandle handle, const Start& start);
    void applyStop(Voice& voice, std::uint32_t slot);
    void applyPause(Voice& voice, const Pause& pause, std::uint64_t blockStart);
    void applySeek(Voice& voice, const Seek& seek) const;
    void applySeekStream(Voice& voice, const SeekStream& seek) const;
    void applyVolume(Voice& voice, const Volume& volume) const;
    void applyPan(Voice& voice, const Pan& pan) const;
    static void applyLooping(Voice& voice, const Looping& looping);
    // A new volume or pan: heard at once (ramping when it sounds), or from the voice's next run.
    void regain(Voice& voice) const;
    void mixVoice(Voice& voice, std::uint32_t slot, float* out, std::size_t frames, std::uint64_t blockStart);
    // Adds up to `frames` frames of the voice's sound from its position; fewer when the sound ends.
    std::size_t mixRun(Voice& voice, float* out, std::size_t frames, float& peak);
    // Moves the voice's ramp on by `frames` (at most what is left of it), ending it at its target.
    static void advanceRamp(Voice& voice, std::size_t frames);
    // Moves the voice's ramp on by `frames` that sound as silence.
    static void skipGained(Voice& voice, std::size_t frames);
    // Adds `frames` source frames (1 or 2 channels) times the voice's gains, advancing its ramp;
    // `peak` takes the largest magnitude written.
    static void addGained(Voice& voice, const float* src, unsigned channels, std::size_t frames, float* out, float& peak);
    static void skipAhead(Voice& voice, std::uint64_t frames);
    // Streamed voices: frames readable in the voice's epoch (moving to the epoch's start when the
    // reader has begun it), whether its sound has ended there, and whether it may start.
    static std::uint64_t readable(Voice& voice);
    static bool endedAt(const Voice& voice);
    static bool ready(Voice& voice);
    // As mixRun, from the voice's ring.
    std::size_t streamRun(Voice& voice, float* out, std::size_t frames, float& peak);
    bool streamEndsHere(Voice& voice);
    // A streamed voice moves to the frames of a seek and waits for them.
    static void switchEpoch(Voice& voice, std::uint16_t epoch);
    void holdGroups(std::uint64_t blockStart, std::size_t frames);
    std::uint64_t groupFrame(std::uint64_t frame) const;
    void endVoice(std::uint32_t slot);
    static void updateGains(Voice& voice);
    // The gains of the last frame mixed.
    static Gains currentGains(const Voice& voice);
    void rampTo(Voice& voice, Gains target) const;
    // Starts a run of sound: from silence mid-sound, at once at the sound's first frame.
    void beginRun(Voice& voice) const;
    // Sounding: its last frame mixed was heard and no fade-out has ended it.
    static bool sounding(const Voice& voice) { return !voice.paused && !voice.beginsRun; }
    static bool fadingOut(const Voice& voice) { return voice.endStop || voice.endPause || voice.endSeek; }
    void fadeOut(Voice& voice) const;
    // What a finished fade-out was for; false when the voice stops sounding.
    bool finishFadeOut(Voice& voice, std::uint32_t slot);
    static std::uint32_t slotOf(VoiceHandle handle) {
        return static_cast<std::uint32_t>(handle & 0xFFFFFFFFU) - 1U;
    }

    // Control side only.
    std::array<std::uint32_t, kVoices> _generation{};
    std::array<const Sound*, kVoices> _slotSound{};
    std::uint32_t _nextSlot = 0;
    std::uint64_t _sequence = 0;
    std::array<bool, kVoices> _slotPaused{};
    // The starting frame of the latest resume, and when it was set.
    struct ResumeGroup {
        std::uint64_t frame = 0;
        // When its latest resume was made.
        std::int64_t lastNs = 0;
        // Its frame is published already: no voice that joins may hold it back.
        bool published = true;
    };
    std::optional<ResumeGroup> _resumeGroup;
    // The starting frame for a voice that joins `group`, or of a new group (then `fresh`).
    std::uint64_t joinGroup(std::optional<ResumeGroup>& group, const ResumeRule& rule, bool& fresh);
    bool _waitForReader = false;
    std::function<void()> _wakeReader;
    // False when the reader published nothing within its limit.
    bool waitForReader(const Feed& feed, std::uint32_t seen);

    // Audio thread only.
    std::array<Voice, kVoices> _voices{};
    std::array<std::uint32_t, kVoices> _activeList{};
    std::size_t _activeCount = 0;
    // Groups whose start was put off because a member had no data yet: from, to.
    std::array<std::pair<std::uint64_t, std::uint64_t>, 8> _moved{};
    std::size_t _movedNext = 0;
    // The groups begun last, for the control side: planned frame and the frame begun on.
    // `planned` is cleared while an entry is rewritten, so a reader that sees the same planned
    // frame before and after reading `actual` has a consistent pair.
    struct Begun {
        std::atomic<std::uint64_t> planned{0};
        std::atomic<std::uint64_t> actual{0};
    };
    std::array<Begun, 8> _begun;
    std::size_t _begunNext = 0;
    void noteBegun(std::uint64_t planned, std::uint64_t actual);
    std::atomic<std::uint64_t> _underruns{0};
    std::atomic<double> _lowestFill{1.0};
    std::uint32_t _fade = 240; // this block's fade length
    std::uint64_t _blockEnd = 0;

    std::array<Slot, kVoices> _slots;
    CommandQueue<Command, 16384> _queue;
    std::atomic<std::uint64_t> _processed{0};
    std::atomic<float> _masterPeak{0.0F};
    std::atomic<std::uint64_t> _framesRendered{0};
    std::atomic<std::uint32_t> _fadeFrames{240};
    // The latest render: its first frame and the frame after its last, and whether it is under way.
    std::atomic<std::uint64_t> _renderStart{0};
    std::atomic<std::uint64_t> _renderEnd{0};
    std::atomic<bool> _rendering{false};
};

} // namespace engine
