/*
 * Tests the controller's transport (play, stop, record, count-in, seek, reset and quit) against a
 * Rig of fake services, dialogs, directories and a manual clock. Each test builds a fresh Rig and
 * drives MixerNotifier coroutines to completion with rig.finish, advancing rig.clock to fire
 * one-shot timers such as the count-in and auto-stop, and the 100 ms repeating meter timer.
 * Results are read from the published MixerState, the fake's call log, its voice tables and the
 * captured output lines. The last test compares the observed flags and timers with the transport's
 * own state machine after each action from each starting state.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <qcoro/qcorotask.h>

#include "controller_fakes.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Every caller uses this on a track that is not armed, so it always arms the track.
void arm(Rig& rig, int id) { rig.mixer->toggleRecArm(id); }

// The take's path comes from the clock at the record start. It must therefore be computed before
// the test moves rig.clock->time.
QString takePath(const Rig& rig) {
    return rig.dirs->support + QStringLiteral("/rec_") + QString::number(rig.clock->time.toMSecsSinceEpoch()) +
           QStringLiteral(".wav");
}

// A std::runtime_error from the start is caught and recorded in the flag, so the test can finish
// the task and check the outcome. Other exceptions still propagate.
QCoro::Task<void> recordExpectingFailure(MixerNotifier& mixer, bool& failed) {
    try {
        co_await mixer.toggleRecord();
    } catch (const std::runtime_error&) {
        failed = true;
    }
}

} // namespace

TEST(Record, WithoutArmedTrackNothingHappens) {
    Rig rig;
    CapturedOutput out;
    int published = 0;
    QObject::connect(rig.mixer.get(), &MixerNotifier::stateChanged, [&] { ++published; });
    auto task = rig.mixer->toggleRecord();
    rig.finish(task);
    EXPECT_EQ(out.lines, QStringList{QStringLiteral("Cannot start recording: No tracks armed.")});
    EXPECT_EQ(published, 0);
    // No service was touched: the command stopped before any call.
    EXPECT_TRUE(rig.services->calls.isEmpty());
}

TEST(Record, TakeWhileOtherTracksPlayThenStoredOnArmedTrack) {
    Rig rig;
    CapturedOutput out;
    rig.giveAudio(0, 1, seconds(10));
    rig.giveAudio(1, 2, seconds(4), QStringLiteral("/music/old.wav"));
    rig.mixer->updateVolume(0, 0.5);
    rig.mixer->updatePan(0, -1.0);
    arm(rig, 1);
    rig.setMaxDuration(seconds(10));
    // Half of 10 s is 5 s. Recording then starts from position 0 anyway, which is checked below.
    rig.mixer->seek(0.5);
    ASSERT_EQ(rig.state().currentPosition, seconds(5));
    const platform::InputDevice mic{QStringLiteral("usb-1"), QStringLiteral("USB Mic")};
    rig.mixer->setInputDevice(mic);

    auto start = rig.mixer->toggleRecord();
    rig.finish(start);
    const QString path = takePath(rig);
    // The support folder did not exist before; starting the record created it.
    EXPECT_TRUE(QFileInfo(rig.dirs->support).isDir()) << "folder created with its parents";
    EXPECT_EQ(rig.services->startedPath, path);
    EXPECT_EQ(rig.services->startedDevice, mic);
    EXPECT_TRUE(out.hasLine(QStringLiteral("Starting recording to: ") + path));
    EXPECT_TRUE(rig.state().isRecording);
    EXPECT_TRUE(rig.state().isPlaying);
    EXPECT_EQ(rig.state().currentPosition, Duration{0});
    // Only the unarmed track plays, from the start, at its gain and pan.
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("play")),
              QStringList{QStringLiteral("play 1 paused vol=0.5 pan=-1.0")});
    // Because the position was reset to 0, no seek call was made even though the state had been at
    // 5 s.
    EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("seek")).isEmpty());
    // The voice is started paused and then unpaused with setPause 101 0.
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("setPause")), QStringList{QStringLiteral("setPause 101 0")});
    EXPECT_EQ(rig.track(0).handle, engine::VoiceHandle{101});
    EXPECT_TRUE(rig.clock->oneShotIntervals().empty()) << "no auto-stop while recording";
    // While recording, only the 100 ms meter timer runs; there is no one-shot timer for an
    // auto-stop.
    EXPECT_EQ(rig.clock->repeatingIntervals(), std::vector<qint64>{100});

    // Level samples reach the state.
    emit rig.services->stream->amplitude(platform::Amplitude{-12.5, -3.0});
    // Only the first field of the sample becomes currentAmplitude.
    EXPECT_EQ(rig.state().currentAmplitude, -12.5);

    // The fake loads only paths listed in loadable. This entry lets the take load, and its 12 s
    // becomes maxDuration below.
    rig.services->loadable[path] = engine::AudioSource{9};
    rig.services->lengths[9] = seconds(12);
    // The clock moves after the start. The path checked below still matches the one computed
    // before the move.
    rig.clock->time = QDateTime(QDate(2026, 3, 1), QTime(14, 5, 7));
    out.lines.clear();
    auto stop = rig.mixer->toggleRecord();
    rig.finish(stop);
    EXPECT_EQ(out.lines, (QStringList{QStringLiteral("Stopping recording..."),
                                      QStringLiteral("Recording stopped. Path: ") + path,
                                      QStringLiteral("Loading recorded file into track 1..."),
                                      QStringLiteral("Source loaded successfully set into track.")}));
    const Track& take = rig.track(1);
    EXPECT_EQ(take.name, QStringLiteral("Rec: 5:7"));
    EXPECT_EQ(take.audioFilePath, path);
    EXPECT_EQ(take.source, engine::AudioSource{9});
    EXPECT_FALSE(take.isRecArmed);
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("stopVoice")), QStringList{QStringLiteral("stopVoice 101")});
    EXPECT_FALSE(rig.state().isRecording || rig.state().isPlaying || rig.state().isCountInActive);
    // After the stop the amplitude returns to the -160 floor.
    EXPECT_EQ(rig.state().currentAmplitude, -160.0);
    EXPECT_EQ(rig.state().maxDuration, seconds(12));
    for (const Track& t : rig.state().tracks) {
        EXPECT_FALSE(t.handle);
    }
    // The meter timer is stopped along with the recording.
    EXPECT_TRUE(rig.clock->repeatingIntervals().empty());
    // The subscription is gone.
    emit rig.services->stream->amplitude(platform::Amplitude{-1.0, -1.0});
    EXPECT_EQ(rig.state().currentAmplitude, -160.0);
}

TEST(Record, AloneStartsCaptureAndMetersWithoutAutoStop) {
    Rig rig;
    arm(rig, 3);
    auto start = rig.mixer->toggleRecord();
    rig.finish(start);
    EXPECT_TRUE(rig.state().isRecording && rig.state().isPlaying);
    EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("play")).isEmpty());
    EXPECT_TRUE(rig.clock->oneShotIntervals().empty());
    rig.clock->advance(300ms);
    // After 300 ms of meter ticks there are 8 entries, one per track in the rig's list, all 0
    // since nothing sounds.
    EXPECT_EQ(rig.state().trackAmplitudes.size(), 8u);
    for (const auto& [id, level] : rig.state().trackAmplitudes) {
        EXPECT_EQ(level, 0.0) << id;
    }
}

// How a stop ends when parts of it fail: the lines and what the armed track keeps.
TEST(Record, StopOutcomes) {
    // Each case starts a fresh take on armed track 2, which already holds the file before.wav as
    // source 5.
    enum class Case { loadFails, noPath, disarmed };
    for (Case c : {Case::loadFails, Case::noPath, Case::disarmed}) {
        SCOPED_TRACE(static_cast<int>(c));
        Rig rig;
        rig.giveAudio(2, 5, seconds(3), QStringLiteral("/music/before.wav"));
        arm(rig, 2);
        auto start = rig.mixer->toggleRecord();
        rig.finish(start);
        const QString path = takePath(rig);
        if (c == Case::noPath) {
            rig.services->stopGivesNoPath = true;
        }
        if (c == Case::disarmed) {
            rig.mixer->toggleRecArm(2);
        }
        CapturedOutput out;
        auto stop = rig.mixer->toggleRecord();
        rig.finish(stop);
        const Track& t = rig.track(2);
        switch (c) {
        case Case::loadFails:
            // loadable has no entry for the path in this case, so loading the take fails.
            EXPECT_TRUE(out.hasLine(QStringLiteral("FAILED TO LOAD SOURCE from path: ") + path));
            EXPECT_EQ(t.audioFilePath, path);
            EXPECT_EQ(t.name, QStringLiteral("Rec: 5:7"));
            EXPECT_FALSE(t.source) << "the old sound goes with the old name";
            EXPECT_FALSE(t.isRecArmed);
            EXPECT_TRUE(out.hasRecord(QStringLiteral("WARNING: The take could not be loaded; the file is kept: ") + path));
            {
                // The test plays afterwards to show that source 5 was not kept under the new name.
                auto play = rig.mixer->togglePlay();
                rig.finish(play);
                EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("play 5")).isEmpty()) << "no stale sound";
            }
            break;
        case Case::noPath:
            // The stop line prints a missing path as "null"; the track keeps its old file and its
            // arm.
            EXPECT_TRUE(out.hasLine(QStringLiteral("Recording stopped. Path: null")));
            EXPECT_EQ(out.lines.last(), QStringLiteral("Recording path was null on stop."));
            EXPECT_EQ(t.audioFilePath, QStringLiteral("/music/before.wav"));
            EXPECT_TRUE(t.isRecArmed);
            break;
        case Case::disarmed:
            // Disarming during the take is for the next take: this one still lands.
            EXPECT_EQ(t.audioFilePath, path);
            EXPECT_EQ(t.name, QStringLiteral("Rec: 5:7"));
            break;
        }
        EXPECT_FALSE(rig.state().isRecording || rig.state().isPlaying);
    }
}

// The take's track is the one armed at the record command; what happens to the arm or the
// track during the take decides nothing else.
TEST(Record, TheTakeGoesToTheTrackArmedAtTheStart) {
    enum class During { armAnother, disarm, clearTrack, removeTrack };
    for (During d : {During::armAnother, During::disarm, During::clearTrack, During::removeTrack}) {
        SCOPED_TRACE(static_cast<int>(d));
        Rig rig;
        rig.giveAudio(2, 5, seconds(3), QStringLiteral("/music/two.wav"));
        rig.giveAudio(3, 6, seconds(3), QStringLiteral("/music/three.wav"));
        // This length is for source 9, the take's source below, so the loaded take has a length.
        rig.services->lengths[9] = seconds(1);
        arm(rig, 2);
        auto start = rig.mixer->toggleRecord();
        rig.finish(start);
        const QString path = takePath(rig);
        rig.services->loadable[path] = engine::AudioSource{9};
        switch (d) {
        case During::armAnother:
            rig.mixer->toggleRecArm(3);
            break;
        case During::disarm:
            rig.mixer->toggleRecArm(2);
            break;
        case During::clearTrack: {
            auto clear = rig.mixer->clearTrack(2);
            rig.finish(clear);
            break;
        }
        case During::removeTrack: {
            // Index 2 is erased, which leaves the list without the take's track.
            std::vector<Track> tracks = rig.state().tracks;
            tracks.erase(tracks.begin() + 2);
            rig.setTracks(tracks);
            break;
        }
        }
        CapturedOutput out;
        auto stop = rig.mixer->toggleRecord();
        rig.finish(stop);
        EXPECT_EQ(rig.track(3).audioFilePath, QStringLiteral("/music/three.wav")) << "no other track is replaced";
        EXPECT_EQ(rig.track(3).source, engine::AudioSource{6});
        // Only the arm set during the take survives the stop; the take's own track is disarmed.
        EXPECT_EQ(rig.track(3).isRecArmed, d == During::armAnother) << "the new arm is for the next take";
        if (d == During::removeTrack) {
            EXPECT_TRUE(out.hasRecord(QStringLiteral("WARNING: The take's track is gone; the take is kept: ") + path));
            for (const Track& t : rig.state().tracks) {
                EXPECT_NE(t.audioFilePath, path);
            }
        } else {
            EXPECT_EQ(rig.track(2).audioFilePath, path);
            EXPECT_EQ(rig.track(2).source, engine::AudioSource{9});
        }
    }
}

// The count-in starts the metronome in every mode; a start that fails after it leaves it as it
// was before the record command.
TEST(Record, AFailedStartLeavesTheMetronomeAsBefore) {
    enum class Failure { captureRefuses, folderFails };
    for (MetronomeMode mode : {MetronomeMode::audio, MetronomeMode::visual, MetronomeMode::disabled}) {
        for (Failure f : {Failure::captureRefuses, Failure::folderFails}) {
            SCOPED_TRACE(QStringLiteral("mode %1 failure %2").arg(static_cast<int>(mode)).arg(static_cast<int>(f)).toStdString());
            Rig rig;
            rig.mixer->setMetronomeMode(mode);
            rig.mixer->setCountInBeats(2);
            arm(rig, 0);
            // captureRefuses makes the start return unsuccessfully. folderFails makes it throw,
            // which recordExpectingFailure records.
            rig.services->startSucceeds = f != Failure::captureRefuses;
            rig.dirs->fail = f == Failure::folderFails;
            bool failed = false;
            auto start = recordExpectingFailure(*rig.mixer, failed);
            // The count-in runs the metronome in every mode, including disabled.
            EXPECT_TRUE(rig.services->metronomeRunning);
            // At the default 120 BPM, 2 beats take 1000 ms, so this advance ends the count-in and
            // the failing start follows.
            rig.clock->advance(1000ms);
            rig.finish(start);
            EXPECT_EQ(failed, f == Failure::folderFails);
            EXPECT_FALSE(rig.state().isRecording || rig.state().isCountInActive);
            EXPECT_FALSE(rig.services->metronomeRunning);
        }
    }
}

TEST(Record, CaptureThatDoesNotStartLeavesIdle) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(2));
    arm(rig, 1);
    rig.services->startSucceeds = false;
    CapturedOutput out;
    auto start = rig.mixer->toggleRecord();
    rig.finish(start);
    EXPECT_EQ(out.lines.last(), QStringLiteral("Recording FAILED to start."));
    EXPECT_FALSE(rig.state().isRecording || rig.state().isPlaying || rig.state().isCountInActive);
    EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("play")).isEmpty());
    emit rig.services->stream->amplitude(platform::Amplitude{-3.0, -3.0});
    // A failed start leaves no level subscription behind.
    EXPECT_EQ(rig.state().currentAmplitude, -160.0) << "no subscription";
    // A later attempt is not refused.
    rig.services->startSucceeds = true;
    auto again = rig.mixer->toggleRecord();
    rig.finish(again);
    EXPECT_TRUE(rig.state().isRecording);
}

TEST(Record, MissingApplicationSupportEndsWithTheErrorBeforeTheCapture) {
    Rig rig;
    arm(rig, 0);
    rig.dirs->fail = true;
    bool failed = false;
    auto start = recordExpectingFailure(*rig.mixer, failed);
    rig.finish(start);
    EXPECT_TRUE(failed);
    // The folder error comes before any capture call, so startRecording never runs.
    EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("startRecording")).isEmpty());
    EXPECT_FALSE(rig.state().isRecording);
    rig.dirs->fail = false;
    auto again = rig.mixer->toggleRecord();
    rig.finish(again);
    EXPECT_TRUE(rig.state().isRecording);
}

// One row of the count-in table. waitMs is the expected wait, line the expected log line,
// runsIntoRecording whether the metronome is still running once recording starts, and visualOnly
// the metronome flag during the count-in.
struct CountInCase {
    MetronomeMode mode;
    int bpm;
    int metronomeBpm; // the metronome's clamped copy
    int beats;
    qint64 waitMs;
    QString line;
    bool runsIntoRecording;
    bool visualOnly;
};

TEST(Record, CountIn) {
    const std::vector<CountInCase> cases = {
        {MetronomeMode::disabled, 120, 120, 4, 2000, QStringLiteral("Count-In: Waiting 2000 ms (4 beats at 120 BPM)"), false, false},
        {MetronomeMode::visual, 70, 70, 3, 2571, QStringLiteral("Count-In: Waiting 2571 ms (3 beats at 70 BPM)"), true, true},
        {MetronomeMode::audio, 500, 300, 2, 240, QStringLiteral("Count-In: Waiting 240 ms (2 beats at 500 BPM)"), true, false},
        // A tempo of zero or below from a project file counts in at the metronome's tempo.
        {MetronomeMode::disabled, 0, 30, 2, 4000, QStringLiteral("Count-In: Waiting 4000 ms (2 beats at 30 BPM)"), false, false},
        {MetronomeMode::audio, -40, 30, 4, 8000, QStringLiteral("Count-In: Waiting 8000 ms (4 beats at 30 BPM)"), true, false},
    };
    for (const CountInCase& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        Rig rig;
        rig.mixer->setMetronomeMode(c.mode);
        rig.mixer->setBpm(c.bpm);
        EXPECT_EQ(rig.services->bpm, c.metronomeBpm);
        rig.mixer->setCountInBeats(c.beats);
        arm(rig, 0);
        CapturedOutput out;
        auto start = rig.mixer->toggleRecord();
        EXPECT_TRUE(rig.state().isCountInActive);
        EXPECT_TRUE(rig.services->metronomeRunning) << "the count-in clicks in every mode";
        EXPECT_EQ(rig.services->visualOnly, c.visualOnly);
        EXPECT_EQ(out.lines, QStringList{c.line});
        // Stopping 1 ms short proves the capture does not start early; the next 1 ms reaches the
        // wait exactly.
        rig.clock->advance(std::chrono::milliseconds(c.waitMs - 1));
        EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("startRecording")).isEmpty());
        rig.clock->advance(1ms);
        rig.finish(start);
        EXPECT_FALSE(rig.state().isCountInActive);
        EXPECT_TRUE(rig.state().isRecording);
        // In disabled mode the metronome stops when the count-in ends. In visual and audio modes
        // it runs on into the recording.
        EXPECT_EQ(rig.services->metronomeRunning, c.runsIntoRecording);
        // The metronome runs on without a restart.
        EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("metronome start")).size(), 1);
    }
}

TEST(Record, RecordCommandDuringCountInIsIgnored) {
    Rig rig;
    rig.mixer->setCountInBeats(4);
    arm(rig, 0);
    CapturedOutput out;
    auto first = rig.mixer->toggleRecord();
    auto second = rig.mixer->toggleRecord();
    // The second command returns at once, and the only line logged is the first command's count-in
    // line.
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(out.lines.size(), 1);
    rig.clock->advance(2000ms);
    rig.finish(first);
    EXPECT_TRUE(rig.state().isRecording);
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("startRecording")).size(), 1);
}

// Stop and play both end a count-in, and the recording it would have started never begins.
TEST(Record, StopOrPlayDuringCountInCancelsIt) {
    for (bool viaPlay : {false, true}) {
        SCOPED_TRACE(viaPlay ? "togglePlay" : "stop");
        Rig rig;
        rig.giveAudio(1, 1, seconds(5));
        rig.mixer->setMetronomeMode(MetronomeMode::audio);
        rig.mixer->setCountInBeats(2);
        arm(rig, 0);
        auto start = rig.mixer->toggleRecord();
        // 300 ms is inside the 1000 ms count-in of 2 beats at 120 BPM.
        rig.clock->advance(300ms);
        auto cancel = viaPlay ? rig.mixer->togglePlay() : rig.mixer->stop();
        rig.finish(cancel);
        EXPECT_FALSE(rig.state().isCountInActive);
        EXPECT_FALSE(rig.services->metronomeRunning);
        // The machine stays cancelled until the start coroutine itself ends, and only then returns
        // to idle.
        EXPECT_EQ(rig.mixer->transport().state(), TransportState::cancelled) << "until the start has ended";
        rig.finish(start);
        EXPECT_EQ(rig.mixer->transport().state(), TransportState::idle);
        // 5000 ms is well past the old count-in and the 5 s track, so anything still scheduled
        // would have fired.
        rig.clock->advance(5000ms);
        EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("startRecording")).isEmpty());
        EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("play")).isEmpty());
        EXPECT_FALSE(rig.state().isRecording || rig.state().isPlaying);
        // The next record command starts a new count-in.
        auto again = rig.mixer->toggleRecord();
        EXPECT_TRUE(rig.state().isCountInActive);
        rig.clock->advance(1000ms);
        rig.finish(again);
        EXPECT_TRUE(rig.state().isRecording);
    }
}

// While the capture is being started a record command is ignored, and a stop ends the
// recording as soon as the capture runs, keeping the take.
TEST(Record, StopWhileTheCaptureStartsEndsItOnceItRuns) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(5));
    arm(rig, 1);
    // Holding startRecording leaves the machine in startingCapture while the test sends commands.
    rig.services->holdStartRecording.on = true;
    auto start = rig.mixer->toggleRecord();
    ASSERT_EQ(rig.services->holdStartRecording.waiting(), 1u);
    EXPECT_EQ(rig.mixer->transport().state(), TransportState::startingCapture);
    auto ignored = rig.mixer->toggleRecord();
    EXPECT_TRUE(ignored.isReady());
    auto stop = rig.mixer->stop();
    rig.finish(stop);
    EXPECT_EQ(rig.mixer->transport().state(), TransportState::cancelled);
    const QString path = takePath(rig);
    rig.services->loadable[path] = engine::AudioSource{8};
    // The stop issued while the start was held is carried out once the capture runs: the recording
    // is stopped at once and the take is loaded.
    rig.services->holdStartRecording.releaseAll();
    rig.finish(start);
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("startRecording")).size(), 1);
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("stopRecording")).size(), 1);
    EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("play")).isEmpty());
    EXPECT_FALSE(rig.state().isRecording || rig.state().isPlaying);
    EXPECT_EQ(rig.track(1).audioFilePath, path);
    EXPECT_EQ(rig.track(1).source, engine::AudioSource{8});
    EXPECT_TRUE(rig.clock->oneShotIntervals().empty() && rig.clock->repeatingIntervals().empty());
    EXPECT_EQ(rig.mixer->transport().state(), TransportState::idle);
}

TEST(Record, WhilePlayingStopsThePlaybackFirst) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(3));
    rig.giveAudio(1, 2, seconds(3));
    auto play = rig.mixer->togglePlay();
    rig.finish(play);
    ASSERT_EQ(rig.track(0).handle, engine::VoiceHandle{101});
    arm(rig, 1);
    rig.services->calls.clear();
    auto rec = rig.mixer->toggleRecord();
    rig.finish(rec);
    const QStringList& calls = rig.services->calls;
    // Both old voices, 101 and 102, are stopped, and 101 before the capture starts.
    const auto firstStop = calls.indexOf(QStringLiteral("stopVoice 101"));
    ASSERT_GE(firstStop, 0);
    EXPECT_GE(calls.indexOf(QStringLiteral("stopVoice 102")), 0);
    EXPECT_LT(firstStop, calls.indexOf(QRegularExpression(QStringLiteral("startRecording .*"))));
    // Track 0 restarts with a new voice, 103. Track 1 is armed, so it gets none.
    EXPECT_EQ(rig.track(0).handle, engine::VoiceHandle{103});
    EXPECT_FALSE(rig.track(1).handle);
    // The first playback's auto-stop is gone: the recording runs past it.
    rig.clock->advance(10000ms);
    EXPECT_TRUE(rig.state().isRecording);
    auto stop = rig.mixer->stop();
    rig.finish(stop);
    // The fake's volume table only lists voices that are still held, so it is empty once every
    // voice has stopped.
    EXPECT_TRUE(rig.services->voiceVolume.empty()) << "no voice left playing";
}

TEST(Playback, WithoutAudioNothingChanges) {
    Rig rig;
    int published = 0;
    QObject::connect(rig.mixer.get(), &MixerNotifier::stateChanged, [&] { ++published; });
    auto play = rig.mixer->togglePlay();
    rig.finish(play);
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(rig.state().isPlaying);
    EXPECT_TRUE(rig.clock->oneShotIntervals().empty() && rig.clock->repeatingIntervals().empty());
}

TEST(Playback, FromTheMiddleAutoStopsAfterFullLengthPlus200ms) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(10));
    // Track 2 is just over 4 s long. The seek to 5 s is sent to its voice as well, one call per
    // playing voice.
    rig.giveAudio(2, 2, Duration{4'000'001});
    rig.mixer->setMetronomeMode(MetronomeMode::visual);
    rig.setMaxDuration(seconds(10));
    rig.mixer->seek(0.5);
    CapturedOutput out;
    auto play = rig.mixer->togglePlay();
    rig.finish(play);
    EXPECT_TRUE(rig.state().isPlaying);
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("seek")),
              (QStringList{QStringLiteral("seek 101 5000000"), QStringLiteral("seek 102 5000000")}));
    // The auto-stop interval is the full maxDuration plus 200 ms (10000 + 200), not the time left
    // after the 5 s seek.
    EXPECT_EQ(rig.clock->oneShotIntervals(), std::vector<qint64>{10200});
    EXPECT_TRUE(rig.services->metronomeRunning);
    rig.clock->advance(10199ms);
    EXPECT_TRUE(rig.state().isPlaying);
    rig.clock->advance(1ms);
    // The duration is logged as h:mm:ss with six fractional digits.
    EXPECT_EQ(out.lines, QStringList{QStringLiteral("Auto-stopping playback after 0:00:10.000000")});
    EXPECT_FALSE(rig.state().isPlaying);
    EXPECT_FALSE(rig.services->metronomeRunning);
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("stopVoice")).size(), 2);
}

TEST(Playback, VoicesStartAtTheTrackGainTimesTheMaster) {
    struct Row {
        bool muted, soloed;
        double volume;
    };
    // Track 1 is soloed in the second set, so only soloed tracks sound there.
    const std::vector<std::vector<Row>> sets = {
        {{false, false, 0.8}, {true, false, 0.7}, {false, false, 0.25}},
        {{false, false, 0.8}, {true, true, 0.7}, {false, false, 0.25}},
    };
    // With master 0.5: 0.8 × 0.5 = 0.4, the muted track gives 0, and 0.25 × 0.5 = 0.125. In the
    // solo set only track 1 sounds, at 0.7 × 0.5 = 0.35, even though it is muted.
    const std::vector<QStringList> expected = {
        {QStringLiteral("play 1 paused vol=0.4 pan=0.0"), QStringLiteral("play 2 paused vol=0.0 pan=0.0"),
         QStringLiteral("play 3 paused vol=0.125 pan=0.0")},
        {QStringLiteral("play 1 paused vol=0.0 pan=0.0"), QStringLiteral("play 2 paused vol=0.35 pan=0.0"),
         QStringLiteral("play 3 paused vol=0.0 pan=0.0")},
    };
    for (std::size_t s = 0; s < sets.size(); ++s) {
        Rig rig;
        rig.mixer->setMasterVolume(0.5);
        for (int i = 0; i < 3; ++i) {
            rig.giveAudio(i, static_cast<std::uint32_t>(i + 1), seconds(1));
            rig.mixer->updateVolume(i, sets[s][i].volume);
            if (sets[s][i].muted) rig.mixer->toggleMute(i);
            if (sets[s][i].soloed) rig.mixer->toggleSolo(i);
        }
        auto play = rig.mixer->togglePlay();
        rig.finish(play);
        EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("play")), expected[s]);
    }
}

TEST(Playback, AVoiceThatDoesNotStartLeavesItsTrackSilent) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(1));
    rig.giveAudio(1, 2, seconds(1));
    // Source 1 fails to start, so handle 101 goes to the next voice, track 1's.
    rig.services->unplayable.insert(1);
    auto play = rig.mixer->togglePlay();
    rig.finish(play);
    EXPECT_TRUE(rig.state().isPlaying);
    EXPECT_FALSE(rig.track(0).handle);
    EXPECT_EQ(rig.track(1).handle, engine::VoiceHandle{101});
}

// Changes made while the voices start are kept; the new handles join the tracks as they are then.
TEST(Playback, StartKeepsChangesMadeWhileVoicesStart) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(2));
    rig.giveAudio(1, 2, seconds(2));
    rig.giveAudio(2, 3, seconds(2));
    // Holding play pauses the start between voices, so changes can be made part way through.
    rig.services->holdPlay.on = true;
    auto play = rig.mixer->togglePlay();
    ASSERT_EQ(rig.services->holdPlay.waiting(), 1u);
    rig.mixer->updateVolume(0, 0.3);
    rig.mixer->toggleRecArm(1);
    // Releasing one voice and then making a change checks that voices starting both before and
    // after a change keep it.
    rig.services->holdPlay.releaseOne();
    rig.mixer->updatePan(2, 0.75);
    rig.services->holdPlay.releaseAll();
    rig.finish(play);
    EXPECT_EQ(rig.track(0).volume, 0.3);
    EXPECT_TRUE(rig.track(1).isRecArmed);
    EXPECT_EQ(rig.track(2).pan, 0.75);
    EXPECT_EQ(rig.track(0).handle, engine::VoiceHandle{101});
    EXPECT_EQ(rig.track(1).handle, engine::VoiceHandle{102});
    EXPECT_EQ(rig.track(2).handle, engine::VoiceHandle{103});
}

TEST(Playback, AVoiceWhoseTrackVanishedMeanwhileIsStopped) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(2));
    rig.giveAudio(5, 2, seconds(2));
    rig.services->holdPlay.on = true;
    auto play = rig.mixer->togglePlay();
    // A project load replaces the track list with one that has no id 5.
    std::vector<Track> fewer = {rig.track(0)};
    // setTracks stands in for a load that replaces the whole list while the voices are held.
    rig.setTracks(fewer);
    rig.services->holdPlay.releaseAll();
    rig.finish(play);
    ASSERT_EQ(rig.state().tracks.size(), 1u);
    EXPECT_EQ(rig.track(0).handle, engine::VoiceHandle{101});
    EXPECT_EQ(rig.services->voiceVolume.count(102), 0u) << "the voice of the vanished track was stopped";
    EXPECT_EQ(rig.services->voiceVolume.count(101), 1u);
}

TEST(Playback, StopWhileVoicesStartWins) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(2));
    rig.giveAudio(1, 2, seconds(2));
    rig.services->holdPlay.on = true;
    auto play = rig.mixer->togglePlay();
    // The stop is issued while the voices are still held. Once they are released, no voice, timer
    // or handle is left.
    auto stop = rig.mixer->stop();
    rig.finish(stop);
    rig.services->holdPlay.releaseAll();
    rig.finish(play);
    EXPECT_FALSE(rig.state().isPlaying);
    EXPECT_TRUE(rig.services->voiceVolume.empty());
    EXPECT_TRUE(rig.clock->oneShotIntervals().empty() && rig.clock->repeatingIntervals().empty());
    for (const Track& t : rig.state().tracks) {
        EXPECT_FALSE(t.handle);
    }
}

TEST(Meters, ShowEachVoiceAndTheInputAndReadZeroWithoutSound) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(30)); // plays
    rig.giveAudio(1, 2, seconds(30)); // muted: its voice is silent
    rig.giveAudio(2, 3, seconds(30)); // armed: records
    rig.mixer->toggleMute(1);
    arm(rig, 2);
    auto rec = rig.mixer->toggleRecord();
    rig.finish(rec);
    ASSERT_EQ(rig.track(0).handle, engine::VoiceHandle{101});
    ASSERT_EQ(rig.track(1).handle, engine::VoiceHandle{102});

    rig.services->voicePeaks[101] = 0.42;
    rig.services->voicePeaks[102] = 0.0;
    rig.services->masterPeak = 0.55;
    // Only the latest input sample counts at a tick: -6 dB follows -20 dB.
    emit rig.services->stream->amplitude(platform::Amplitude{-20.0, -1.0});
    emit rig.services->stream->amplitude(platform::Amplitude{-6.0, -1.0});
    rig.clock->advance(100ms);
    const MixerState& s = rig.state();
    EXPECT_EQ(s.trackAmplitude(0), 0.42);
    EXPECT_EQ(s.trackAmplitude(1), 0.0);
    // The input level in dB becomes linear for the armed track: 10^(-6/20) ≈ 0.501.
    EXPECT_DOUBLE_EQ(s.trackAmplitude(2), std::pow(10.0, -6.0 / 20.0));
    for (int id = 3; id < 8; ++id) {
        EXPECT_EQ(s.trackAmplitude(id), 0.0);
    }
    EXPECT_EQ(s.masterAmplitude, 0.55);

    // A voice that ended and an input of silence read 0.0; the last input level holds between samples.
    emit rig.services->stream->amplitude(platform::Amplitude{-160.0, -1.0});
    rig.clock->advance(100ms);
    EXPECT_EQ(rig.state().trackAmplitude(0), 0.0);
    EXPECT_EQ(rig.state().trackAmplitude(2), 0.0);
    EXPECT_EQ(rig.state().masterAmplitude, 0.0);
    // 0 dB reads as 1.0. The second tick without a new sample shows the last level is held.
    emit rig.services->stream->amplitude(platform::Amplitude{0.0, 0.0});
    rig.clock->advance(100ms);
    rig.clock->advance(100ms);
    EXPECT_EQ(rig.state().trackAmplitude(2), 1.0);

    auto stop = rig.mixer->stop();
    rig.finish(stop);
    // After the stop, every one of the 8 ids reads 0, and not just the ids that were playing.
    EXPECT_EQ(rig.state().trackAmplitudes.size(), 8u);
    for (const auto& [id, level] : rig.state().trackAmplitudes) {
        EXPECT_EQ(level, 0.0);
    }
    EXPECT_EQ(rig.state().masterAmplitude, 0.0);
}

TEST(Meters, TrackLevelsAreBeforeTheMaster) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(30));
    auto play = rig.mixer->togglePlay();
    rig.finish(play);
    ASSERT_EQ(rig.track(0).handle, engine::VoiceHandle{101});

    // Voices start at the track gain alone: the voice's peak is the track's level.
    rig.services->voicePeaks[101] = 0.4;
    rig.clock->advance(100ms);
    EXPECT_DOUBLE_EQ(rig.state().trackAmplitude(0), 0.4);

    // The master folded into the voice by a master change is divided out of the track meter
    // but stays in the master meter.
    rig.mixer->setMasterVolume(0.5);
    rig.services->voicePeaks[101] = 0.2;
    rig.services->masterPeak = 0.2;
    rig.clock->advance(100ms);
    // The voice now carries the master, so the track meter divides it out: 0.2 / 0.5 = 0.4. The
    // master meter keeps the fake's 0.2.
    EXPECT_DOUBLE_EQ(rig.state().trackAmplitude(0), 0.4);
    EXPECT_DOUBLE_EQ(rig.state().masterAmplitude, 0.2);

    // A master of 0 silences the voice; nothing can be measured.
    rig.mixer->setMasterVolume(0.0);
    rig.services->voicePeaks[101] = 0.0;
    rig.clock->advance(100ms);
    // With the master at 0 the meter reads 0 instead of dividing by zero.
    EXPECT_EQ(rig.state().trackAmplitude(0), 0.0);

    // A new playback starts with the master folded in, and the track meter divides it out.
    auto stop = rig.mixer->stop();
    rig.finish(stop);
    rig.mixer->setMasterVolume(0.5);
    auto again = rig.mixer->togglePlay();
    rig.finish(again);
    ASSERT_TRUE(rig.track(0).handle);
    rig.services->voicePeaks[*rig.track(0).handle] = 0.15;
    rig.clock->advance(100ms);
    // The new voice starts at track gain times master, so 0.15 / 0.5 = 0.3.
    EXPECT_DOUBLE_EQ(rig.state().trackAmplitude(0), 0.3);
}

TEST(Meters, AfterStopHoldExactlyTheCurrentIds) {
    Rig rig;
    std::vector<Track> three(rig.state().tracks.begin(), rig.state().tracks.begin() + 3);
    // The list becomes ids 0, 1 and 42, and only 42 is given audio.
    three[2].id = 42;
    rig.setTracks(three);
    rig.giveAudio(42, 1, seconds(5));
    auto play = rig.mixer->togglePlay();
    rig.finish(play);
    rig.services->voicePeaks[101] = 0.9;
    rig.clock->advance(100ms);
    EXPECT_EQ(rig.state().trackAmplitude(42), 0.9);
    EXPECT_EQ(rig.state().trackAmplitudes.size(), 9u) << "entries of old ids stay while running";
    auto stop = rig.mixer->stop();
    rig.finish(stop);
    // The stop rebuilds the map from the current track ids, dropping the 7 old ids and keeping 42.
    EXPECT_EQ(rig.state().trackAmplitudes, (std::map<int, double>{{0, 0.0}, {1, 0.0}, {42, 0.0}}));
}

TEST(Seek, MovesTheStartAndEveryVoice) {
    Rig rig;
    CapturedOutput out;
    int published = 0;
    QObject::connect(rig.mixer.get(), &MixerNotifier::stateChanged, [&] { ++published; });
    rig.mixer->seek(0.5);
    // There is no length to seek in, so nothing is published.
    EXPECT_EQ(published, 0) << "nothing to seek in";

    rig.giveAudio(0, 1, seconds(10));
    rig.setMaxDuration(seconds(10));
    rig.mixer->seek(0.5);
    EXPECT_EQ(rig.state().currentPosition, seconds(5));
    // When not playing, the seek only moves the start position and no voice is touched.
    EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("seek")).isEmpty());

    rig.setMaxDuration(Duration{3});
    rig.mixer->seek(0.5);
    // 0.5 × 3 µs = 1.5 µs, which rounds away from zero to 2.
    EXPECT_EQ(rig.state().currentPosition, Duration{2}) << "1.5 us rounds away from zero";

    rig.setMaxDuration(seconds(10));
    rig.mixer->seek(0.0);
    auto play = rig.mixer->togglePlay();
    rig.finish(play);
    rig.mixer->seek(0.25);
    // 0.25 × 10 s = 2500000 µs, sent to the playing voice 101.
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("seek")), QStringList{QStringLiteral("seek 101 2500000")});
}

TEST(Reset, DuringRecordingStoresTheTakeThenStartsOver) {
    Rig rig;
    rig.mixer->setMetronomeMode(MetronomeMode::visual);
    rig.mixer->setBpm(90);
    rig.mixer->setBeatsPerBar(3);
    rig.mixer->setMetronomeVolume(0.2);
    rig.mixer->setMasterVolume(0.4);
    rig.mixer->setInputDevice({QStringLiteral("x"), QStringLiteral("X")});
    arm(rig, 4);
    auto rec = rig.mixer->toggleRecord();
    rig.finish(rec);
    const QString path = takePath(rig);
    rig.services->loadable[path] = engine::AudioSource{7};
    std::vector<QString> pathsSeen;
    QObject::connect(rig.mixer.get(), &MixerNotifier::stateChanged, [&](const MixerState& s) {
        for (const Track& t : s.tracks) {
            if (t.audioFilePath) pathsSeen.push_back(*t.audioFilePath);
        }
    });
    auto reset = rig.mixer->resetAll();
    rig.finish(reset);
    // pathsSeen catches the take in some published state before the reset state.
    EXPECT_NE(std::find(pathsSeen.begin(), pathsSeen.end(), path), pathsSeen.end()) << "the take was stored first";
    MixerState expected = MixerState::initial();
    // The reset state has an empty amplitude map, unlike MixerState::initial.
    expected.trackAmplitudes.clear();
    EXPECT_EQ(rig.state(), expected);
    // The metronome also goes back to its defaults: 120 BPM, 4 beats, volume 0.6, not visual-only,
    // not running.
    EXPECT_EQ(rig.services->bpm, 120);
    EXPECT_EQ(rig.services->beatsPerBar, 4);
    EXPECT_EQ(rig.services->volume, 0.6);
    EXPECT_FALSE(rig.services->visualOnly);
    EXPECT_FALSE(rig.services->metronomeRunning);
}

TEST(Quit, DeletesOnlyTheFilesThisRunMade) {
    Rig rig;
    const QString support = rig.dirs->support;
    const QString docs = rig.dirs->docs;
    QDir().mkpath(support);
    // A take this run recorded, held by no track at the quit: the run's own, so it goes.
    arm(rig, 0);
    auto start = rig.mixer->toggleRecord();
    rig.finish(start);
    const QString take = takePath(rig);
    {
        QFile f(take);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    auto end = rig.mixer->toggleRecord();
    rig.finish(end);

    // A folder of the user's, reached through a link that looks like a working folder.
    const QString band = rig.root + QStringLiteral("/Music/band");
    QDir().mkpath(band);
    // docs/session_42 is a link into the band folder, so a deletion through it would remove a file
    // the user owns.
    ASSERT_TRUE(QFile::link(band, docs + QStringLiteral("/session_42")));
    struct Row {
        QString path;
        bool throughPicker; // loaded as the user does, else set on the track as it is
    };
    // Every file here is one the user gave a track, so none is deleted, whatever its name or folder.
    const std::vector<Row> rows = {
        {support + QStringLiteral("/rec_1700000000000.wav"), false},
        {docs + QStringLiteral("/session_1700000000001/track_0.wav"), false},
        {docs + QStringLiteral("/session_1700000000001/sub/track_1.wav"), false},
        {docs + QStringLiteral("/rec_1700000000002.wav"), false},
        {support + QStringLiteral("/rec_17a.wav"), false},
        {docs + QStringLiteral("/session_abc/track.wav"), false},
        {docs + QStringLiteral("/projects/session_5/track.wav"), false},
        {docs + QStringLiteral("/session_5/../mine.wav"), false},
        {rig.root + QStringLiteral("/music/song.wav"), false},
        {docs + QStringLiteral("/session_1700000000000/take.wav"), true}, // from an earlier run's folder
        {support + QStringLiteral("/rec_1699999999999.wav"), true},        // rescued from a run that crashed
        {docs + QStringLiteral("/session_42/song.wav"), true},             // lies in ~/Music/band
    };
    // The session_5 folder must exist so that the path through ".." resolves to docs/mine.wav.
    QDir().mkpath(docs + QStringLiteral("/session_5")); // so that "session_5/.." resolves on disk
    std::vector<Track> tracks;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Files are created at the cleaned path, while tracks get the path as written, including
        // the ".." one.
        const QString onDisk = QDir::cleanPath(rows[i].path);
        QDir().mkpath(QFileInfo(onDisk).path());
        QFile f(onDisk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
        f.close();
        Track t;
        t.id = static_cast<int>(i);
        t.name = QStringLiteral("T");
        // Rows loaded through the picker get no path here; loadTrackFile sets the path below, so
        // it enters as a file the user chose.
        if (!rows[i].throughPicker) {
            t.audioFilePath = rows[i].path;
        }
        tracks.push_back(t);
    }
    // A track path whose file does not exist produces no output line at quit.
    Track missing;
    missing.id = 99;
    missing.audioFilePath = support + QStringLiteral("/rec_1.wav"); // already gone: no line
    tracks.push_back(missing);
    rig.setTracks(tracks);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].throughPicker) {
            rig.services->loadable[rows[i].path] = engine::AudioSource{static_cast<std::uint32_t>(50 + i)};
            rig.dialogs->pick = platform::PickedFile{rows[i].path, QFileInfo(rows[i].path).fileName()};
            auto load = rig.mixer->loadTrackFile(static_cast<int>(i));
            rig.finish(load);
            ASSERT_EQ(rig.track(static_cast<int>(i)).audioFilePath, rows[i].path);
        }
    }

    CapturedOutput out;
    auto quit = rig.mixer->cleanupAndExit();
    rig.finish(quit);
    for (const Row& r : rows) {
        EXPECT_TRUE(QFileInfo(QDir::cleanPath(r.path)).isFile()) << r.path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(band + QStringLiteral("/song.wav")).isFile());
    EXPECT_FALSE(QFileInfo::exists(take));
    // The only deletion is this run's take. Every file a track was given, by path or through the
    // picker, survives.
    EXPECT_EQ(out.lines, (QStringList{QStringLiteral("Cleaning up and exiting..."), QStringLiteral("Deleted file: ") + take,
                                      QStringLiteral("Cleanup finished. Exiting.")}))
        << out.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rig.exitCode, 0);
    // Quitting disposes both the audio and the metronome services.
    EXPECT_TRUE(rig.services->disposedAudio && rig.services->disposedMetronome);
}

namespace {

// Takes away write access to folders for the life of the object. Root is not held back by
// permissions, so the file-system user and group become "nobody" on this thread meanwhile.
class WithoutWriteAccess {
public:
    // reachable gets read and search bits for others so that, after the user switch, the path down
    // to the folders can still be walked. Each folder becomes read and search only, for owner and
    // others.
    explicit WithoutWriteAccess(QStringList folders, const QString& reachable) : _folders(std::move(folders)) {
        // nobody must still reach the folders.
        QFile::setPermissions(reachable, QFile::permissions(reachable) | QFileDevice::ExeOther | QFileDevice::ReadOther);
        for (const QString& f : _folders) {
            QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
        }
        if (::geteuid() == 0) {
            ::setfsgid(65534);
            ::setfsuid(65534);
            _dropped = true;
        }
    }
    // The folders end with read, write and search for the owner only, whatever their bits were
    // before.
    ~WithoutWriteAccess() {
        if (_dropped) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
        for (const QString& f : _folders) {
            QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

private:
    QStringList _folders;
    bool _dropped = false;
};

// The parent folder is created first. If the file cannot be opened, the path is still returned,
// and the callers' file checks show the failure.
QString writeTake(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write("RIFF");
    }
    return path;
}

// Both kinds of deletion line are kept, so a test can check successes and errors in one list.
QStringList deletedLines(const CapturedOutput& out) {
    QStringList found;
    for (const QString& l : out.lines) {
        if (l.startsWith(QStringLiteral("Deleted file: ")) || l.startsWith(QStringLiteral("Error deleting file "))) {
            found << l;
        }
    }
    return found;
}

} // namespace

TEST(Quit, StopsARecordingFirstAndKeepsGoingWhenAFileCannotBeDeleted) {
    Rig rig;
    arm(rig, 0);
    auto rec = rig.mixer->toggleRecord();
    rig.finish(rec);
    // The take is written at the path the record start chose, so the quit sees it as this run's
    // take.
    const QString take = writeTake(takePath(rig));
    rig.services->loadable[take] = engine::AudioSource{3};
    CapturedOutput out;
    {
        // A real failure: the take's folder does not let it be removed.
        WithoutWriteAccess readOnly({rig.dirs->support}, rig.root);
        auto quit = rig.mixer->cleanupAndExit();
        rig.finish(quit);
    }
    EXPECT_FALSE(rig.state().isRecording);
    // The quit stopped the recording and loaded the take onto track 0, since loadable has an entry
    // for it.
    EXPECT_EQ(rig.track(0).audioFilePath, take);
    // The take is held by track 0 and is still a deletion target; only the lack of write access
    // keeps it on disk.
    EXPECT_TRUE(QFileInfo(take).isFile());
    const QStringList errors = deletedLines(out);
    ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Error deleting file ") + take + QStringLiteral(": ")));
    // The error line has text after the colon, so the failure's reason is given.
    EXPECT_GT(errors[0].size(), (QStringLiteral("Error deleting file ") + take + QStringLiteral(": ")).size());
    EXPECT_EQ(out.lines.last(), QStringLiteral("Cleanup finished. Exiting."));
    EXPECT_EQ(rig.exitCode, 0);
    const QStringList& calls = rig.services->calls;
    // The recording is stopped before the audio service is disposed.
    EXPECT_LT(calls.indexOf(QStringLiteral("stopRecording")), calls.indexOf(QStringLiteral("disposeAudio")));
}

// A take whose track went away during the take is told to the user by its path: it is theirs
// from then on, and the quit leaves it.
TEST(Quit, KeepsATakeThatNoTrackCouldTake) {
    Rig rig;
    arm(rig, 1);
    auto start = rig.mixer->toggleRecord();
    rig.finish(start);
    const QString take = writeTake(takePath(rig));
    std::vector<Track> tracks = rig.state().tracks;
    // The armed track is removed while recording, so the stop cannot place the take on any track.
    tracks.erase(tracks.begin() + 1);
    rig.setTracks(tracks);
    auto stop = rig.mixer->toggleRecord();
    rig.finish(stop);

    CapturedOutput out;
    auto quit = rig.mixer->cleanupAndExit();
    rig.finish(quit);
    EXPECT_TRUE(QFileInfo(take).isFile());
    // No deletion is attempted for this take: after the warning it is left to the user.
    EXPECT_TRUE(deletedLines(out).isEmpty()) << deletedLines(out).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rig.exitCode, 0);
}

TEST(Quit, SomethingOtherThanAFileAtATakesPathIsSkippedSilently) {
    Rig rig;
    // A folder with a take's name, holding a subfolder, is left alone without any line.
    const QString folder = rig.dirs->support + QStringLiteral("/rec_1700000000000.wav");
    QDir().mkpath(folder + QStringLiteral("/inner"));
    Track t;
    t.id = 0;
    t.audioFilePath = folder;
    rig.setTracks({t});
    CapturedOutput out;
    auto quit = rig.mixer->cleanupAndExit();
    rig.finish(quit);
    EXPECT_EQ(out.lines, (QStringList{QStringLiteral("Cleaning up and exiting..."),
                                      QStringLiteral("Cleanup finished. Exiting.")}));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/inner")).isDir());
    EXPECT_EQ(rig.exitCode, 0);
}

TEST(Quit, AlsoDeletesThisRunsTakesThatNoTrackHoldsButNoOtherRunsTakes) {
    Rig rig;
    auto record = [&](int id) {
        arm(rig, id);
        auto start = rig.mixer->toggleRecord();
        rig.finish(start);
        const QString take = writeTake(takePath(rig));
        auto end = rig.mixer->toggleRecord();
        rig.finish(end);
        // Moving the clock by a second gives each take its own path.
        rig.clock->time = rig.clock->time.addSecs(1);
        return take;
    };
    const QString replaced = record(0);
    // The second take on track 0 replaces the first, so the first is held by no track.
    const QString kept = record(0); // replaces the first take on track 0
    const QString cleared = record(1);
    auto clear = rig.mixer->clearTrack(1);
    rig.finish(clear);
    ASSERT_EQ(rig.track(0).audioFilePath, kept);
    ASSERT_FALSE(rig.track(1).audioFilePath.has_value());
    // Another run's take, and a user's file beside them.
    const QString otherRun = writeTake(rig.dirs->support + QStringLiteral("/rec_1600000000000.wav"));
    const QString mine = writeTake(rig.dirs->support + QStringLiteral("/notes.wav"));

    CapturedOutput out;
    auto quit = rig.mixer->cleanupAndExit();
    rig.finish(quit);
    // The order is the take still on a track first, then the replaced take, then the cleared one.
    EXPECT_EQ(deletedLines(out), (QStringList{QStringLiteral("Deleted file: ") + kept,
                                              QStringLiteral("Deleted file: ") + replaced,
                                              QStringLiteral("Deleted file: ") + cleared}));
    EXPECT_FALSE(QFileInfo::exists(replaced));
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(cleared));
    EXPECT_TRUE(QFileInfo(otherRun).isFile());
    EXPECT_TRUE(QFileInfo(mine).isFile());
    EXPECT_EQ(out.lines.first(), QStringLiteral("Cleaning up and exiting..."));
    EXPECT_EQ(out.lines.last(), QStringLiteral("Cleanup finished. Exiting."));
    EXPECT_EQ(rig.exitCode, 0);
}

namespace {

// What the flags and the running timers show.
enum class Seen { idle, countIn, recording, playing, inconsistent };

// The machine's state behind what is seen once the transport has settled.
TransportState settled(Seen seen) {
    // inconsistent has no machine state, so it maps to idle like idle itself.
    switch (seen) {
    case Seen::countIn: return TransportState::countingIn;
    case Seen::recording: return TransportState::recording;
    case Seen::playing: return TransportState::playing;
    default: return TransportState::idle;
    }
}

const char* name(Seen t) {
    switch (t) {
    case Seen::idle: return "idle";
    case Seen::countIn: return "count-in";
    case Seen::recording: return "recording";
    case Seen::playing: return "playing";
    case Seen::inconsistent: return "inconsistent";
    }
    return "?";
}

// The transport state as the flags and the running timers show it.
Seen observe(const Rig& rig) {
    const MixerState& s = rig.state();
    const auto oneShots = rig.clock->oneShotIntervals();
    const auto meters = rig.clock->repeatingIntervals();
    // The meter counts only as running when exactly one 100 ms repeating timer exists.
    const bool meter = meters == std::vector<qint64>{100};
    if (!s.isCountInActive && !s.isRecording && !s.isPlaying && oneShots.empty() && meters.empty()) {
        return Seen::idle;
    }
    // A count-in is marked by exactly one one-shot timer, its wait, and no meter.
    if (s.isCountInActive && !s.isRecording && !s.isPlaying && oneShots.size() == 1 && meters.empty()) {
        return Seen::countIn;
    }
    if (!s.isCountInActive && s.isRecording && s.isPlaying && meter && oneShots.empty()) {
        return Seen::recording;
    }
    // 5200 ms is the 5 s track length given in the transition test plus 200 ms.
    if (!s.isCountInActive && !s.isRecording && s.isPlaying && meter && oneShots == std::vector<qint64>{5200}) {
        return Seen::playing;
    }
    return Seen::inconsistent;
}

enum class Action { togglePlay, stop, toggleRecord, autoStop, countInEnds, resetAll };

} // namespace

// Each row builds a fresh rig with 5 s of audio on track 0 (unless noAudio) and track 1 armed. It
// reaches the row's starting state, checks it against both the observation and the machine,
// applies one action, and checks again.
TEST(TransportStates, Transitions) {
    struct Row {
        Seen from;
        Action action;
        Seen to;
        bool takeStored;
        const char* what;
        bool noAudio = false;
        bool captureFails = false;
    };
    const std::vector<Row> rows = {
        {Seen::idle, Action::togglePlay, Seen::playing, false, "play with audio"},
        {Seen::idle, Action::togglePlay, Seen::idle, false, "play without audio", true},
        {Seen::playing, Action::togglePlay, Seen::idle, false, "play again stops"},
        {Seen::playing, Action::stop, Seen::idle, false, "stop"},
        {Seen::playing, Action::autoStop, Seen::idle, false, "auto-stop"},
        {Seen::idle, Action::toggleRecord, Seen::recording, false, "record without count-in"},
        {Seen::idle, Action::toggleRecord, Seen::idle, false, "capture does not start", false, true},
        {Seen::countIn, Action::countInEnds, Seen::recording, false, "count-in runs out"},
        {Seen::countIn, Action::stop, Seen::idle, false, "stop cancels the count-in"},
        {Seen::countIn, Action::togglePlay, Seen::idle, false, "play cancels the count-in"},
        {Seen::countIn, Action::toggleRecord, Seen::countIn, false, "record during count-in is ignored"},
        {Seen::recording, Action::toggleRecord, Seen::idle, true, "record again stores the take"},
        {Seen::recording, Action::stop, Seen::idle, true, "stop stores the take"},
        {Seen::recording, Action::togglePlay, Seen::idle, true, "play stores the take"},
        {Seen::playing, Action::toggleRecord, Seen::recording, false, "record while playing"},
        {Seen::playing, Action::resetAll, Seen::idle, false, "reset while playing"},
        {Seen::countIn, Action::resetAll, Seen::idle, false, "reset during count-in"},
        {Seen::recording, Action::resetAll, Seen::idle, false, "reset while recording"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rig rig;
        if (!r.noAudio) {
            rig.giveAudio(0, 1, seconds(5));
        }
        rig.mixer->toggleRecArm(1);
        rig.services->startSucceeds = !r.captureFails;
        std::vector<QCoro::Task<void>> running;
        if (r.from == Seen::countIn) {
            rig.mixer->setCountInBeats(2);
            running.push_back(rig.mixer->toggleRecord());
        } else if (r.from == Seen::recording) {
            running.push_back(rig.mixer->toggleRecord());
        } else if (r.from == Seen::playing) {
            running.push_back(rig.mixer->togglePlay());
        }
        // Lets the started coroutines run as far as they can, so the starting state is in place
        // before it is checked.
        QCoreApplication::processEvents();
        ASSERT_EQ(observe(rig), r.from) << name(observe(rig));
        ASSERT_EQ(rig.mixer->transport().state(), settled(r.from));

        switch (r.action) {
        case Action::togglePlay: running.push_back(rig.mixer->togglePlay()); break;
        case Action::stop: running.push_back(rig.mixer->stop()); break;
        case Action::toggleRecord: running.push_back(rig.mixer->toggleRecord()); break;
        // 5200 ms reaches the auto-stop of the 5 s track plus 200 ms.
        case Action::autoStop: rig.clock->advance(5200ms); break;
        // 1000 ms is the count-in of 2 beats at the default 120 BPM.
        case Action::countInEnds: rig.clock->advance(1000ms); break;
        case Action::resetAll: running.push_back(rig.mixer->resetAll()); break;
        }
        for (auto& task : running) {
            // When the row should end in a count-in, the tasks are left pending so the count-in is
            // still seen. The stop at the end drains them.
            if (r.to != Seen::countIn) rig.finish(task);
        }
        EXPECT_EQ(observe(rig), r.to) << name(observe(rig));
        EXPECT_EQ(rig.mixer->transport().state(), settled(r.to))
            << transportStateName(rig.mixer->transport().state());
        // The machine's flags must match the three flags in the published state.
        EXPECT_EQ(rig.mixer->transport().flags(),
                  (TransportFlags{rig.state().isPlaying, rig.state().isRecording, rig.state().isCountInActive}));
        // A take lands on track 1 only when a recording is ended by record, stop or play. A reset
        // ends in the initial tracks, with no take on any of them.
        EXPECT_EQ(rig.track(1).audioFilePath.has_value(), r.takeStored);
        if (r.action == Action::resetAll) {
            MixerState fresh = MixerState::initial();
            fresh.trackAmplitudes.clear();
            EXPECT_EQ(rig.state(), fresh);
        }
        // Nothing is left waiting when the row ends.
        auto end = rig.mixer->stop();
        rig.finish(end);
        for (auto& task : running) {
            rig.finish(task);
        }
    }
}
