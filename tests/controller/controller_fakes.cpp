/*
 * Test doubles for the controller tests. Hold keeps waiting coroutine handles in order until
 * released. FakeServices logs each call as a text line in calls and answers from maps and flags
 * the test fills in. FakeClock runs timers on simulated time, and FakeDirectories and
 * FakeFileDialogs return preset answers or throw. Rig wires these into a MixerNotifier. The async
 * fakes log before awaiting their Hold, so a test can see an operation has begun while it is still
 * parked.
 */
#include "controller_fakes.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <gtest/gtest.h>

#include "base/number_text.h"
#include "base/plugin_registrant.h"
#include "test_support.h"

// The handle is popped before it resumes, because the resumed coroutine may run on and await a
// Hold again, pushing onto _waiters.
void Hold::releaseOne() {
    if (_waiters.empty()) {
        return;
    }
    auto h = _waiters.front();
    _waiters.pop_front();
    h.resume();
}

// The loop re-checks emptiness on every turn, so waiters added while earlier ones resume are
// released too.
void Hold::releaseAll() {
    on = false;
    while (!_waiters.empty()) {
        releaseOne();
    }
}

QStringList FakeServices::callsStartingWith(const QString& prefix) const {
    QStringList out;
    for (const QString& c : calls) {
        if (c.startsWith(prefix)) {
            out << c;
        }
    }
    return out;
}

QCoro::Task<std::optional<engine::AudioSource>> FakeServices::loadFile(QString path) {
    calls << QStringLiteral("loadFile ") + path;
    co_await holdLoad;
    const auto it = loadable.find(path);
    // A path missing from loadable loads as nullopt.
    if (it == loadable.end()) {
        co_return std::nullopt;
    }
    co_return it->second;
}

QCoro::Task<std::optional<engine::VoiceHandle>> FakeServices::play(engine::AudioSource source, bool paused,
                                                                   double vol, double pan) {
    calls << QStringLiteral("play %1 %2 vol=%3 pan=%4")
                 .arg(source.id)
                 .arg(paused ? QStringLiteral("paused") : QStringLiteral("running"))
                 .arg(numberQText(vol), numberQText(pan));
    co_await holdPlay;
    if (unplayable.count(source.id) != 0) {
        co_return std::nullopt;
    }
    // Handles are issued in sequence from nextHandle and entered in voiceVolume, which setVolume
    // and stopVoice then update.
    const engine::VoiceHandle h = nextHandle++;
    voiceVolume[h] = vol;
    co_return h;
}

QCoro::Task<void> FakeServices::stopVoice(engine::VoiceHandle handle) {
    calls << QStringLiteral("stopVoice %1").arg(handle);
    co_await holdStopVoice;
    voiceVolume.erase(handle);
}

void FakeServices::setPause(engine::VoiceHandle handle, bool paused) {
    calls << QStringLiteral("setPause %1 %2").arg(handle).arg(paused ? 1 : 0);
}

void FakeServices::seek(engine::VoiceHandle handle, Duration position) {
    calls << QStringLiteral("seek %1 %2").arg(handle).arg(position.count());
}

void FakeServices::setVolume(engine::VoiceHandle handle, double vol) {
    calls << QStringLiteral("setVolume %1 %2").arg(handle).arg(numberQText(vol));
    // Only live voices change: once stopVoice has erased a handle, setVolume on it is logged but
    // changes nothing.
    if (voiceVolume.count(handle) != 0) {
        voiceVolume[handle] = vol;
    }
}

void FakeServices::setPan(engine::VoiceHandle handle, double pan) {
    calls << QStringLiteral("setPan %1 %2").arg(handle).arg(numberQText(pan));
}

Duration FakeServices::getLength(engine::AudioSource source) {
    const auto it = lengths.find(source.id);
    return it == lengths.end() ? Duration{0} : it->second;
}

// Reading resets the stored peak to 0, so a second read with no new peak gives 0.
double FakeServices::takeVoicePeak(engine::VoiceHandle handle) {
    const auto it = voicePeaks.find(handle);
    if (it == voicePeaks.end()) {
        return 0.0;
    }
    const double peak = it->second;
    it->second = 0.0;
    return peak;
}

double FakeServices::takeMasterPeak() { return std::exchange(masterPeak, 0.0); }

void FakeServices::disposeAudio() {
    calls << QStringLiteral("disposeAudio");
    disposedAudio = true;
}

