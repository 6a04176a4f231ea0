/*
 * Exercises the mixer's project save, load, quit cleanup and export paths end to end through
 * MixerNotifier, with a fake file picker, a fake directory provider and FakeServices in place of
 * the audio engine. Each test gets a fresh temporary root holding a "docs" folder that the
 * directory fake reports; the fakes go into the global app plugins before the notifier is built
 * over a wall clock. Tests run each coroutine to completion with QCoro::waitFor, then check the
 * notifier's state, the files on disk, the zip entries and the captured output lines and log
 * records. The export subclass adds a shown widget as the dialogs' parent and finds their
 * AlertDialogs by object name.
 */
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "ui/alert_dialog.h"
#include "features/audio/audio_service.h"
#include "features/mixer/presentation/dialogs/project_dialogs.h"
#include "features/mixer/presentation/mixer_provider.h"
#include "features/project/project_archive.h"
#include "features/project/project_service.h"
#include "base/plugin_registrant.h"
#include "engine/sound.h"
#include "project_fixtures.h"
#include "test_support.h"

namespace {

// Loads take a moment, like the real decoder; a file whose bytes are "bad" does not load.
class FakeServices final : public MixerServices {
public:
    // In fake mode every call counts itself in flight across a 20 ms sleep, so loads that are
    // awaited together overlap and maxInFlight records the peak: three tracks loaded at once reach
    // 3, while loads awaited one by one would stay at 1. After the sleep it records the path and
    // reads the bytes. A missing file or the content "bad" yields nullopt; otherwise it hands out
    // the next source id and stores a length of bytes times 1000, so a bigger file gives a longer
    // track.
    QCoro::Task<std::optional<engine::AudioSource>> loadFile(QString path) override {
        // Forwarded loads skip inFlight and lengths, so getLength reports a value-initialized
        // Duration for the sources they return.
        if (realLoads) {
            loaded << path;
            auto loading = AudioService::instance().loadFile(path);
            co_return co_await loading;
        }
        // The counter rises before the suspension and falls after it, so only calls suspended at
        // the same time are counted together.
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        --inFlight;
        // The path is recorded before the success check, so a failed load is still listed and an
        // empty list proves no load was attempted.
        loaded << path;
        const QByteArray bytes = readFile(path);
        // A test can make a load fail without any decoder by writing exactly the three bytes
        // "bad".
        if (!QFileInfo(path).isFile() || bytes == "bad") {
            co_return std::nullopt;
        }
        // Ids start at 1 and advance only on success, so a failed load uses up no id.
        const engine::AudioSource source{nextSource++};
        // A 10,000-byte file gives Duration(10,000,000); the round-trip test checks maxDuration
        // against this product for its longest file.
        lengths[source.id] = Duration(bytes.size() * 1000);
        co_return source;
    }
    // This fake never yields a voice, so no track gets a handle from playback here.
    QCoro::Task<std::optional<engine::VoiceHandle>> play(engine::AudioSource, bool, double, double) override {
        co_return std::nullopt;
    }
    // Handles are appended in call order, so a test can assert exactly which voices were stopped
    // and how often.
    QCoro::Task<void> stopVoice(engine::VoiceHandle handle) override {
        stoppedVoices.push_back(handle);
        co_return;
    }
    void setPause(engine::VoiceHandle, bool) override {}
    void seek(engine::VoiceHandle, Duration) override {}
    void setVolume(engine::VoiceHandle, double) override {}
    void setPan(engine::VoiceHandle, double) override {}
    // operator[] on the map value-initializes the length of an id it has never seen.
    Duration getLength(engine::AudioSource source) override { return lengths[source.id]; }
    double takeVoicePeak(engine::VoiceHandle) override { return 0.0; }
    double takeMasterPeak() override { return 0.0; }
    void disposeAudio() override {}
    // Recording always fails and stops with no file, so no test here produces a recorded take.
    QCoro::Task<bool> startRecording(std::optional<platform::InputDevice>, QString) override { co_return false; }
    QCoro::Task<std::optional<QString>> stopRecording() override { co_return std::nullopt; }
    std::shared_ptr<platform::AmplitudeStream> amplitudeStream() override {
        return std::make_shared<platform::AmplitudeStream>();
    }
    QCoro::Task<QList<platform::InputDevice>> listInputDevices() override { co_return QList<platform::InputDevice>{}; }
    // The metronome calls only store their values, so a test can read back what the notifier set,
    // such as the tempo after a load.
    void startMetronome() override { metronomeRunning = true; }
    void stopMetronome() override { metronomeRunning = false; }
    void disposeMetronome() override {}
    bool isMetronomeRunning() const override { return metronomeRunning; }
    void setMetronomeVisualOnly(bool v) override { visualOnly = v; }
    bool metronomeVisualOnly() const override { return visualOnly; }
    void setMetronomeBpm(int bpm) override { metronomeBpm_ = bpm; }
    int metronomeBpm() const override { return metronomeBpm_; }
    void setMetronomeBeatsPerBar(int) override {}
    void setMetronomeVolume(double) override {}

    // Loads go to the real audio service (its engine on the null backend).
    bool realLoads = false;
    // The number of fake loads suspended right now, and the highest that number has reached.
    int inFlight = 0;
    int maxInFlight = 0;
    // Every path handed to loadFile, in the order the loads passed their delay.
    QStringList loaded;
    // The id the next successful fake load returns.
    std::uint32_t nextSource = 1;
    // Lengths of the fake sources, keyed by source id.
    std::map<std::uint32_t, Duration> lengths;
    // Voice handles passed to stopVoice, in call order.
    std::vector<engine::VoiceHandle> stoppedVoices;
    bool metronomeRunning = false;
    bool visualOnly = false;
    // Starts at 120 until the notifier sets a tempo.
    int metronomeBpm_ = 120;
};

// Gives the notifier wall-clock time and QTimer-backed timers, so timed behaviour fires from the
// Qt event loop that QCoro::waitFor keeps running.
class RealClock final : public MixerClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // A repeating request becomes a non-single-shot QTimer. The callback is connected before the
    // timer starts, so the first timeout cannot be missed, and because the returned object owns
    // the QTimer, destroying it stops any further callbacks.
    std::unique_ptr<MixerTimer> startTimer(std::chrono::milliseconds interval, bool repeat,
                                           std::function<void()> onFire) override {
        auto timer = std::make_unique<Timer>();
        timer->timer.setSingleShot(!repeat);
        QObject::connect(&timer->timer, &QTimer::timeout, std::move(onFire));
        timer->timer.start(interval);
        return timer;
    }

private:
    // Holds the QTimer by value, so the unique_ptr handed to the caller sets the timer's lifetime.
    struct Timer final : MixerTimer {
        QTimer timer;
    };
};

