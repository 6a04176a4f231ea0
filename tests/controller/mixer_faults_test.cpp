// Faults the controller is told of without asking: a take the capture ended by itself is
// finished exactly as on the user's stop, and a lost output stops the transport.

#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "controller_fakes.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Builds the path the controller is expected to give a take: the support folder plus the fake
// clock's time in ms. The fake clock moves only on advance, so the path worked out after the start
// still matches the one used at the start.
QString takePath(const Rig& rig) {
    return rig.dirs->support + QStringLiteral("/rec_") + QString::number(rig.clock->time.toMSecsSinceEpoch()) +
           QStringLiteral(".wav");
}

// Track 0 plays under a take on track 1, with the metronome clicking; the take loads as source 9.
QString startTake(Rig& rig) {
    // Track 0 gets source 1 with 10 s, so there is one voice to play under the take; its handle is
    // the fake's first, 101.
    rig.giveAudio(0, 1, seconds(10));
    rig.mixer->setMetronomeMode(MetronomeMode::audio);
    rig.mixer->toggleRecArm(1);
    auto start = rig.mixer->toggleRecord();
    rig.finish(start);
    const QString path = takePath(rig);
    // Registered after the start and before any stop, so the finishing load of the take finds it
    // as source 9 with 3 s.
    rig.services->loadable[path] = engine::AudioSource{9};
    rig.services->lengths[9] = seconds(3);
    return path;
}

void expectStoppedWithTake(const Rig& rig, const QString& path) {
    const MixerState& s = rig.state();
    // The take is finished only if every transport flag is down, every voice is gone and no timer
    // is left.
    EXPECT_FALSE(s.isRecording || s.isPlaying || s.isCountInActive);
    EXPECT_EQ(rig.track(1).audioFilePath, path);
    EXPECT_EQ(rig.track(1).source, engine::AudioSource{9});
    // The expected name matches the fake clock's 14:05:07 start as minute 5 and second 7.
    EXPECT_EQ(rig.track(1).name, QStringLiteral("Rec: 5:7"));
    EXPECT_FALSE(rig.track(1).isRecArmed);
    // The 3 s take is shorter than track 0's 10 s, so the longest length stays 10 s.
    EXPECT_EQ(s.maxDuration, seconds(10));
    EXPECT_EQ(s.currentAmplitude, -160.0);
    for (const Track& t : s.tracks) {
        EXPECT_FALSE(t.handle) << t.id;
    }
    EXPECT_FALSE(rig.services->metronomeRunning);
    EXPECT_TRUE(rig.clock->repeatingIntervals().empty()) << "the meters stopped";
    EXPECT_TRUE(rig.clock->oneShotIntervals().empty());
    // Exactly one stopRecording, so a second end or stop never asks the capture again.
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("stopRecording")).size(), 1);
    // Only track 0's voice, handle 101, was ever stopped.
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("stopVoice")), QStringList{QStringLiteral("stopVoice 101")});
}

} // namespace

TEST(Faults, ATakeThatEndsOnItsOwnIsFinishedAsOnTheUsersStop) {
    Rig rig;
    const QString path = startTake(rig);
    ASSERT_TRUE(rig.services->takeEnded);
    CapturedOutput out;
    rig.services->takeEnded(QStringLiteral("Cannot write the take: No space left on device"));
    // Gives queued work a turn before the printed lines are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(out.lines, (QStringList{QStringLiteral("Stopping recording..."),
                                      QStringLiteral("Recording stopped. Path: ") + path,
                                      QStringLiteral("Loading recorded file into track 1..."),
                                      QStringLiteral("Source loaded successfully set into track.")}));
    expectStoppedWithTake(rig, path);
    // The level subscription is gone.
    emit rig.services->stream->amplitude(platform::Amplitude{-1.0, -1.0});
    EXPECT_EQ(rig.state().currentAmplitude, -160.0);

    // A word that comes late, and the user's stop after it, change nothing.
    rig.services->takeEnded(QStringLiteral("late"));
    auto stop = rig.mixer->stop();
    rig.finish(stop);
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("stopRecording")).size(), 1);
    expectStoppedWithTake(rig, path);
}