QCoro::Task<bool> FakeServices::startRecording(std::optional<platform::InputDevice> device, QString path) {
    calls << QStringLiteral("startRecording ") + path;
    co_await holdStartRecording;
    if (!startSucceeds) {
        co_return false;
    }
    // The remembered path is what stopRecording returns by default.
    startedDevice = device;
    startedPath = path;
    co_return true;
}

QCoro::Task<std::optional<QString>> FakeServices::stopRecording() {
    calls << QStringLiteral("stopRecording");
    co_await holdStopRecording;
    // Checked in order: throw, then no path, then the preset stopPath, then the started path,
    // which is cleared so a second stop gives nullopt.
    if (stopThrows) {
        throw std::runtime_error("capture gone");
    }
    if (stopGivesNoPath) {
        co_return std::nullopt;
    }
    co_return stopPath ? stopPath : std::exchange(startedPath, std::nullopt);
}

QCoro::Task<QList<platform::InputDevice>> FakeServices::listInputDevices() {
    if (listThrows) {
        throw std::runtime_error("capture gone");
    }
    co_return QList<platform::InputDevice>(inputs);
}

void FakeServices::startMetronome() {
    calls << QStringLiteral("metronome start");
    metronomeRunning = true;
}

void FakeServices::stopMetronome() {
    calls << QStringLiteral("metronome stop");
    metronomeRunning = false;
}

void FakeServices::disposeMetronome() {
    calls << QStringLiteral("disposeMetronome");
    metronomeRunning = false;
    disposedMetronome = true;
}

// Values are clamped; for example, 400 bpm is stored as 300, and 0 beats per bar as 1.
void FakeServices::setMetronomeBpm(int value) { bpm = std::clamp(value, 30, 300); }
void FakeServices::setMetronomeBeatsPerBar(int beats) { beatsPerBar = std::clamp(beats, 1, 16); }
void FakeServices::setMetronomeVolume(double value) { volume = std::clamp(value, 0.0, 1.0); }

// The handle a test or the controller holds; destroying it marks the shared flag false, so advance
// drops the entry without firing it, even though the entry outlives the handle.
class FakeClock::Timer final : public MixerTimer {
public:
    explicit Timer(std::shared_ptr<bool> alive) : _alive(std::move(alive)) {}
    ~Timer() override { *_alive = false; }

private:
    std::shared_ptr<bool> _alive;
};

std::unique_ptr<MixerTimer> FakeClock::startTimer(std::chrono::milliseconds interval, bool repeat,
                                                  std::function<void()> onFire) {
    auto alive = std::make_shared<bool>(true);
    _entries.push_back(std::make_shared<Entry>(
        Entry{_nowMs + interval.count(), static_cast<qint64>(interval.count()), repeat, std::move(onFire), alive}));
    return std::make_unique<Timer>(alive);
}

void FakeClock::advance(std::chrono::milliseconds by) {
    const qint64 target = _nowMs + by.count();
    for (;;) {
        // Drops cancelled timers and fired one-shots on every round, including ones cancelled by
        // the previous callback.
        std::erase_if(_entries, [](const auto& e) { return !*e->alive; });
        // On equal due times min_element takes the earlier entry in the vector, so the timer
        // started first fires first.
        auto next = std::min_element(_entries.begin(), _entries.end(),
                                     [](const auto& a, const auto& b) { return a->due < b->due; });
        if (next == _entries.end() || (*next)->due > target) {
            break;
        }
        // A shared copy, because the callback may start timers and reallocate _entries.
        std::shared_ptr<Entry> e = *next;
        // The clock jumps to the due time before the callback runs, so the callback sees its own
        // due time.
        time = time.addMSecs(e->due - _nowMs);
        _nowMs = e->due;
        if (e->repeat) {
            // Rescheduled before firing; the floor of 1 ms keeps a zero-interval repeating timer
            // from firing forever at one instant. For example, 100 ms started at 0 and
            // advance(250) fire at 100 and 200, then the clock rests at 250.
            e->due += std::max<qint64>(e->interval, 1);
        } else {
            *e->alive = false;
        }
        e->fire();
        // Work the controller posted to the event loop runs before the next timer.
        QCoreApplication::processEvents();
    }
    // After the last due timer, the clock moves the rest of the way to the target.
    time = time.addMSecs(target - _nowMs);
    _nowMs = target;
    QCoreApplication::processEvents();
}

// Intervals of live one-shot timers, in the order they were started.
std::vector<qint64> FakeClock::oneShotIntervals() const {
    std::vector<qint64> out;
    for (const auto& e : _entries) {
        if (*e->alive && !e->repeat) {
            out.push_back(e->interval);
        }
    }
    return out;
}