class MixerProjectTest : public ::testing::Test {
protected:
    // The documents folder is created before the directory fake reports it, and both plugins are
    // installed before the notifier is created, so every save, load and cleanup in a test reaches
    // the fakes.
    void SetUp() override {
        // Each test gets a fresh root, so files from one test never reach another.
        root = makeTempDir(QStringLiteral("morlaven_mixer_project_"));
        documents = root + QStringLiteral("/docs");
        QDir().mkpath(documents);
        dialogs = std::make_shared<FakeDialogs>();
        appPlugins().filePicker = dialogs;
        // Loads unpack their audio into working folders directly under this folder, which the
        // round-trip test checks through the parent of a track's folder.
        appPlugins().pathProvider = std::make_shared<FakeDirectories>(documents);
        services = std::make_shared<FakeServices>();
        notifier = std::make_unique<MixerNotifier>(services, std::make_shared<RealClock>());
    }
    // The notifier goes first, while the plugins it may use are still installed; the global
    // plugins are then cleared so no fake outlives the test, and the root is removed last.
    void TearDown() override {
        notifier.reset();
        appPlugins().filePicker.reset();
        appPlugins().pathProvider.reset();
        QDir(root).removeRecursively();
    }

    // A project file with exactly this JSON (and these audio entries).
    QString projectWith(const QByteArray& json, std::vector<ZipItem> audio = {}) {
        // The counter gives each call a new name (p1.mvx, p2.mvx, …), so a loop that builds many
        // projects never overwrites an earlier file.
        const QString path = root + QStringLiteral("/p%1.mvx").arg(++files);
        // project.json always becomes the archive's first entry, ahead of any audio passed in.
        audio.insert(audio.begin(), {QStringLiteral("project.json"), json});
        writeZip(path, audio);
        return path;
    }
    // Sets what the fake picker returns on the next pick; the display name is the path's last
    // part, so ".../p3.mvx" gives "p3.mvx".
    void pick(const QString& path) { dialogs->pickAnswer = platform::PickedFile{path, QFileInfo(path).fileName()}; }

    QString root;
    QString documents;
    int files = 0;
    std::shared_ptr<FakeDialogs> dialogs;
    std::shared_ptr<FakeServices> services;
    std::unique_ptr<MixerNotifier> notifier;
};

// ---- saving -------------------------------------------------------------------------------

TEST_F(MixerProjectTest, SaveAsksWithTitleNameAndFilterAndAppendsTheExtensionCaseSensitively) {
    // Only an exact lowercase ".mvx" suffix counts: "song.mvx" stays as it is, while "song.MVX"
    // and "song.mvx.bak" get ".mvx" appended.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/song"), QStringLiteral("/song.mvx")},
        {QStringLiteral("/song.mvx"), QStringLiteral("/song.mvx")},
        {QStringLiteral("/song.MVX"), QStringLiteral("/song.MVX.mvx")},
        {QStringLiteral("/song.mvx.bak"), QStringLiteral("/song.mvx.bak.mvx")},
    };
    for (const auto& [answer, expected] : cases) {
        dialogs->saveAnswer = root + answer;
        QCoro::waitFor(notifier->saveProject());
        EXPECT_TRUE(QFileInfo(root + expected).isFile()) << answer.toStdString();
    }
    // Each of the four saves asks the dialog exactly once; the first call's arguments are checked
    // as the typical request.
    ASSERT_EQ(dialogs->saveCalls.size(), 4u);
    EXPECT_EQ(dialogs->saveCalls[0].title, QStringLiteral("Save Project"));
    EXPECT_EQ(dialogs->saveCalls[0].proposedName, QStringLiteral("project.mvx"));
    EXPECT_EQ(dialogs->saveCalls[0].type, platform::FileType::custom);
    EXPECT_EQ(dialogs->saveCalls[0].extensions, QStringList{QStringLiteral("mvx")});
}

TEST_F(MixerProjectTest, SaveCancelledWritesNothingAndDialogErrorsArePrinted) {
    // Output is captured from here, so both saves below are covered.
    CapturedOutput out;
    // No save answer is set yet, so the dialog acts as cancelled and nothing may be written or
    // printed.
    QCoro::waitFor(notifier->saveProject());
    EXPECT_EQ(QDir(root).entryList(QDir::Files), QStringList{});
    EXPECT_TRUE(out.lines.isEmpty());
    // From here the fake dialog fails with this text, which the save must print with its "Save
    // Error: " prefix.
    dialogs->failWith = QStringLiteral("dialog broke");
    QCoro::waitFor(notifier->saveProject());
    EXPECT_EQ(out.lines, QStringList{QStringLiteral("Save Error: dialog broke")});
}

// ---- loading ------------------------------------------------------------------------------

TEST_F(MixerProjectTest, RoundTripRestoresTracksLoadsAudioAtOnceAndSetsUpTheTransport) {
    // Two real WAVs of different lengths; long.wav is the biggest, so the loaded maxDuration must
    // come from it.
    writeFile(root + QStringLiteral("/in/take.wav"), wavTone(0.05));
    writeFile(root + QStringLiteral("/in/long.wav"), wavTone(0.2));
    MixerState saved = MixerState::initial();
    saved.bpm = 87;
    saved.tracks.resize(3);
    // Track 0 carries volume 0.5, pan -0.25, mute and a record-arm flag, all checked after the
    // load below.
    saved.tracks[0] = makeTrack(0, QStringLiteral("Rec: 5:7"), root + QStringLiteral("/in/take.wav"), 0.5, -0.25, true);
    saved.tracks[0].isRecArmed = true;
    // gone.wav is never written, so the save must still succeed and the load must keep the name
    // without a source.
    saved.tracks[1] = makeTrack(4, QStringLiteral("Bass"), root + QStringLiteral("/in/gone.wav"), 1.0, 0.0, false, true);
    saved.tracks[2] = makeTrack(9, QStringLiteral("Long"), root + QStringLiteral("/in/long.wav"));
    notifier->setState(saved);
    dialogs->saveAnswer = root + QStringLiteral("/song");
    QCoro::waitFor(notifier->saveProject());

    // The state is reset before loading, so every restored value must come from the file rather
    // than be left over.
    notifier->setState(MixerState::initial());
    pick(root + QStringLiteral("/song.mvx"));
    // Capturing starts after the save, so only the load's output is checked to be empty.
    CapturedOutput out;
    QCoro::waitFor(notifier->loadProject());

    const MixerState& s = notifier->state();
    ASSERT_EQ(s.tracks.size(), 3u);
    // A loaded track's audio lies in a working folder whose parent is the documents folder.
    const QString folder = QFileInfo(*s.tracks[0].audioFilePath).path();
    EXPECT_EQ(QFileInfo(folder).path(), documents);
    EXPECT_EQ(s.tracks[0].name, QStringLiteral("Rec: 5:7"));
    // Record-arm is saved as set but comes back cleared.
    EXPECT_FALSE(s.tracks[0].isRecArmed);
    EXPECT_EQ(s.tracks[0].volume, 0.5);
    EXPECT_EQ(s.tracks[0].pan, -0.25);
    EXPECT_TRUE(s.tracks[0].isMuted);
    EXPECT_TRUE(s.tracks[0].source.has_value());
    EXPECT_EQ(s.tracks[1].id, 4);
    EXPECT_TRUE(s.tracks[1].isSoloed);
    // The missing file keeps its name, resolved inside the working folder, while the track has no
    // source.
    EXPECT_EQ(s.tracks[1].audioFilePath, folder + QStringLiteral("/gone.wav")) << "the missing file is still named";
    EXPECT_FALSE(s.tracks[1].source.has_value());
    EXPECT_EQ(s.tracks[2].id, 9);
    EXPECT_EQ(readFile(*s.tracks[2].audioFilePath), readFile(root + QStringLiteral("/in/long.wav")));
    EXPECT_EQ(s.bpm, 87);
    // gone.wav counts as well: the fake sleeps before it checks that the file exists, so all three
    // calls overlap.
    EXPECT_EQ(services->maxInFlight, 3) << "the loads run at the same time";
    // Mended: the metronome follows the file's tempo and the slider has a length at once.
    EXPECT_EQ(services->metronomeBpm(), 87);
    // With the fake's bytes-times-1000 lengths, the longest file, long.wav, sets maxDuration right
    // after the load.
    EXPECT_EQ(s.maxDuration, Duration(readFile(root + QStringLiteral("/in/long.wav")).size() * 1000));
    EXPECT_TRUE(out.lines.isEmpty()) << out.lines.join(QLatin1Char('\n')).toStdString();

    // Saved again, the audio comes from the working folder under the same names.
    dialogs->saveAnswer = root + QStringLiteral("/again.mvx");
    // Saving the loaded project reads the audio from the working folder: only the two existing
    // files get entries, after project.json, so the archive has three.
    QCoro::waitFor(notifier->saveProject());
    const auto entries = readZip(root + QStringLiteral("/again.mvx"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].first, QStringLiteral("take.wav"));
    EXPECT_EQ(entries[2], std::make_pair(QStringLiteral("long.wav"), readFile(root + QStringLiteral("/in/long.wav"))));
}

