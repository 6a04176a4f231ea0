#include "engine/engine.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/mixer.h"
#include "engine/null_backend.h"
#include "engine/sound.h"
#include "engine/stream.h"
#include "clock/frame_timeline.h"
#include "clock/transport_sync.h"
#include "clock/thread_checks.h"

namespace engine {

namespace {
// Resumes this close together belong to one start of the voices.
constexpr std::int64_t kJoinWindowNs = 100'000'000;
std::atomic<std::size_t> defaultWholeBytes{std::size_t{2} << 20};
// A resume waits this long at most for a streamed voice's first frames.
constexpr auto kPrimeWait = std::chrono::milliseconds(500);
} // namespace

struct Engine::Impl {
    std::unique_ptr<Backend> backend;
    std::unique_ptr<Mixer> mixer = std::make_unique<Mixer>();

    // Serialises the control side. The audio thread never takes it.
    mutable std::mutex control;
    std::atomic<bool> running{false};
    unsigned rate = 0;
    std::uint64_t session = 0;
    std::unordered_map<std::uint32_t, std::unique_ptr<Sound>> sounds;
    std::unordered_map<std::string, std::uint32_t> byKey;
    std::uint32_t nextId = 1;
    struct Grave {
        std::unique_ptr<Sound> sound;
        std::uint64_t sequence;
    };
    std::vector<Grave> graveyard;

    Reader reader;
    std::size_t wholeBytes = defaultWholeBytes.load(std::memory_order_acquire);
    // The feeds of streamed voices, until the audio thread has let go of them.
    std::unordered_map<VoiceHandle, std::shared_ptr<Feed>> feeds;
    struct RetiredFeed {
        std::shared_ptr<Feed> feed;
        VoiceHandle handle;
    };
    std::vector<RetiredFeed> retiredFeeds;
    std::atomic<bool> underrunReported{false};

    // Under `control`: the start the latest resumes belong to, and when its wait for the voices'
    // first frames ends.
    std::int64_t lastResumeNs = 0;
    std::int64_t startDeadlineNs = 0;
    std::atomic<std::uint64_t> primeWaits{0};
    // A start the audio thread holds back until its voices have their frames: published from the
    // frame it begins on, by whichever control call or reader round sees it first.
    std::mutex startMutex;
    struct AwaitedStart {
        std::uint64_t planned;
        std::shared_ptr<const platform::FrameTimeline> output;
    };
    std::optional<AwaitedStart> awaitedStart;
    // Tests only: the reader waits between two rounds while held.
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool readerHeld = false;
    bool readerWaiting = false;

    // Set by the backend's loss report, which must not wait for the control lock.
    std::atomic<bool> lost{false};
    std::mutex lossMutex;
    std::string lossError;
    LossHandler lossHandler;
    // Under `control`: whether the voices of the stream lost last have been let go of.
    bool lossSettled = false;

    std::mutex sinkMutex;
    MessageSink sink;

    // Where the output's frames meet the shared clock: one per run of the stream. The audio
    // thread reaches it through the plain pointer, which is set only while it may render.
    std::shared_ptr<platform::FrameTimeline> timeline;
    std::atomic<platform::FrameTimeline*> liveTimeline{nullptr};
    // A latency reported before the timeline exists (during start).
    std::atomic<std::int64_t> earlyLatency{0};
    std::atomic<bool> earlyLatencyKnown{false};

    void message(MessageLevel level, const std::string& text) {
        platform::threads::LockGuard lock(sinkMutex);
        if (sink) {
            sink(level, text);
            return;
        }
        const char* name = level == MessageLevel::Error ? "ERROR" : level == MessageLevel::Warning ? "WARNING" : "INFO";
        std::cerr << "engine " << name << ": " << text << std::endl;
    }

    // Under `control`.
    void requireRunning() {
        if (lost.load(std::memory_order_acquire)) {
            platform::threads::LockGuard lock(lossMutex);
            throw EngineError("audio output lost: " + lossError);
        }
        if (!running.load(std::memory_order_acquire)) {
            throw EngineError("audio engine is not running");
        }
    }

    // Under `control`: started, even if the output is lost since.
    void requireStarted() {
        if (!running.load(std::memory_order_acquire)) {
            throw EngineError("audio engine is not running");
        }
        settleLoss();
    }