// Whichever comes first, the user's stop or the capture's own end, the take is finished once.
TEST(Faults, AnEndDuringTheUsersStopOrDuringTheStartFinishesTheTakeOnce) {
    {
        Rig rig;
        const QString path = startTake(rig);
        // Parks stopRecording so the user's stop is still in flight when the capture's own end
        // arrives.
        rig.services->holdStopRecording.on = true;
        CapturedOutput out;
        auto stop = rig.mixer->stop();
        ASSERT_EQ(rig.services->holdStopRecording.waiting(), 1u);
        rig.services->takeEnded(QStringLiteral("The input device is gone"));
        // With a stop already under way, this returns at once rather than starting a second
        // finish.
        auto again = rig.mixer->togglePlay();
        EXPECT_TRUE(again.isReady()) << "a second stop waits for nothing";
        rig.services->holdStopRecording.releaseAll();
        rig.finish(stop);
        EXPECT_EQ(out.lines.count(QStringLiteral("Stopping recording...")), 1);
        expectStoppedWithTake(rig, path);
    }
    {
        // The capture ends right as it starts: the start finishes the take instead of playing.
        Rig rig;
        rig.giveAudio(0, 1, seconds(10));
        rig.mixer->toggleRecArm(1);
        // Parks the start inside startRecording so the end lands before the start has returned.
        rig.services->holdStartRecording.on = true;
        auto start = rig.mixer->toggleRecord();
        ASSERT_EQ(rig.services->holdStartRecording.waiting(), 1u);
        rig.services->takeEnded(QStringLiteral("The input device is gone"));
        const QString path = takePath(rig);
        // Set before the release, as the start now goes straight to finishing and loading the
        // take.
        rig.services->loadable[path] = engine::AudioSource{9};
        rig.services->holdStartRecording.releaseAll();
        rig.finish(start);
        // No voice was started, because the start saw the take had already ended.
        EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("play")).isEmpty());
        EXPECT_FALSE(rig.state().isRecording || rig.state().isPlaying);
        EXPECT_EQ(rig.track(1).source, engine::AudioSource{9});
        EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("stopRecording")).size(), 1);
    }
}

TEST(Faults, ALostOutputStopsThePlaybackAndATakeAndNothingWhenIdle) {
    {
        Rig rig;
        rig.giveAudio(0, 1, seconds(10));
        rig.giveAudio(2, 2, seconds(4));
        rig.mixer->setMetronomeMode(MetronomeMode::audio);
        auto play = rig.mixer->togglePlay();
        rig.finish(play);
        ASSERT_TRUE(rig.state().isPlaying);
        ASSERT_TRUE(rig.services->outputLost);
        rig.services->outputLost(QStringLiteral("Connection terminated"));
        EXPECT_FALSE(rig.state().isPlaying);
        for (const Track& t : rig.state().tracks) {
            EXPECT_FALSE(t.handle) << t.id;
        }
        EXPECT_FALSE(rig.services->metronomeRunning);
        EXPECT_TRUE(rig.clock->oneShotIntervals().empty()) << "no auto-stop left";
        EXPECT_TRUE(rig.clock->repeatingIntervals().empty()) << "the meters stopped";
        // A lost output also resets the master meter to 0.0.
        EXPECT_EQ(rig.state().masterAmplitude, 0.0);

        // Idle: nothing to stop.
        const QStringList calls = rig.services->calls;
        rig.services->outputLost(QStringLiteral("again"));
        EXPECT_EQ(rig.services->calls, calls);
        // Play works as before (the services reopen the output).
        auto again = rig.mixer->togglePlay();
        rig.finish(again);
        EXPECT_TRUE(rig.state().isPlaying);
        // A record asks for the output before anything else.
        auto stop = rig.mixer->stop();
        rig.finish(stop);
        rig.mixer->toggleRecArm(1);
        // Cleared so the first logged call is the record's own.
        rig.services->calls.clear();
        auto record = rig.mixer->toggleRecord();
        rig.finish(record);
        ASSERT_FALSE(rig.services->calls.isEmpty());
        EXPECT_EQ(rig.services->calls.first(), QStringLiteral("prepareOutput"));
        EXPECT_TRUE(rig.state().isRecording);
    }
    {
        Rig rig;
        const QString path = startTake(rig);
        // A lost output in the middle of a take takes the same finish path as the user's stop,
        // loading the take.
        rig.services->outputLost(QStringLiteral("Connection terminated"));
        expectStoppedWithTake(rig, path);
    }
}

// A finish that fails before the take is stopped leaves the take running: the next stop finishes it.
TEST(Faults, AFinishThatFailsLeavesTheTakeForTheNextStop) {
    Rig rig;
    const QString path = startTake(rig);
    rig.services->stopThrows = true;
    // The stop throws out of the controller, so the coroutine catches it and records that it
    // threw.
    auto failing = [](MixerNotifier& mixer, bool& threw) -> QCoro::Task<void> {
        try {
            co_await mixer.stop();
        } catch (const std::runtime_error&) {
            threw = true;
        }
    };
    bool threw = false;
    auto first = failing(*rig.mixer, threw);
    rig.finish(first);
    EXPECT_TRUE(threw);
    // The take keeps recording and playing, and the transport stays in recording, so a later stop
    // can still finish it.
    EXPECT_TRUE(rig.state().isRecording && rig.state().isPlaying);
    EXPECT_EQ(rig.mixer->transport().state(), TransportState::recording);

    rig.services->stopThrows = false;
    // Removes the failed attempt's stopRecording entry, so the count of one checked later covers
    // only the second stop.
    rig.services->calls.removeAll(QStringLiteral("stopRecording"));
    auto second = rig.mixer->stop();
    rig.finish(second);
    expectStoppedWithTake(rig, path);
    // After the retry succeeds, the transport is back to idle.
    EXPECT_EQ(rig.mixer->transport().state(), TransportState::idle);
}