TEST_F(MixerProjectTest, TracksWhoseFilesShareANameEachGetTheirOwnAudioBack) {
    // Two tracks' files share a name; a third's is the name the second would get beside it.
    const QStringList originals{root + QStringLiteral("/songA/take.wav"), root + QStringLiteral("/songB/take.wav"),
                                root + QStringLiteral("/songC/take (2).wav")};
    MixerState saved = MixerState::initial();
    saved.tracks.resize(3);
    for (int i = 0; i < 3; ++i) {
        // The last argument differs per track (220, 440, 660), so the three files' contents differ
        // and any mix-up would show in the sample comparison below.
        writeFile(originals[i], wavTone(0.05, 1, 44100, 220.0 * (i + 1)));
        saved.tracks[static_cast<std::size_t>(i)] = makeTrack(i, QStringLiteral("T%1").arg(i), originals[i]);
    }
    notifier->setState(saved);
    dialogs->saveAnswer = root + QStringLiteral("/song.mvx");
    QCoro::waitFor(notifier->saveProject());
    // The file is as it always was: one entry per track file, under its base name, in track order.
    const auto entries = readZip(root + QStringLiteral("/song.mvx"));
    // project.json plus one entry for each of the three tracks, with the first two under the same
    // name "take.wav".
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].first, QStringLiteral("take.wav"));
    EXPECT_EQ(entries[2].first, QStringLiteral("take.wav"));
    EXPECT_EQ(entries[3].first, QStringLiteral("take (2).wav"));

    notifier->setState(MixerState::initial());
    pick(root + QStringLiteral("/song.mvx"));
    // The loader must keep the two "take.wav" entries apart and also not let the second one take
    // the third track's "take (2).wav".
    QCoro::waitFor(notifier->loadProject());
    const MixerState& s = notifier->state();
    ASSERT_EQ(s.tracks.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Track& t = s.tracks[static_cast<std::size_t>(i)];
        ASSERT_TRUE(t.audioFilePath.has_value());
        EXPECT_TRUE(t.source.has_value());
        // Comparing decoded samples rather than names proves each track got its own audio back
        // despite the shared names.
        const engine::Sound loaded = engine::decodeFile(QFile::encodeName(*t.audioFilePath).toStdString(), 44100, 1 << 24);
        const engine::Sound original = engine::decodeFile(QFile::encodeName(originals[i]).toStdString(), 44100, 1 << 24);
        ASSERT_FALSE(original.samples.empty());
        EXPECT_EQ(loaded.samples, original.samples);
    }
    // The third track keeps its own name, so the second "take.wav" must have been placed under
    // some other name.
    EXPECT_EQ(QFileInfo(*s.tracks[2].audioFilePath).fileName(), QStringLiteral("take (2).wav"));

    // Saved again, the archive holds the same audio under names of its own.
    dialogs->saveAnswer = root + QStringLiteral("/again.mvx");
    QCoro::waitFor(notifier->saveProject());
    const auto again = readZip(root + QStringLiteral("/again.mvx"));
    ASSERT_EQ(again.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        // Entry i+1 of the re-saved archive holds track i's original bytes, so order and content
        // survive whatever names the working folder used.
        EXPECT_EQ(again[static_cast<std::size_t>(i) + 1].second, readFile(originals[i])) << i;
    }
}

TEST_F(MixerProjectTest, LoadingStopsPlaybackFirstAndKeepsTheOtherSettings) {
    MixerState playing = MixerState::initial();
    // The initial state has at least three tracks; a handle on the third lets the test see that
    // the load stops that voice.
    playing.tracks[2].handle = 42;
    playing.tracks[2].source = engine::AudioSource{7};
    playing.isPlaying = true;
    playing.masterVolume = 0.4;
    playing.beatsPerBar = 3;
    playing.countInBeats = 2;
    playing.metronomeMode = MetronomeMode::visual;
    notifier->setState(playing);
    // The file's volume is the integer 1, which must still be read as the double 1.0.
    pick(projectWith(R"({"bpm":140,"tracks":[{"id":0,"name":"Only","volume":1,"pan":0,"isMuted":false,"isSoloed":false,"audioFilePath":null}]})"));

    QCoro::waitFor(notifier->loadProject());

    const MixerState& s = notifier->state();
    // Exactly one stop call, for the one voice that had a handle, happens as part of the load.
    EXPECT_EQ(services->stoppedVoices, std::vector<engine::VoiceHandle>{42});
    EXPECT_FALSE(s.isPlaying);
    EXPECT_FALSE(s.isRecording);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].volume, 1.0) << "an integer volume reads as a double";
    EXPECT_FALSE(s.tracks[0].handle.has_value());
    EXPECT_EQ(s.bpm, 140);
    // Mixer-wide settings the file does not hold, such as master volume, bar length, count-in and
    // metronome mode, are kept from before the load.
    EXPECT_EQ(s.masterVolume, 0.4);
    EXPECT_EQ(s.beatsPerBar, 3);
    EXPECT_EQ(s.countInBeats, 2);
    EXPECT_EQ(s.metronomeMode, MetronomeMode::visual);
    // The only track has no audio, so the longest duration is zero.
    EXPECT_EQ(s.maxDuration, Duration(0));
}