    // Under `control`. A lost stream is closed and renders no more: its voices end with it, so
    // that stopping them needs no device and a reopened output starts clean.
    void settleLoss() {
        if (lossSettled || !lost.load(std::memory_order_acquire)) {
            return;
        }
        lossSettled = true;
        liveTimeline.store(nullptr, std::memory_order_release);
        platform::TransportSync::instance().outputStopped(timeline);
        mixer->reset();
        graveyard.clear();
    }

    // Under `control`: an output to play on, reopened if it was lost. Sources stay as they are:
    // the new stream runs at the rate they were converted to.
    void requireSound() {
        requireStarted();
        if (!lost.load(std::memory_order_acquire)) {
            return;
        }
        auto next = std::make_shared<platform::FrameTimeline>(platform::FrameTimeline::Flow::output, rate);
        timeline = next;
        liveTimeline.store(next.get(), std::memory_order_release);
        // Cleared first: the new stream may be lost again before reopen returns.
        lossSettled = false;
        lost.store(false, std::memory_order_release);
        std::string device;
        try {
            device = backend->reopen();
        } catch (const std::exception& e) {
            liveTimeline.store(nullptr, std::memory_order_release);
            lost.store(true, std::memory_order_release);
            lossSettled = true;
            platform::threads::LockGuard lock(lossMutex);
            throw EngineError("audio output lost: " + lossError + "; reopening it failed: " + e.what());
        }
        platform::TransportSync::instance().outputStarted(timeline);
        message(MessageLevel::Info, "audio output reopened on: " + device);
    }

    void collectGarbage() {
        std::erase_if(graveyard, [this](const Grave& g) { return mixer->hasProcessed(g.sequence); });
        for (auto it = feeds.begin(); it != feeds.end();) {
            if (mixer->isValid(it->first)) {
                ++it;
                continue;
            }
            it->second->retire();
            retiredFeeds.push_back(RetiredFeed{std::move(it->second), it->first});
            it = feeds.erase(it);
        }
        // A stopped voice fades out over several blocks and reads its feed until the audio thread
        // ends it: only then may the feed go.
        std::erase_if(retiredFeeds, [this](const RetiredFeed& r) { return mixer->hasEnded(r.handle); });
        publishAwaitedStart();
    }

    // Publishes the held-back start once the audio thread has begun it. Never on the audio thread.
    void publishAwaitedStart() {
        platform::threads::LockGuard lock(startMutex);
        if (!awaitedStart) {
            return;
        }
        if (const std::optional<std::uint64_t> frame = mixer->startedAt(awaitedStart->planned)) {
            platform::TransportSync::instance().voicesResumed(awaitedStart->output, *frame);
            awaitedStart.reset();
        }
    }

    void awaitStart(std::optional<AwaitedStart> start) {
        platform::threads::LockGuard lock(startMutex);
        awaitedStart = std::move(start);
    }

    Feed* feedOf(VoiceHandle handle) const {
        auto it = feeds.find(handle);
        return it == feeds.end() ? nullptr : it->second.get();
    }

    Mixer::ResumeRule resumeRule() const {
        Mixer::ResumeRule rule;
        rule.lead = backend->blockFrames();
        rule.nowNs = platform::steadyNowNs();
        // A device plays on by itself: a thread held up between two resumes (by the machine, for
        // tens of ms) must not split them. Rendering on demand stops while nobody asks.
        rule.joinWindowNs = rule.lead > 0 ? kJoinWindowNs : -1;
        return rule;
    }

    // On the reader thread, after each round.
    void afterReaderRound() {
        if (mixer->underruns() > 0 && !underrunReported.exchange(true, std::memory_order_acq_rel)) {
            message(MessageLevel::Warning, "playback ran ahead of reading from disk: a voice played silence");
        }
        publishAwaitedStart();
        platform::threads::UniqueLock lock(holdMutex);
        if (readerHeld) {
            readerWaiting = true;
            holdChanged.notify_all();
            holdChanged.wait(lock, [this] { return !readerHeld; });
            readerWaiting = false;
        }
    }

    const Sound* find(AudioSource source) const {
        auto it = sounds.find(source.id);
        return it == sounds.end() ? nullptr : it->second.get();
    }