std::vector<qint64> FakeClock::repeatingIntervals() const {
    std::vector<qint64> out;
    for (const auto& e : _entries) {
        if (*e->alive && e->repeat) {
            out.push_back(e->interval);
        }
    }
    return out;
}

QCoro::Task<QString> FakeDirectories::applicationSupport() {
    if (fail) {
        throw std::runtime_error("no application support folder");
    }
    co_return QString(support); // a copy: co_return of a member would move from it
}

QCoro::Task<QString> FakeDirectories::documents() {
    if (fail) {
        throw std::runtime_error("no documents folder");
    }
    co_return QString(docs);
}

QCoro::Task<QString> FakeDirectories::temporary() { co_return QDir::tempPath(); }

QCoro::Task<std::optional<platform::PickedFile>> FakeFileDialogs::pickFile(platform::FileType,
                                                                         QStringList allowedExtensions) {
    // Stored before the failure check, so a test can inspect the extensions even when the dialog
    // throws.
    askedExtensions = allowedExtensions;
    if (fail) {
        throw std::runtime_error("dialog broke");
    }
    co_return std::optional<platform::PickedFile>(pick);
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::saveFile(QString, QString, platform::FileType, QStringList) {
    co_return std::nullopt;
}

// Only the documents folder is created; the support path is just named. The two app plugins are
// global and are reset in the destructor.
Rig::Rig() {
    root = makeTempDir(QStringLiteral("morlaven_controller_"));
    dirs->support = root + QStringLiteral("/Library/Application Support/morlaven");
    dirs->docs = root + QStringLiteral("/Documents");
    QDir().mkpath(dirs->docs);
    appPlugins().pathProvider = dirs;
    appPlugins().filePicker = dialogs;
    mixer = std::make_unique<MixerNotifier>(services, clock);
    // Captures the exit code instead of ending the process.
    mixer->setExitForTesting([this](int code) { exitCode = code; });
    // Every state the controller publishes carries the transport's flags.
    QObject::connect(mixer.get(), &MixerNotifier::stateChanged, [this](const MixerState& s) {
        const TransportFlags published{s.isPlaying, s.isRecording, s.isCountInActive};
        if (published != mixer->transport().flags()) {
            // The flags appear as 0/1 digits in the order playing, recording, count-in.
            flagMismatches << QStringLiteral("%1: published %2%3%4")
                                  .arg(QString::fromLatin1(transportStateName(mixer->transport().state())))
                                  .arg(int{published.isPlaying})
                                  .arg(int{published.isRecording})
                                  .arg(int{published.isCountInActive});
        }
    });
}

Rig::~Rig() {
    // Checked at teardown, so a mismatch from any published state fails the test that used this
    // Rig.
    EXPECT_EQ(flagMismatches, QStringList{});
    appPlugins().pathProvider.reset();
    appPlugins().filePicker.reset();
    QDir(root).removeRecursively();
}

const Track& Rig::track(int id) const {
    for (const Track& t : state().tracks) {
        if (t.id == id) {
            return t;
        }
    }
    // An unknown id throws instead of returning a reference.
    throw std::out_of_range("no such track");
}

// Registers the length so getLength reports it, and publishes through setState. An empty path
// defaults from the id, for example id 3 gives /music/track3.wav.
void Rig::giveAudio(int id, std::uint32_t sourceId, Duration length, const QString& path) {
    services->lengths[sourceId] = length;
    std::vector<Track> tracks = state().tracks;
    for (Track& t : tracks) {
        if (t.id == id) {
            Track::Changes c;
            c.source = engine::AudioSource{sourceId};
            c.audioFilePath = path.isEmpty() ? QStringLiteral("/music/track%1.wav").arg(id) : path;
            t = t.copyWith(c);
        }
    }
    MixerState::Changes c;
    c.tracks = tracks;
    mixer->setState(state().copyWith(c));
}

void Rig::setTracks(std::vector<Track> tracks) {
    MixerState::Changes c;
    c.tracks = std::move(tracks);
    mixer->setState(state().copyWith(c));
}

void Rig::setMaxDuration(Duration d) {
    MixerState::Changes c;
    c.maxDuration = d;
    mixer->setState(state().copyWith(c));
}

void Rig::finish(QCoro::Task<void>& task) {
    // Waits up to 2000 ms; a task still parked on a Hold fails with the message.
    ASSERT_TRUE(spinUntil([&] { return task.isReady(); }, 2000)) << "operation still waiting";
}

// Multiplies by 1e6 and truncates; for example, seconds(1.5) is Duration{1500000}.
Duration seconds(double s) { return Duration{static_cast<qint64>(s * 1e6)}; }