TEST_F(MixerProjectTest, BadValuesFailTheLoadAndLeaveTheStateAsItWas) {
    // A valid track; each case below breaks exactly one thing about it or about the surrounding
    // object.
    const char* track = R"({"id":0,"name":"A","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":null})";
    auto with = [&](const QString& bpm, const QString& tracks) {
        return QStringLiteral("{\"bpm\":%1,\"tracks\":%2}").arg(bpm, tracks).toUtf8();
    };
    const QString one = QStringLiteral("[") + QLatin1String(track) + QLatin1Char(']');
    // Replaces one substring of the valid track, and an empty replacement deletes it: removing
    // `"volume":1.0,` leaves a track with no volume.
    auto trackWith = [&](const char* from, const char* to) {
        return QStringLiteral("[") + QString::fromLatin1(track).replace(QLatin1String(from), QLatin1String(to)) +
               QLatin1Char(']');
    };
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"id written as 1.0", with(QStringLiteral("120"), trackWith("\"id\":0", "\"id\":1.0"))},
        {"id out of range", with(QStringLiteral("120"), trackWith("\"id\":0", "\"id\":4294967296"))},
        {"bpm as a double", with(QStringLiteral("120.5"), one)},
        {"bpm missing", QByteArray("{\"tracks\":") + one.toUtf8() + "}"},
        {"tracks missing", QByteArray("{\"bpm\":120}")},
        {"tracks not a list", with(QStringLiteral("120"), QStringLiteral("{}"))},
        {"track not an object", with(QStringLiteral("120"), QStringLiteral("[3]"))},
        {"name not a string", with(QStringLiteral("120"), trackWith("\"name\":\"A\"", "\"name\":5"))},
        {"volume missing", with(QStringLiteral("120"), trackWith("\"volume\":1.0,", ""))},
        {"pan not a number", with(QStringLiteral("120"), trackWith("\"pan\":0.0", "\"pan\":\"left\""))},
        {"isMuted not a boolean", with(QStringLiteral("120"), trackWith("\"isMuted\":false", "\"isMuted\":0"))},
        {"isSoloed missing", with(QStringLiteral("120"), trackWith(",\"isSoloed\":false", ""))},
        {"audio path not a string", with(QStringLiteral("120"), trackWith("\"audioFilePath\":null", "\"audioFilePath\":7"))},
    };
    // Every case must fail, so the state never changes and one snapshot serves for all of them.
    const MixerState before = notifier->state();
    for (const auto& [what, json] : cases) {
        pick(projectWith(json));
        CapturedOutput out;
        QCoro::waitFor(notifier->loadProject());
        // Each bad file gives exactly one console line, starting with "Load Error: ".
        ASSERT_EQ(out.lines.size(), 1) << what;
        EXPECT_TRUE(out.lines[0].startsWith(QStringLiteral("Load Error: "))) << what << ": " << out.lines[0].toStdString();
        EXPECT_EQ(notifier->state(), before) << what;
    }
}

TEST_F(MixerProjectTest, AFileWithThreeTracksGivesExactlyThoseTracks) {
    QByteArray json = R"({"bpm":100,"tracks":[)";
    // Ids in a non-sorted order, so the check shows tracks keep file order and their own ids.
    for (int id : {5, 2, 11}) {
        json += QStringLiteral(R"({"id":%1,"name":"T%1","volume":0.5,"pan":0,"isMuted":false,"isSoloed":false,"audioFilePath":null},)")
                    .arg(id)
                    .toUtf8();
    }
    // Drops the comma left after the last track before the list is closed.
    json.chop(1);
    json += "]}";
    pick(projectWith(json));
    QCoro::waitFor(notifier->loadProject());
    const MixerState& s = notifier->state();
    ASSERT_EQ(s.tracks.size(), 3u);
    EXPECT_EQ(s.tracks[0].id, 5);
    EXPECT_EQ(s.tracks[1].name, QStringLiteral("T2"));
    EXPECT_EQ(s.tracks[2].id, 11);
}

// Both a relative path that climbs out of the working folder and an absolute path elsewhere are
// dropped with one console line each, in track order, and no load is even attempted.
TEST_F(MixerProjectTest, AudioPathsThatLeaveTheWorkingFolderAreIgnored) {
    const QString outside = root + QStringLiteral("/outside.wav");
    writeFile(outside, wavTone(0.01));
    pick(projectWith(QStringLiteral(R"({"bpm":120,"tracks":[)"
                                    R"({"id":0,"name":"A","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":"../../outside.wav"},)"
                                    R"({"id":1,"name":"B","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":"%1"}]})")
                         .arg(outside)
                         .toUtf8()));
    CapturedOutput out;
    QCoro::waitFor(notifier->loadProject());
    const MixerState& s = notifier->state();
    ASSERT_EQ(s.tracks.size(), 2u);
    EXPECT_FALSE(s.tracks[0].audioFilePath.has_value());
    EXPECT_FALSE(s.tracks[1].audioFilePath.has_value());
    EXPECT_TRUE(services->loaded.isEmpty());
    EXPECT_EQ(out.lines, (QStringList{QStringLiteral("Ignored audio path outside the project folder: ../../outside.wav"),
                                      QStringLiteral("Ignored audio path outside the project folder: ") + outside}));
}

// An empty path is treated like null: the track stays, with no audio, no load and no output.
TEST_F(MixerProjectTest, AnEmptyAudioPathIsATrackWithoutAudioSilently) {
    pick(projectWith(QByteArrayLiteral(R"({"bpm":120,"tracks":[)"
                                       R"({"id":0,"name":"A","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":""},)"
                                       R"({"id":1,"name":"B","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":null}]})")));
    CapturedOutput out;
    QCoro::waitFor(notifier->loadProject());
    const MixerState& s = notifier->state();
    ASSERT_EQ(s.tracks.size(), 2u);
    EXPECT_EQ(s.tracks[0].name, QStringLiteral("A"));
    EXPECT_FALSE(s.tracks[0].audioFilePath.has_value());
    EXPECT_FALSE(s.tracks[1].audioFilePath.has_value());
    EXPECT_TRUE(services->loaded.isEmpty());
    EXPECT_EQ(out.lines, QStringList{});
}

TEST_F(MixerProjectTest, TheQuitRemovesWhatThisRunUnpackedAndItsFoldersButNoOtherRuns) {
    const QByteArray track =
        R"({"id":0,"name":"A","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":"%1"})";
    const auto projectOf = [&](const QString& name, std::vector<ZipItem> audio) {
        return projectWith(QStringLiteral(R"({"bpm":120,"tracks":[%1]})")
                               .arg(QString::fromUtf8(track).arg(name))
                               .toUtf8(),
                           std::move(audio));
    };
    // A folder standing for another run's files, which this run's cleanup must not touch.
    const QString otherRun = documents + QStringLiteral("/session_1600000000000");
    writeFile(otherRun + QStringLiteral("/old.wav"), wavTone(0.01));
    // b.wav is unpacked although no track refers to it, so cleanup must cover every file the load
    // unpacked, not only the ones in use.
    pick(projectOf(QStringLiteral("a.wav"), {{QStringLiteral("a.wav"), wavTone(0.01)},
                                             {QStringLiteral("b.wav"), wavTone(0.01)}}));
    QCoro::waitFor(notifier->loadProject());
    const QString first = QFileInfo(*notifier->state().tracks[0].audioFilePath).path();
    // A second load leaves nothing on the first folder's files.
    pick(projectOf(QStringLiteral("c.wav"), {{QStringLiteral("c.wav"), wavTone(0.01)}}));
    QCoro::waitFor(notifier->loadProject());
    const QString held = *notifier->state().tracks[0].audioFilePath;
    const QString second = QFileInfo(held).path();
    ASSERT_NE(first, second);
    ASSERT_TRUE(QFileInfo(first + QStringLiteral("/b.wav")).isFile());

    std::optional<int> exitCode;
    // The exit call is replaced, so the cleanup can run to the end and report its code without
    // ending the test process.
    notifier->setExitForTesting([&](int code) { exitCode = code; });
    CapturedOutput out;
    QCoro::waitFor(notifier->cleanupAndExit());
    EXPECT_EQ(exitCode, 0);
    // The later load's file is reported before the earlier load's files, with one line per deleted
    // file between the opening and closing messages.
    EXPECT_EQ(out.lines, (QStringList{QStringLiteral("Cleaning up and exiting..."),
                                      QStringLiteral("Deleted file: ") + held,
                                      QStringLiteral("Deleted file: ") + first + QStringLiteral("/a.wav"),
                                      QStringLiteral("Deleted file: ") + first + QStringLiteral("/b.wav"),
                                      QStringLiteral("Cleanup finished. Exiting.")}))
        << out.lines.join(QLatin1Char('\n')).toStdString();
    // Both working folders are removed once their own files are gone.
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(QFileInfo(otherRun + QStringLiteral("/old.wav")).isFile());
}