    // Under `control`: the source loaded under `key`, unless its file has changed since (then it
    // is loaded again; voices of the old one play on).
    std::optional<std::uint32_t> loaded(const std::string& key, const std::optional<FileStamp>& now) const {
        auto it = byKey.find(key);
        if (it == byKey.end()) {
            return std::nullopt;
        }
        const Sound* sound = sounds.at(it->second).get();
        if (sound->stamp && sound->stamp != now) {
            return std::nullopt;
        }
        return it->second;
    }

    AudioSource load(const std::string& key, bool isFile, const std::function<Sound(unsigned, std::size_t)>& decode) {
        unsigned targetRate = 0;
        std::size_t whole = 0;
        std::uint64_t loadSession = 0;
        const std::optional<FileStamp> stamp = isFile ? stampOf(key) : std::nullopt;
        {
            platform::threads::LockGuard lock(control);
            requireStarted();
            collectGarbage();
            if (const auto id = loaded(key, stamp)) {
                message(MessageLevel::Warning, "'" + key + "' is already loaded; giving back the same source");
                return AudioSource{*id};
            }
            targetRate = rate;
            whole = wholeBytes;
            loadSession = session;
        }
        Sound sound = decode(targetRate, whole); // may be slow: outside the lock
        platform::threads::LockGuard lock(control);
        requireStarted();
        if (session != loadSession) {
            throw EngineError("audio engine restarted while loading");
        }
        if (const auto id = loaded(key, sound.stamp)) {
            message(MessageLevel::Warning, "'" + key + "' is already loaded; giving back the same source");
            return AudioSource{*id};
        }
        sound.id = nextId++;
        sound.key = key;
        const std::uint32_t id = sound.id;
        sounds.emplace(id, std::make_unique<Sound>(std::move(sound)));
        byKey.insert_or_assign(key, id);
        return AudioSource{id};
    }

    static void render(void* context, float* out, std::size_t frames, std::int64_t momentNs) {
        auto* self = static_cast<Impl*>(context);
        const std::uint64_t first = self->mixer->framesRendered();
        self->mixer->render(out, frames);
        if (platform::FrameTimeline* t = self->liveTimeline.load(std::memory_order_acquire)) {
            t->record(first, momentNs);
        }
    }

    static void onReading(void* context, const platform::DeviceReading& reading) {
        auto* self = static_cast<Impl*>(context);
        // Readings from before the timeline exists are left out: more follow.
        if (platform::FrameTimeline* t = self->liveTimeline.load(std::memory_order_acquire)) {
            t->addReading(reading);
        }
    }

    static void onLatency(void* context, std::int64_t latencyNs) {
        auto* self = static_cast<Impl*>(context);
        self->earlyLatency.store(latencyNs, std::memory_order_relaxed);
        self->earlyLatencyKnown.store(true, std::memory_order_release);
        if (platform::FrameTimeline* t = self->liveTimeline.load(std::memory_order_acquire)) {
            t->setLatencyNs(latencyNs);
        }
    }

