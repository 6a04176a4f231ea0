// The main screen on a controller over stand-in services: what a user sees of faults, failed
// takes and seeks made while playing.

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "controller_fakes.h"
#include "features/mixer/presentation/dialogs/notice.h"
#include "features/mixer/presentation/pages/mixer_screen.h"
#include "features/mixer/presentation/widgets/time_slider.h"
#include "test_support.h"

using namespace std::chrono_literals;

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The screen over a rig's controller, wired to it as the application wires it.
struct ScreenRig {
    Rig rig;
    MixerScreen screen{*rig.mixer, MixerActions::forNotifier(*rig.mixer, nullptr)};
    // The slider's frame clock, moved by hand with the controller's clock.
    std::chrono::microseconds uiNow{1'700'000'000'000'000};

    ScreenRig() {
        ui::setClockForTesting([this] { return uiNow; });
        screen.resize(1600, 900);
        screen.show();
        QCoreApplication::processEvents();
    }
    ~ScreenRig() { ui::setClockForTesting({}); }
    ScreenRig(const ScreenRig&) = delete;
    ScreenRig& operator=(const ScreenRig&) = delete;

    void advance(std::chrono::milliseconds by) {
        uiNow += by;
        rig.clock->advance(by);
    }
    void run(QCoro::Task<void> task) { rig.finish(task); }
};

} // namespace

// A fault that ends a take or a playback says why in the notice bar; one that ends nothing
// shows nothing.
TEST(FaultNotice, TheReasonShowsInTheNoticeBar) {
    enum class Running { take, playback, nothing };
    const struct {
        Running running;
        bool outputLost; // else the capture ended the take
        QString reason;
        QString notice;
    } cases[] = {
        {Running::take, false, QStringLiteral("No space left on device"),
         QStringLiteral("Recording stopped: no space left on device. The take so far is kept.")},
        {Running::take, false, QStringLiteral("Cannot write the take: System error : No space left on device."),
         QStringLiteral("Recording stopped: no space left on device. The take so far is kept.")},
        {Running::take, false, QStringLiteral("The input device is gone: stream closed."),
         QStringLiteral("Recording stopped: the input device is gone: stream closed. The take so far is kept.")},
        {Running::take, true, QStringLiteral("The output device is gone"),
         QStringLiteral("Recording stopped: the output device is gone. The take so far is kept.")},
        {Running::playback, true, QStringLiteral("ALSA device unplugged"),
         QStringLiteral("Playback stopped: ALSA device unplugged.")},
        {Running::nothing, true, QStringLiteral("The output device is gone"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        ScreenRig s;
        s.rig.giveAudio(0, 1, 10s);
        s.rig.setMaxDuration(10s);
        if (c.running == Running::take) {
            s.rig.mixer->toggleRecArm(1);
            s.run(s.rig.mixer->toggleRecord());
            ASSERT_TRUE(s.rig.state().isRecording);
            s.rig.services->loadable[*s.rig.services->startedPath] = engine::AudioSource{9};
        } else if (c.running == Running::playback) {
            s.run(s.rig.mixer->togglePlay());
            ASSERT_TRUE(s.rig.state().isPlaying);
        }
        EXPECT_EQ(currentNotice(&s.screen), QString());
        (c.outputLost ? s.rig.services->outputLost : s.rig.services->takeEnded)(c.reason);
        ASSERT_TRUE(spinUntil([&] { return !s.rig.state().isRecording && !s.rig.state().isPlaying; }));
        EXPECT_EQ(currentNotice(&s.screen), c.notice);
    }
}

// A take that cannot be loaded, or whose track went during the take, is told in the notice bar.
TEST(FaultNotice, ATakeThatCannotBePlacedIsTold) {
    for (bool removeTrack : {false, true}) {
        SCOPED_TRACE(removeTrack ? "track removed" : "load fails");
        ScreenRig s;
        s.rig.mixer->toggleRecArm(1);
        s.run(s.rig.mixer->toggleRecord());
        ASSERT_TRUE(s.rig.services->startedPath);
        const QString path = *s.rig.services->startedPath;
        if (removeTrack) {
            s.rig.services->loadable[path] = engine::AudioSource{9};
            std::vector<Track> tracks = s.rig.state().tracks;
            tracks.erase(tracks.begin() + 1);
            s.rig.setTracks(tracks);
        }
        s.run(s.rig.mixer->toggleRecord());
        EXPECT_EQ(currentNotice(&s.screen),
                  removeTrack ? QStringLiteral("The take's track is gone. The take is kept: ") + path
                              : QStringLiteral("The take could not be loaded. The file is kept: ") + path);
    }
}

// While playing, ← and → step from the position that sounds and the slider goes there; while
// stopped they step the stored point.
TEST(SeekKeys, StepFromWhatSoundsAndTheSliderFollows) {
    ScreenRig s;
    s.rig.services->lengths[1] = 60s;
    s.rig.giveAudio(0, 1, 60s);
    s.rig.setMaxDuration(60s);
    s.run(s.rig.mixer->togglePlay());
    ASSERT_TRUE(s.rig.state().isPlaying);
    ASSERT_TRUE(s.screen.timeSlider());

    const struct {
        std::chrono::milliseconds wait;
        Qt::Key key;
        Duration expected;
    } steps[] = {
        {30s, Qt::Key_Right, 31s}, // from 0:30 sounding, not from the stored 0:00
        {5s, Qt::Key_Left, 35s},   // 0:36 sounding
        {0s, Qt::Key_Up, 0s},
        {2s, Qt::Key_Up, 0s},      // the same point again: the slider goes back all the same
        {0s, Qt::Key_Down, 60s},
        {10s, Qt::Key_Left, 59s},  // the sounding position stops at the end
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.wait.count());
        s.advance(step.wait);
        QTest::keyClick(&s.screen, step.key);
        EXPECT_EQ(s.rig.state().currentPosition, step.expected);
        EXPECT_EQ(s.screen.timeSlider()->shownPosition(), step.expected);
    }

    // Stopped, the stored point is the one stepped.
    s.run(s.rig.mixer->stop());
    s.advance(10s);
    QTest::keyClick(&s.screen, Qt::Key_Left);
    EXPECT_EQ(s.rig.state().currentPosition, 58s);
    EXPECT_EQ(s.screen.timeSlider()->shownPosition(), 58s);
}