TEST_F(MixerProjectTest, TheQuitKeepsAWorkingFolderThatHoldsSomethingElse) {
    pick(projectWith(R"({"bpm":120,"tracks":[{"id":0,"name":"A","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":"a.wav"}]})",
                     {{QStringLiteral("a.wav"), wavTone(0.01)}}));
    QCoro::waitFor(notifier->loadProject());
    const QString folder = QFileInfo(*notifier->state().tracks[0].audioFilePath).path();
    // A file this run did not unpack, placed in the working folder before the quit.
    writeFile(folder + QStringLiteral("/added later.txt"), "mine");
    notifier->setExitForTesting([](int) {});
    QCoro::waitFor(notifier->cleanupAndExit());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/a.wav")));
    // The unpacked file goes, while the added file, and so its folder, stays.
    EXPECT_EQ(readFile(folder + QStringLiteral("/added later.txt")), QByteArray("mine"));
}

TEST_F(MixerProjectTest, TheQuitNeverDeletesThroughAFolderSwappedForALink) {
    const QByteArray json =
        R"({"bpm":120,"tracks":[{"id":0,"name":"A","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":"sub/a.wav"}]})";
    const std::vector<ZipItem> audio = {{QStringLiteral("sub/a.wav"), wavTone(0.01)}, {QStringLiteral("b.wav"), wavTone(0.01)}};
    const auto load = [&] {
        pick(projectWith(json, audio));
        QCoro::waitFor(notifier->loadProject());
        // The working folder is two levels above the track's file, since its path ends in
        // "sub/a.wav".
        return QFileInfo(QFileInfo(*notifier->state().tracks[0].audioFilePath).path()).path();
    };
    // The user's folders, holding files of the same names.
    const QString band = root + QStringLiteral("/Music/band");
    const QString live = root + QStringLiteral("/Music/live");
    writeFile(band + QStringLiteral("/b.wav"), "mine");
    writeFile(band + QStringLiteral("/sub/a.wav"), "mine");
    writeFile(live + QStringLiteral("/a.wav"), "mine too");
    // One working folder becomes a link to the band folder; in another, only "sub" becomes a link.
    const QString first = load();
    // The real working folder is moved away and a link to the user's folder put at its path, so a
    // delete that trusted the path would reach band/b.wav.
    ASSERT_TRUE(QDir().rename(first, root + QStringLiteral("/first.moved")));
    ASSERT_TRUE(QFile::link(band, first));
    const QString second = load();
    ASSERT_NE(first, second);
    // In the second working folder only "sub" is swapped, so sub/a.wav would resolve to live/a.wav
    // while b.wav beside it stays real.
    ASSERT_TRUE(QDir().rename(second + QStringLiteral("/sub"), root + QStringLiteral("/sub.moved")));
    ASSERT_TRUE(QFile::link(live, second + QStringLiteral("/sub")));

    notifier->setExitForTesting([](int) {});
    CapturedOutput out;
    QCoro::waitFor(notifier->cleanupAndExit());
    EXPECT_EQ(readFile(band + QStringLiteral("/b.wav")), QByteArray("mine"));
    EXPECT_EQ(readFile(band + QStringLiteral("/sub/a.wav")), QByteArray("mine"));
    EXPECT_EQ(readFile(live + QStringLiteral("/a.wav")), QByteArray("mine too"));
    // The links themselves are left in place rather than deleted or followed.
    EXPECT_TRUE(QFileInfo(first).isSymLink());
    EXPECT_TRUE(QFileInfo(second + QStringLiteral("/sub")).isSymLink());
    // What still lies where this run put it goes as before.
    EXPECT_FALSE(QFileInfo::exists(second + QStringLiteral("/b.wav")));
    EXPECT_TRUE(out.lines.contains(QStringLiteral("Deleted file: ") + second + QStringLiteral("/b.wav")));
}

TEST_F(MixerProjectTest, CancelledOrFailedLoadsChangeNothing) {
    const MixerState before = notifier->state();
    CapturedOutput out;
    QCoro::waitFor(notifier->loadProject()); // cancelled
    // A cancelled load still asks the picker once, for the project extension only.
    ASSERT_EQ(dialogs->pickCalls.size(), 1u);
    EXPECT_EQ(dialogs->pickCalls[0].type, platform::FileType::custom);
    EXPECT_EQ(dialogs->pickCalls[0].extensions, QStringList{QStringLiteral("mvx")});
    pick(root + QStringLiteral("/missing.mvx")); // the service logs and gives nothing
    QCoro::waitFor(notifier->loadProject());
    EXPECT_EQ(out.lines, QStringList{});
    dialogs->failWith = QStringLiteral("picker broke");
    QCoro::waitFor(notifier->loadProject());
    // A failing picker prints one "Load Error: " line, and none of the three loads changed the
    // state.
    EXPECT_EQ(out.lines, QStringList{QStringLiteral("Load Error: picker broke")});
    EXPECT_EQ(notifier->state(), before);
}

// ---- hostile files ----------------------------------------------------------------------