    static void onLost(void* context, const std::string& error) {
        auto* self = static_cast<Impl*>(context);
        {
            platform::threads::LockGuard lock(self->lossMutex);
            self->lossError = error;
        }
        if (!self->lost.exchange(true, std::memory_order_acq_rel)) {
            self->message(MessageLevel::Error, "audio output lost: " + error);
            LossHandler handler;
            {
                platform::threads::LockGuard lock(self->sinkMutex);
                handler = self->lossHandler;
            }
            if (handler) {
                handler(error);
            }
        }
    }
};

Engine::Engine(std::unique_ptr<Backend> backend) : _impl(std::make_unique<Impl>()) {
    if (!backend) {
        throw EngineError("no audio backend");
    }
    _impl->backend = std::move(backend);
    _impl->reader.setMessageSink([impl = _impl.get()](MessageLevel level, const std::string& text) { impl->message(level, text); });
}

Engine::~Engine() { deinit(); }

std::unique_ptr<Backend> Engine::makeNullBackend(unsigned sampleRate, unsigned bufferFrames) {
    NullBackendOptions options;
    options.sampleRate = sampleRate;
    options.bufferFrames = bufferFrames;
    return std::make_unique<NullBackend>(std::move(options));
}

std::unique_ptr<Backend> Engine::makeNullBackend(NullBackendOptions options) {
    return std::make_unique<NullBackend>(std::move(options));
}

void Engine::init() {
    platform::threads::LockGuard lock(_impl->control);
    if (_impl->running.load(std::memory_order_acquire)) {
        return;
    }
    _impl->mixer->reset();
    _impl->mixer->setWaitForReader(_impl->backend->rendersOnDemand(), [impl = _impl.get()] { impl->reader.wake(); });
    _impl->mixer->resetStreamCounters();
    _impl->underrunReported.store(false, std::memory_order_release);
    _impl->reader.start([impl = _impl.get()] { impl->afterReaderRound(); });
    _impl->lost.store(false, std::memory_order_release);
    _impl->lossSettled = false;
    _impl->earlyLatencyKnown.store(false, std::memory_order_release);
    BackendCallbacks callbacks;
    callbacks.context = _impl.get();
    callbacks.render = &Impl::render;
    callbacks.lost = &Impl::onLost;
    callbacks.latency = &Impl::onLatency;
    callbacks.reading = &Impl::onReading;
    try {
        _impl->rate = _impl->backend->start(callbacks);
    } catch (...) {
        _impl->reader.stop();
        throw;
    }
    _impl->mixer->setFadeFrames(Mixer::fadeFramesFor(_impl->rate));
    _impl->timeline = std::make_shared<platform::FrameTimeline>(platform::FrameTimeline::Flow::output, _impl->rate);
    _impl->liveTimeline.store(_impl->timeline.get(), std::memory_order_release);
    if (_impl->earlyLatencyKnown.load(std::memory_order_acquire)) {
        _impl->timeline->setLatencyNs(_impl->earlyLatency.load(std::memory_order_relaxed));
    }
    platform::TransportSync::instance().outputStarted(_impl->timeline);
    ++_impl->session;
    _impl->running.store(true, std::memory_order_release);
}

void Engine::deinit() {
    platform::threads::LockGuard lock(_impl->control);
    if (!_impl->running.load(std::memory_order_acquire)) {
        return;
    }
    _impl->running.store(false, std::memory_order_release);
    _impl->backend->stop();
    _impl->awaitStart(std::nullopt);
    {
        platform::threads::LockGuard hold(_impl->holdMutex);
        _impl->readerHeld = false;
    }
    _impl->holdChanged.notify_all();
    _impl->liveTimeline.store(nullptr, std::memory_order_release);
    platform::TransportSync::instance().outputStopped(_impl->timeline);
    _impl->timeline.reset(); // a take that still reads it keeps its own share
    _impl->reader.stop();
    _impl->mixer->reset();
    _impl->feeds.clear();
    _impl->retiredFeeds.clear();
    _impl->graveyard.clear();
    _impl->sounds.clear();
    _impl->byKey.clear();
    _impl->rate = 0;
    ++_impl->session;
    _impl->lost.store(false, std::memory_order_release);
    _impl->lossSettled = false;
}

bool Engine::isInitialized() const {
    return _impl->running.load(std::memory_order_acquire) && !_impl->lost.load(std::memory_order_acquire);
}

std::string Engine::backendName() const { return _impl->backend->name(); }

unsigned Engine::sampleRate() const {
    platform::threads::LockGuard lock(_impl->control);
    return _impl->rate;
}

std::vector<PlaybackDevice> Engine::listPlaybackDevices() {
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireRunning();
    return _impl->backend->listDevices();
}

void Engine::changeDevice(const PlaybackDevice& device) {
    {
        platform::threads::LockGuard lock(_impl->control);
        _impl->requireRunning();
    }
    // Not under the control lock: closing and opening a device can take a second, and the meters
    // and voice controls must not wait for it. The backend serialises its stream on its own.
    _impl->backend->changeDevice(device);
}

AudioSource Engine::loadFile(const std::string& path) {
    // A FIFO or a device would block the loading worker or never end: refuse it before opening.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        throw EngineError("not a regular file");
    }
    return _impl->load(path, true, [&path](unsigned rate, std::size_t whole) { return decodeFile(path, rate, whole); });
}

AudioSource Engine::loadMem(const std::string& name, const std::vector<std::uint8_t>& wavBytes) {
    return _impl->load(name, false, [&wavBytes](unsigned rate, std::size_t) { return decodeMemory(wavBytes.data(), wavBytes.size(), rate); });
}

void Engine::disposeSource(AudioSource source) {
    platform::threads::LockGuard lock(_impl->control);
    if (!_impl->running.load(std::memory_order_acquire)) {
        return; // everything was freed at deinit
    }
    _impl->settleLoss();
    auto it = _impl->sounds.find(source.id);
    if (it == _impl->sounds.end()) {
        return;
    }
    const std::uint64_t sequence = _impl->mixer->releaseSound(it->second.get());
    // A file loaded again after a change holds the key by now.
    if (auto key = _impl->byKey.find(it->second->key); key != _impl->byKey.end() && key->second == source.id) {
        _impl->byKey.erase(key);
    }
    _impl->graveyard.push_back(Impl::Grave{std::move(it->second), sequence});
    _impl->sounds.erase(it);
    _impl->collectGarbage();
}

void Engine::setWholeFileLimit(std::size_t bytes) {
    platform::threads::LockGuard lock(_impl->control);
    _impl->wholeBytes = bytes;
}

void Engine::setDefaultWholeFileLimit(std::size_t bytes) { defaultWholeBytes.store(bytes, std::memory_order_release); }

StreamStats Engine::streamStats() const {
    StreamStats stats;
    stats.underruns = _impl->mixer->underruns();
    stats.lowestFill = _impl->mixer->lowestFill();
    stats.readerCpu = _impl->reader.cpu();
    stats.framesDecoded = _impl->reader.framesDecoded();
    stats.primeWaits = _impl->primeWaits.load(std::memory_order_acquire);
    return stats;
}

std::chrono::microseconds Engine::getLength(AudioSource source) const {
    platform::threads::LockGuard lock(_impl->control);
    const Sound* sound = _impl->find(source);
    if (sound == nullptr || sound->originalRate == 0) {
        return std::chrono::microseconds(0);
    }
    const double us = static_cast<double>(sound->originalFrames) * 1e6 / static_cast<double>(sound->originalRate);
    return std::chrono::microseconds(std::llround(us));
}

VoiceHandle Engine::play(AudioSource source, double volume, double pan, bool paused) {
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireSound();
    _impl->collectGarbage();
    const Sound* sound = _impl->find(source);
    if (sound == nullptr) {
        throw EngineError("unknown audio source " + std::to_string(source.id));
    }
    std::shared_ptr<Feed> feed;
    if (sound->stream) {
        feed = std::make_shared<Feed>(*sound->stream);
    }
    const VoiceHandle handle = _impl->mixer->startVoice(sound, feed.get(), volume, pan, paused);
    if (handle == 0) {
        throw EngineError("no free voice (" + std::to_string(Mixer::kVoices) + " are playing)");
    }
    if (feed) {
        _impl->feeds.emplace(handle, feed);
        _impl->reader.add(std::move(feed));
    }
    return handle;
}

void Engine::reopenOutput() {
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireSound();
}

void Engine::stop(VoiceHandle handle) {
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireStarted();
    _impl->mixer->stopVoice(handle);
    _impl->collectGarbage();
}