QStringList leftIn(const QString& folder) {
    // Hidden entries count too and "." and ".." are left out, so any leftover at all, even a dot
    // file, makes the list non-empty.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Runs `body` with the process's file size limited, as a full disk would stop a write.
template <typename Body>
void withFileSizeLimit(rlim_t bytes, Body body) {
    // SIGXFSZ is ignored while the limit holds, so a write past it fails with "File too large"
    // instead of killing the process. Only the soft limit is lowered, so it can be raised back
    // afterwards; both the limit and the old handler are restored after the body.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
    body();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
}

struct HostileProject {
    // A label for the case, shown by SCOPED_TRACE on failure.
    const char* what;
    std::function<QString(const QString& root)> make; // writes the file, returns its path
    QStringList lines;                                 // console lines, exactly
    QString recordStart;                               // the one log record starts so; empty: none
    // Zero means the load runs with no file size limit.
    rlim_t fileSizeLimit = 0;
    QString recordEnd = {};                            // and ends so
};

TEST_F(MixerProjectTest, HostileProjectFilesGiveAClearErrorAndLeaveNothingBehind) {
    const QByteArray validJson = R"({"bpm":120,"tracks":[{"id":0,"name":"A","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":"take.wav"}]})";
    // Returns a maker for the case table. The static counter is shared by every maker, so each
    // hostile file gets its own name; when understate is set, the written archive is passed to
    // understateSizes with that value.
    auto zipOf = [](std::vector<ZipItem> items, std::optional<quint32> understate = std::nullopt) {
        return [items, understate](const QString& r) {
            static int n = 0;
            const QString path = r + QStringLiteral("/hostile%1.mvx").arg(++n);
            writeZip(path, items);
            if (understate) {
                understateSizes(path, *understate);
            }
            return path;
        };
    };
    // 70,000 nested arrays where the track list belongs; the expected error names an 8-level limit
    // instead of a parse that recurses that deep.
    const QByteArray deep = "{\"bpm\":120,\"tracks\":" + QByteArray(70000, '[') + QByteArray(70000, ']') + "}";
    const QByteArray jsonStart = R"({"bpm":120,"tracks":[]})";
    // 4 << 20 is 4,194,304, the byte limit named in the expected record.
    const quint64 jsonBomb = 4 << 20;       // just past the limit: a few KB deflated
    const quint64 trackBomb = 80ull << 20;  // past 64 MiB plus 100 times the archive
    const QString failed = QStringLiteral("SEVERE: Failed to load project: ");
    // project.json plus e1 to e4096 makes 4097 entries, one over the 4096 the error names.
    std::vector<ZipItem> manyEntries{{QStringLiteral("project.json"), validJson}};
    for (int i = 1; i < 4097; ++i) {
        manyEntries.push_back({QStringLiteral("e%1").arg(i), QByteArray()});
    }
    // Each json-bomb and track-bomb pair expects the same record whether or not the declared size
    // is understated. In the disk-full and bad-JSON cases audio is unpacked before the failure,
    // yet the documents folder must still end up empty.
    const std::vector<HostileProject> cases = {
        {"arrays nested 70,000 deep", zipOf({{QStringLiteral("project.json"), deep}}),
         {QStringLiteral("Load Error: The project nests values more than 8 levels deep")}, {}},
        {"project.json as a bomb", zipOf({{QStringLiteral("project.json"), jsonStart, false, jsonBomb}}), {},
         failed + QStringLiteral("project.json is larger than 4194304 bytes, far more than any project needs")},
        {"project.json as a bomb that understates its size",
         zipOf({{QStringLiteral("project.json"), jsonStart, false, jsonBomb}}, 100), {},
         failed + QStringLiteral("project.json is larger than 4194304 bytes, far more than any project needs")},
        {"a track entry as a bomb",
         zipOf({{QStringLiteral("project.json"), validJson}, {QStringLiteral("take.wav"), QByteArray("RIFF"), false, trackBomb}}),
         {}, failed + QStringLiteral("Refused take.wav: the archive would unpack to more than ")},
        {"a track bomb that understates its size",
         zipOf({{QStringLiteral("project.json"), validJson}, {QStringLiteral("take.wav"), QByteArray("RIFF"), false, trackBomb}},
               100),
         {}, failed + QStringLiteral("Refused take.wav: the archive would unpack to more than ")},
        {"the disk fills while unpacking",
         zipOf({{QStringLiteral("take.wav"), randomBytes(300000, 3)}, {QStringLiteral("project.json"), validJson}}), {},
         failed + QStringLiteral("Cannot write "), 100000},
        {"bad JSON after the audio", zipOf({{QStringLiteral("take.wav"), QByteArray("x")}, {QStringLiteral("project.json"), "{\"bpm\":"}}),
         {}, failed + QStringLiteral("FormatException: ")},
        {"a missing tempo, after the audio loads",
         zipOf({{QStringLiteral("project.json"), R"({"tracks":[{"id":0,"name":"A","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":"take.wav"}]})"},
                {QStringLiteral("take.wav"), QByteArray("audio")}}),
         {QStringLiteral("Load Error: \"bpm\" is missing")}, {}},
        {"no project.json", zipOf({{QStringLiteral("take.wav"), QByteArray("audio")}}), {}, {}},
        {"more entries than a project can have", zipOf(manyEntries), {},
         failed + QStringLiteral("Cannot open "), 0,
         QStringLiteral(".mvx as a project: it holds 4097 entries, more than the 4096 a project can have")},
        {"a FIFO as the project file",
         [](const QString& r) {
             // A FIFO with no writer, so opening the project must fail rather than wait for data.
             const QString path = r + QStringLiteral("/fifo.mvx");
             ::mkfifo(QFile::encodeName(path).constData(), 0600);
             return path;
         },
         {}, failed + QStringLiteral("Cannot open ")},
    };
    // Every case must fail, so one snapshot of the state is compared after each.
    const MixerState before = notifier->state();
    for (const HostileProject& c : cases) {
        SCOPED_TRACE(c.what);
        pick(c.make(root));
        CapturedOutput out;
        // The limit wraps only the load, so the fixture's own file writes above run unlimited.
        if (c.fileSizeLimit > 0) {
            withFileSizeLimit(c.fileSizeLimit, [&] { QCoro::waitFor(notifier->loadProject()); });
        } else {
            QCoro::waitFor(notifier->loadProject());
        }
        EXPECT_EQ(out.lines, c.lines);
        // An empty recordStart means the case must log no record at all.
        if (c.recordStart.isEmpty()) {
            EXPECT_EQ(out.records, QStringList{});
        } else {
            ASSERT_EQ(out.records.size(), 1) << out.records.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(out.records[0].startsWith(c.recordStart)) << out.records[0].toStdString();
            EXPECT_TRUE(out.records[0].endsWith(c.recordEnd)) << out.records[0].toStdString();
        }
        // Whatever a failed load unpacked must be gone, and no working folder may be left in
        // documents.
        EXPECT_EQ(leftIn(documents), QStringList{});
        EXPECT_EQ(notifier->state(), before);
    }
}

TEST_F(MixerProjectTest, AFullDiskIsNamedInTheError) {
    pick(projectWith(R"({"bpm":120,"tracks":[]})", {{QStringLiteral("take.wav"), randomBytes(300000, 5)}}));
    CapturedOutput out;
    // 300,000 random bytes against a 100,000-byte limit, so unpacking take.wav fails part-way
    // through.
    withFileSizeLimit(100000, [&] { QCoro::waitFor(notifier->loadProject()); });
    // A file size limit stands in for the full disk; both fail the write with the system's reason.
    ASSERT_EQ(out.records.size(), 1);
    // The record ends with the file that failed and the system's reason, and the partial file is
    // removed.
    EXPECT_TRUE(out.records[0].endsWith(QStringLiteral("/take.wav: File too large"))) << out.records[0].toStdString();
    EXPECT_EQ(leftIn(documents), QStringList{});
}

TEST_F(MixerProjectTest, LoneSurrogatesInNamesAndPathsRoundTrip) {
    // 0xD834 is a high surrogate with no low one after it, placed in the audio file's name.
    const QString odd = QStringLiteral("take ") + QChar(0xD834) + QStringLiteral(" end");
    writeFile(root + QStringLiteral("/in/") + odd + QStringLiteral(".wav"), wavTone(0.05));
    MixerState saved = MixerState::initial();
    saved.tracks.resize(1);
    // The track name gets a lone low surrogate, 0xDC00.
    saved.tracks[0] = makeTrack(0, QStringLiteral("Name ") + QChar(0xDC00), root + QStringLiteral("/in/") + odd +
                                                                               QStringLiteral(".wav"));
    notifier->setState(saved);
    dialogs->saveAnswer = root + QStringLiteral("/odd.mvx");
    QCoro::waitFor(notifier->saveProject());

    // Other readers get well-formed JSON: no lone surrogate escape, valid UTF-8.
    const auto entries = readZip(root + QStringLiteral("/odd.mvx"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].second.contains("\\ud"));
    EXPECT_TRUE(nlohmann::json::accept(entries[0].second.toStdString()));

    notifier->setState(MixerState::initial());
    pick(root + QStringLiteral("/odd.mvx"));
    CapturedOutput out;
    QCoro::waitFor(notifier->loadProject());
    EXPECT_EQ(out.lines, QStringList{});
    EXPECT_EQ(out.records, QStringList{});
    const MixerState& s = notifier->state();
    ASSERT_EQ(s.tracks.size(), 1u);
    const QChar replacement(0xFFFD);
    // The lone surrogate comes back as U+FFFD.
    EXPECT_EQ(s.tracks[0].name, QStringLiteral("Name ") + replacement);
    ASSERT_TRUE(s.tracks[0].audioFilePath);
    EXPECT_EQ(QFileInfo(*s.tracks[0].audioFilePath).fileName(),
              QStringLiteral("take ") + replacement + QStringLiteral(" end.wav"));
    // The file name and the JSON path are converted the same way, so the track still finds its
    // unpacked audio.
    EXPECT_EQ(readFile(*s.tracks[0].audioFilePath), wavTone(0.05)) << "the track finds its audio";
    EXPECT_TRUE(s.tracks[0].source.has_value());

    // And what was loaded saves and opens again unchanged.
    dialogs->saveAnswer = root + QStringLiteral("/again.mvx");
    QCoro::waitFor(notifier->saveProject());
    // Saving again gives the first save's JSON byte for byte, so the replacement happened at the
    // first save and later round trips change nothing.
    EXPECT_EQ(readZip(root + QStringLiteral("/again.mvx"))[0].second, entries[0].second);
}

TEST_F(MixerProjectTest, TrackPathsThatAreNotRegularFilesAreRefusedAtOnce) {
    // The real audio service runs on the null backend, so loads reach its file checks without
    // sound hardware.
    AudioService::setBackendFactory([] { return engine::Engine::makeNullBackend(44100); });
    QCoro::waitFor(AudioService::instance().init());
    services->realLoads = true;
    const QString fifo = root + QStringLiteral("/pipe.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A FIFO and a character device: neither is a regular file, and both must be refused before
    // any read.
    for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        pick(path);
        // Taken per path, since each refusal must leave the state as it was just before.
        const MixerState before = notifier->state();
        CapturedOutput out;
        // A FIFO with no writer would block the loading worker for good.
        QCoro::waitFor(notifier->loadTrackFile(0));
        EXPECT_EQ(out.records, QStringList{QStringLiteral("SEVERE: Error loading file '") + path +
                                           QStringLiteral("': not a regular file")});
        EXPECT_EQ(notifier->state(), before);
    }
    // The service and its backend factory are reset so later tests do not inherit this engine.
    AudioService::instance().resetForTesting();
    AudioService::setBackendFactory({});
}

// ---- export -------------------------------------------------------------------------------

class MixerExportTest : public MixerProjectTest {
protected:
    void SetUp() override {
        MixerProjectTest::SetUp();
        // Real project dialogs are installed for these tests and removed again in TearDown before
        // the base fixture cleans up.
        provideProjectPrompts(makeProjectDialogs());
        // A shown 900×600 widget parents the dialogs, so they become visible and can be found
        // among its children.
        screen = std::make_unique<QWidget>();
        screen->resize(900, 600);
        screen->show();
    }
    void TearDown() override {
        screen.reset();
        provideProjectPrompts(nullptr);
        MixerProjectTest::TearDown();
    }
    // Only visible dialogs count, so one that has been closed but not yet deleted is not found.
    QList<AlertDialog*> dialogsNamed(const QString& name) const {
        QList<AlertDialog*> found;
        for (AlertDialog* d : screen->findChildren<AlertDialog*>()) {
            if (d->objectName() == name && d->isVisible()) {
                found << d;
            }
        }
        return found;
    }
    std::unique_ptr<QWidget> screen;
};

TEST_F(MixerExportTest, NothingToExportShowsExportFailedWithTheMessage) {
    // The initial state has no track with audio, so the export must fail after the path is chosen.
    dialogs->saveAnswer = root + QStringLiteral("/mix");
    QCoro::waitFor(notifier->exportProject(screen.get()));

    ASSERT_EQ(dialogs->saveCalls.size(), 1u);
    EXPECT_EQ(dialogs->saveCalls[0].title, QStringLiteral("Export Mixdown"));
    EXPECT_EQ(dialogs->saveCalls[0].proposedName, QStringLiteral("mixdown.mp3"));
    EXPECT_EQ(dialogs->saveCalls[0].type, platform::FileType::audio);
    EXPECT_EQ(dialogs->saveCalls[0].extensions,
              (QStringList{QStringLiteral("aac"), QStringLiteral("midi"), QStringLiteral("mp3"), QStringLiteral("ogg"),
                           QStringLiteral("wav")}));
    // Lets the event loop run so the progress dialog can close and the result dialog can appear.
    spinFor(20);
    EXPECT_TRUE(dialogsNamed(QStringLiteral("ExportProgressDialog")).isEmpty());
    const auto results = dialogsNamed(QStringLiteral("ExportResultDialog"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0]->title(), QStringLiteral("Export Failed"));
    auto* message = results[0]->findChild<QLabel*>(QStringLiteral("ExportMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Error: No active tracks to export."));
    ASSERT_EQ(results[0]->actions().size(), 1);
    EXPECT_EQ(results[0]->actions()[0]->text(), QStringLiteral("Close"));
    // Clicking the only action, "Close", must remove the result dialog.
    results[0]->actions()[0]->click();
    spinFor(20);
    EXPECT_TRUE(dialogsNamed(QStringLiteral("ExportResultDialog")).isEmpty());
}

TEST_F(MixerExportTest, RealExportShowsProgressThenSuccess) {
    writeFile(root + QStringLiteral("/a.wav"), wavTone(0.5));
    MixerState s = MixerState::initial();
    s.tracks[0].audioFilePath = root + QStringLiteral("/a.wav");
    notifier->setState(s);
    dialogs->saveAnswer = root + QStringLiteral("/mix.mp3");

    auto task = notifier->exportProject(screen.get());
    // The progress dialog is already visible right after the call returns its task, before any
    // waiting.
    EXPECT_EQ(dialogsNamed(QStringLiteral("ExportProgressDialog")).size(), 1);
    QCoro::waitFor(task);

    spinFor(20);
    EXPECT_TRUE(dialogsNamed(QStringLiteral("ExportProgressDialog")).isEmpty());
    const auto results = dialogsNamed(QStringLiteral("ExportResultDialog"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0]->title(), QStringLiteral("Success"));
    EXPECT_EQ(results[0]->findChild<QLabel*>(QStringLiteral("ExportMessage"))->text(),
              QStringLiteral("Success: Exported to ") + root + QStringLiteral("/mix.mp3"));
    // The result dialog names the chosen path, and a non-empty file exists there.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/mix.mp3")).size() > 0);
}

TEST_F(MixerExportTest, TheChosenPathGetsMp3AppendedCaseSensitively) {
    writeFile(root + QStringLiteral("/a.wav"), wavTone(0.05));
    MixerState s = MixerState::initial();
    s.tracks[0].audioFilePath = root + QStringLiteral("/a.wav");
    notifier->setState(s);
    // Only an exact lowercase ".mp3" suffix counts; "mix.MP3" and "mix.mp3.wav" get ".mp3"
    // appended.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/mix"), QStringLiteral("/mix.mp3")},
        {QStringLiteral("/mix.MP3"), QStringLiteral("/mix.MP3.mp3")},
        {QStringLiteral("/done.mp3"), QStringLiteral("/done.mp3")},
        {QStringLiteral("/mix.mp3.wav"), QStringLiteral("/mix.mp3.wav.mp3")},
    };
    for (const auto& [answer, expected] : cases) {
        dialogs->saveAnswer = root + answer;
        QCoro::waitFor(notifier->exportProject(screen.get()));
        spinFor(10);
        const auto results = dialogsNamed(QStringLiteral("ExportResultDialog"));
        ASSERT_EQ(results.size(), 1) << answer.toStdString();
        EXPECT_EQ(results[0]->findChild<QLabel*>(QStringLiteral("ExportMessage"))->text(),
                  QStringLiteral("Success: Exported to ") + root + expected);
        EXPECT_GT(QFileInfo(root + expected).size(), 0) << expected.toStdString();
        // Each result dialog is closed before the next export, so each round finds exactly one.
        results[0]->actions()[0]->click();
        spinFor(10);
    }
    // Only the expected names were written (besides the source).
    EXPECT_EQ(QDir(root).entryList({QStringLiteral("*mix*"), QStringLiteral("done*")}, QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("done.mp3"), QStringLiteral("mix.MP3.mp3"), QStringLiteral("mix.mp3"),
                           QStringLiteral("mix.mp3.wav.mp3")}));
}