void Engine::setPause(VoiceHandle handle, bool paused) {
    std::shared_ptr<Feed> waitFor;
    const std::int64_t askedNs = platform::steadyNowNs();
    std::int64_t deadlineNs = 0;
    {
        platform::threads::LockGuard lock(_impl->control);
        _impl->requireStarted();
        if (auto it = _impl->feeds.find(handle); it != _impl->feeds.end() && !paused &&
                                                 !_impl->backend->rendersOnDemand() && _impl->mixer->isPaused(handle)) {
            waitFor = it->second;
            // The voices of one start share one wait: a stalled disk holds the start up once, not
            // once per voice.
            if (askedNs - _impl->lastResumeNs > kJoinWindowNs) {
                _impl->startDeadlineNs = askedNs + std::chrono::nanoseconds(kPrimeWait).count();
            }
            deadlineNs = _impl->startDeadlineNs;
        }
    }
    // A device plays on: a streamed voice is resumed once its first frames are there, so that the
    // starting frame it gets is the one it really starts on. One whose frames do not come in time
    // is held back on the audio thread with its group, which publishes the frame it begins on.
    bool primed = true;
    if (waitFor) {
        bool waited = false;
        while (!(primed = waitFor->primed()) && platform::steadyNowNs() < deadlineNs) {
            waited = true;
            _impl->reader.wake(); // room may have come free in its ring
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (waited && !primed) {
            _impl->primeWaits.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireStarted();
    Mixer::ResumeRule rule = _impl->resumeRule();
    rule.askedNs = waitFor ? askedNs : rule.nowNs;
    rule.primed = primed;
    const Mixer::Resumed resumed = _impl->mixer->setPause(handle, paused, rule);
    if (!paused) {
        _impl->lastResumeNs = rule.nowNs;
    }
    if (resumed.publish && _impl->timeline) {
        _impl->awaitStart(std::nullopt);
        platform::TransportSync::instance().voicesResumed(_impl->timeline, *resumed.publish);
    } else if (resumed.awaiting && _impl->timeline) {
        _impl->awaitStart(Impl::AwaitedStart{*resumed.awaiting, _impl->timeline});
    }
    _impl->publishAwaitedStart();
}

void Engine::holdReader(bool hold) {
    platform::threads::UniqueLock lock(_impl->holdMutex);
    _impl->readerHeld = hold;
    _impl->holdChanged.notify_all();
    if (hold) {
        _impl->reader.wake();
        _impl->holdChanged.wait(lock, [this] { return _impl->readerWaiting || !_impl->running.load(); });
    }
}

void Engine::seek(VoiceHandle handle, std::chrono::microseconds position) {
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireStarted();
    const double exact = static_cast<double>(position.count()) * static_cast<double>(_impl->rate) / 1e6;
    const std::uint64_t frame = exact <= 0.0 ? 0 : static_cast<std::uint64_t>(std::llround(exact));
    if (Feed* feed = _impl->feedOf(handle); feed != nullptr && _impl->mixer->isValid(handle)) {
        const std::uint16_t epoch = feed->requestSeek(frame);
        _impl->reader.wake();
        _impl->mixer->seekStream(handle, frame, epoch);
        return;
    }
    _impl->mixer->seek(handle, frame);
}

void Engine::setVolume(VoiceHandle handle, double volume) {
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireStarted();
    _impl->mixer->setVolume(handle, volume);
}

void Engine::setPan(VoiceHandle handle, double pan) {
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireStarted();
    _impl->mixer->setPan(handle, pan);
}

void Engine::setLooping(VoiceHandle handle, bool looping) {
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireStarted();
    if (Feed* feed = _impl->feedOf(handle); feed != nullptr && _impl->mixer->isValid(handle)) {
        feed->setLooping(looping);
        _impl->reader.wake();
    }
    _impl->mixer->setLooping(handle, looping);
}

bool Engine::getIsValidVoiceHandle(VoiceHandle handle) const {
    platform::threads::LockGuard lock(_impl->control);
    _impl->requireStarted();
    return _impl->mixer->isValid(handle);
}

float Engine::takeVoicePeak(VoiceHandle handle) {
    platform::threads::LockGuard lock(_impl->control);
    if (!_impl->running.load(std::memory_order_acquire)) {
        return 0.0F;
    }
    return _impl->mixer->takeVoicePeak(handle);
}

float Engine::takeMasterPeak() {
    platform::threads::LockGuard lock(_impl->control);
    if (!_impl->running.load(std::memory_order_acquire)) {
        return 0.0F;
    }
    return _impl->mixer->takeMasterPeak();
}

std::uint64_t Engine::framesRendered() const { return _impl->mixer->framesRendered(); }

std::shared_ptr<const platform::FrameTimeline> Engine::outputTimeline() const {
    platform::threads::LockGuard lock(_impl->control);
    return _impl->timeline;
}

void Engine::renderNull(float* interleavedStereo, std::size_t frames) {
    renderNull(interleavedStereo, frames, platform::steadyNowNs());
}

void Engine::renderNull(float* interleavedStereo, std::size_t frames, std::int64_t momentNs) {
    if (!_impl->backend->rendersOnDemand()) {
        throw EngineError("only the null backend renders on demand");
    }
    if (!_impl->running.load(std::memory_order_acquire)) {
        std::fill(interleavedStereo, interleavedStereo + 2 * frames, 0.0F);
        return;
    }
    MORLAVEN_REALTIME_SCOPE();
    Impl::render(_impl.get(), interleavedStereo, frames, momentNs);
}

void Engine::setMessageSink(MessageSink sink) {
    platform::threads::LockGuard lock(_impl->sinkMutex);
    _impl->sink = std::move(sink);
}

void Engine::setLossHandler(LossHandler handler) {
    platform::threads::LockGuard lock(_impl->sinkMutex);
    _impl->lossHandler = std::move(handler);
}

} // namespace engine