TEST_F(MixerExportTest, ProgressIgnoresAClickOutsideAndEscape) {
    // A 2-second tone keeps the export running long enough to click and press keys while progress
    // shows.
    writeFile(root + QStringLiteral("/a.wav"), wavTone(2.0));
    MixerState s = MixerState::initial();
    s.tracks[0].audioFilePath = root + QStringLiteral("/a.wav");
    notifier->setState(s);
    dialogs->saveAnswer = root + QStringLiteral("/mix.mp3");

    auto task = notifier->exportProject(screen.get());
    auto progress = dialogsNamed(QStringLiteral("ExportProgressDialog"));
    ASSERT_EQ(progress.size(), 1);
    QPointer<AlertDialog> dialog = progress[0];
    EXPECT_FALSE(dialog->isDismissible());
    const QRect card = dialog->card()->geometry();
    // (5, 5) lies outside the card, so the click lands on the backdrop around it.
    ASSERT_FALSE(card.contains(QPoint(5, 5)));
    QTest::mouseClick(dialog.data(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    // The dialog survived both and the export is still running.
    EXPECT_FALSE(task.isReady());

    QCoro::waitFor(task);
    spinFor(20);
    // Once the export ends the progress dialog is gone or hidden and a result dialog replaces it.
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    EXPECT_EQ(dialogsNamed(QStringLiteral("ExportResultDialog")).size(), 1);
}

TEST_F(MixerExportTest, DialogFailureShowsAnErrorDialogWithoutButtons) {
    // The save dialog fails before any path is chosen, so no export starts.
    dialogs->failWith = QStringLiteral("no dialog today");
    QCoro::waitFor(notifier->exportProject(screen.get()));
    spinFor(20);
    const auto errors = dialogsNamed(QStringLiteral("ExportErrorDialog"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0]->title(), QStringLiteral("Error"));
    // The error dialog has no buttons and is dismissible, so it can only be closed from outside
    // the card.
    EXPECT_TRUE(errors[0]->actions().isEmpty());
    EXPECT_TRUE(errors[0]->isDismissible());
    const auto labels = errors[0]->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QStringLiteral("no dialog today"); }));
}

// The whole process runs as "nobody" for the life of the object when it runs as root, whom
// permissions do not hold back; the save writes on a worker thread, so every thread must change.
class NotRoot {
public:
    // Others get read and search rights on the given folder so the lowered identity can reach
    // paths below it. The group is changed before the user, because once the effective user is no
    // longer root the group change would be refused.
    explicit NotRoot(const QString& reachable) {
        QFile::setPermissions(reachable, QFile::permissions(reachable) | QFileDevice::ExeOther | QFileDevice::ReadOther);
        if (::geteuid() == 0) {
            _dropped = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
        }
    }
    // Root is taken back first, since restoring the group needs root as effective user.
    ~NotRoot() {
        if (_dropped) {
            [[maybe_unused]] const int u = ::seteuid(0);
            [[maybe_unused]] const int g = ::setegid(0);
        }
    }
    NotRoot(const NotRoot&) = delete;
    NotRoot& operator=(const NotRoot&) = delete;

private:
    // True only if both changes succeeded; otherwise the destructor changes nothing.
    bool _dropped = false;
};

TEST_F(MixerExportTest, AFailedSaveShowsTheReasonAndAGoodSaveNothing) {
    const QString readOnly = root + QStringLiteral("/read-only");
    QDir().mkpath(readOnly);
    // Owner and others may read and enter the folder but nobody may write in it.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther);
    {
        // The scope ends the identity drop before the dialog checks below.
        NotRoot asUser(root);
        dialogs->saveAnswer = readOnly + QStringLiteral("/song");
        QCoro::waitFor(notifier->saveProject(screen.get()));
    }
    spinFor(20);
    EXPECT_FALSE(QFileInfo::exists(readOnly + QStringLiteral("/song.mvx")));
    const auto errors = dialogsNamed(QStringLiteral("SaveErrorDialog"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0]->title(), QStringLiteral("Save Failed"));
    const auto labels = errors[0]->findChildren<QLabel*>();
    const auto body = std::find_if(labels.begin(), labels.end(), [](QLabel* l) { return l->text().startsWith(QStringLiteral("The project")); });
    ASSERT_NE(body, labels.end());
    EXPECT_TRUE((*body)->text().startsWith(QStringLiteral("The project was not saved to ") + readOnly +
                                           QStringLiteral("/song.mvx.\n")))
        << (*body)->text().toStdString();
    // The message names the target with .mvx appended and ends with the system's reason.
    EXPECT_TRUE((*body)->text().endsWith(QStringLiteral("Permission denied"))) << (*body)->text().toStdString();
    errors[0]->close();
    spinFor(20);

    // A good save afterwards must write the file and show no error dialog.
    dialogs->saveAnswer = root + QStringLiteral("/song");
    QCoro::waitFor(notifier->saveProject(screen.get()));
    spinFor(20);
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/song.mvx")).isFile());
    EXPECT_TRUE(dialogsNamed(QStringLiteral("SaveErrorDialog")).isEmpty());
}

TEST_F(MixerExportTest, CancelOrAVanishedScreenOpensNothing) {
    // No save answer is set, so this export is cancelled.
    QCoro::waitFor(notifier->exportProject(screen.get())); // cancelled
    dialogs->saveAnswer = root + QStringLiteral("/mix");
    QPointer<QWidget> gone = new QWidget;
    // Deleting through the QPointer nulls it, so the export gets a null parent and must open
    // nothing.
    delete gone.data();
    QCoro::waitFor(notifier->exportProject(gone));
    spinFor(20);
    EXPECT_TRUE(screen->findChildren<AlertDialog*>().isEmpty());
}

} // namespace
