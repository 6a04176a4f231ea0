/*
 * Drives PlaybackTimer and TimeSlider with a FakeClock so that elapsed time is exact. The timer
 * receives (playing, recording) flag pairs and is checked for its seconds-and-milliseconds text,
 * its ticking state and its colour. The slider receives play state, total length and start
 * position, and is checked for the fraction it shows, the thumb position after tick(), and the
 * seeks it emits.
 */
#include <gtest/gtest.h>

#include "ui/material_slider.h"
#include "features/mixer/presentation/widgets/playback_timer.h"
#include "features/mixer/presentation/widgets/time_slider.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(PlaybackTimer, CountsFromZeroFreezesAndStartsAgain) {
    FakeClock clock;
    PlaybackTimer timer(false, false);
    EXPECT_EQ(timer.text(), QStringLiteral("00.000"));
    EXPECT_FALSE(timer.isTicking());

    timer.setFlags(true, false);
    EXPECT_TRUE(timer.isTicking());
    EXPECT_EQ(timer.text(), QStringLiteral("00.000"));
    EXPECT_EQ(timer.textColor().rgba(), 0xFFFFFFFF);
    clock.advanceMs(5200);
    EXPECT_EQ(timer.text(), QStringLiteral("05.200"));

    clock.advanceMs(800);
    // Dropping both flags freezes the text at the run's length, 5200 + 800 = 6000 ms, however far
    // the clock moves afterwards.
    timer.setFlags(false, false);
    EXPECT_FALSE(timer.isTicking());
    clock.advanceMs(10000);
    EXPECT_EQ(timer.text(), QStringLiteral("06.000"));

    // A new run from a stop restarts at zero rather than continuing from 6.000.
    timer.setFlags(true, false);
    EXPECT_EQ(timer.text(), QStringLiteral("00.000"));
    clock.advanceMs(1);
    EXPECT_EQ(timer.text(), QStringLiteral("00.001"));
}

TEST(PlaybackTimer, ARecordingAfterACountInCountsInRedAndFreezesWhite) {
    FakeClock clock;
    PlaybackTimer timer(false, false);
    timer.setFlags(true, false);
    clock.advanceMs(3000);
    timer.setFlags(false, false);
    // The count-in: nothing runs, the last length stays.
    clock.advanceMs(2000);
    // A second update with both flags still off changes nothing; the count-in's 2000 ms is not
    // added.
    timer.setFlags(false, false);
    EXPECT_EQ(timer.text(), QStringLiteral("03.000"));
    // The recording sets both flags after the count-in.
    timer.setFlags(true, true);
    EXPECT_EQ(timer.text(), QStringLiteral("00.000"));
    EXPECT_EQ(timer.textColor().rgba(), 0xFFF44336);
    clock.advanceMs(4321);
    EXPECT_EQ(timer.text(), QStringLiteral("04.321"));
    // Stopping drops both flags in one update: frozen and white at once.
    timer.setFlags(false, false);
    EXPECT_EQ(timer.text(), QStringLiteral("04.321"));
    EXPECT_EQ(timer.textColor().rgba(), 0xFFFFFFFF);
}

TEST(PlaybackTimer, PlayingIntoRecordingIsOneRun) {
    FakeClock clock;
    PlaybackTimer timer(true, false);
    EXPECT_TRUE(timer.isTicking());
    clock.advanceMs(1500);
    timer.setFlags(true, true);
    clock.advanceMs(500);
    // Switching recording on while playing keeps the same run: 1500 + 500 = 2000 ms with no reset.
    EXPECT_EQ(timer.text(), QStringLiteral("02.000"));
    timer.setFlags(false, true);
    clock.advanceMs(500);
    // Dropping only the play flag keeps ticking while recording holds, reaching 2500 ms.
    EXPECT_EQ(timer.text(), QStringLiteral("02.500"));
}

struct SliderFixture {
    QList<double> seeks;
    TimeSlider slider;
    SliderFixture(bool playing, Micros total, Micros start)
        : slider(playing, total, start) {
        QObject::connect(&slider, &TimeSlider::seekRequested, [this](double v) { seeks << v; });
        slider.resize(600, 48);
    }
};

TEST(TimeSlider, ExtrapolatesFromTheStartPositionAndStopsAtTheEnd) {
    FakeClock clock;
    SliderFixture f(false, 40s, 10s);
    EXPECT_DOUBLE_EQ(f.slider.sliderValue(), 0.25);
    f.slider.setState(true, 40s, 10s);
    EXPECT_TRUE(f.slider.isTicking());
    EXPECT_DOUBLE_EQ(f.slider.sliderValue(), 0.25);
    clock.advanceMs(10000);
    f.slider.tick();
    // While playing, position = start + elapsed: 10 s + 10 s = 20 s of 40 s, or 0.5. tick() copies
    // that value to the inner slider.
    EXPECT_DOUBLE_EQ(f.slider.sliderValue(), 0.5);
    EXPECT_DOUBLE_EQ(f.slider.slider()->value(), 0.5);
    clock.advanceMs(20000);
    // 10 + 30 = 40 s reaches the end; at 45 s the value stays clamped at 1.0.
    EXPECT_DOUBLE_EQ(f.slider.sliderValue(), 1.0);
    clock.advanceMs(5000);
    f.slider.tick();
    EXPECT_DOUBLE_EQ(f.slider.slider()->value(), 1.0);
}

TEST(TimeSlider, StopKeepsThePlaceAndPlayJumpsBackToTheStart) {
    FakeClock clock;
    SliderFixture f(true, 40s, 10s);
    clock.advanceMs(5000);
    f.slider.setState(false, 40s, 10s);
    EXPECT_FALSE(f.slider.isTicking());
    // Stopping freezes the extrapolated 10 + 5 = 15 s, not the 10 s passed in.
    EXPECT_EQ(f.slider.shownPosition(), 15s);
    clock.advanceMs(3000);
    EXPECT_DOUBLE_EQ(f.slider.sliderValue(), 15.0 / 40.0);
    // Playback starts again from the stored position, 10 s.
    f.slider.setState(true, 40s, 10s);
    // Playing again takes the given start position, so the value drops back to 10 / 40.
    EXPECT_DOUBLE_EQ(f.slider.sliderValue(), 0.25);
}

TEST(TimeSlider, ASeekMadeElsewhereMovesItOnlyWhileStopped) {
    FakeClock clock;
    SliderFixture f(true, 40s, 0s);
    clock.advanceMs(2000);
    f.slider.setState(true, 40s, 20s);
    // While playing, a changed start position is ignored: 0 s + 2 s elapsed stays shown, not 20 s.
    EXPECT_EQ(f.slider.shownPosition(), 2s);
    f.slider.setState(false, 40s, 20s);
    // Stopping with the same 20 s keeps 2 s shown. Only a start position different from the
    // previous one moves the stopped slider.
    EXPECT_EQ(f.slider.shownPosition(), 2s);
    f.slider.setState(false, 40s, 30s);
    EXPECT_EQ(f.slider.shownPosition(), 30s);
}

TEST(TimeSlider, DraggingMovesTheThumbAndSeeksOnRelease) {
    FakeClock clock;
    SliderFixture f(true, 40s, 0s);
    clock.advanceMs(4000);
    f.slider.dragChanged(0.3);
    f.slider.dragChanged(0.5);
    EXPECT_TRUE(f.seeks.isEmpty());
    clock.advanceMs(3000);
    // During a drag, tick() leaves the thumb where the drag put it, even though 3 s more have
    // passed.
    f.slider.tick();
    EXPECT_DOUBLE_EQ(f.slider.slider()->value(), 0.5);
    f.slider.dragEnded(0.5);
    EXPECT_EQ(f.seeks, QList<double>{0.5});
    // The seek fraction 0.5 of 40 s becomes the new shown position, 20 s, and play extrapolates
    // from there: 20 + 2 = 22 s.
    EXPECT_EQ(f.slider.shownPosition(), 20s);
    // Still playing: it continues from the new place.
    clock.advanceMs(2000);
    f.slider.tick();
    EXPECT_DOUBLE_EQ(f.slider.slider()->value(), 22.0 / 40.0);
}

TEST(TimeSlider, AMouseDragOnTheSliderSeeksOnceAtTheEnd) {
    FakeClock clock;
    SliderFixture f(false, 40s, 0s);
    MaterialSlider* s = f.slider.slider();
    s->setGeometry(0, 0, 600, 48);
    // The track is inset 24 px at each end, leaving 600 − 48 px of length, so left + length × f is
    // the pixel for fraction f.
    const double left = 24;
    const double length = 600 - 48;
    press(s, QPointF(left + length * 0.25, 24));
    moveTo(s, QPointF(left + length * 0.5, 24));
    EXPECT_TRUE(f.slider.isDragging());
    EXPECT_TRUE(f.seeks.isEmpty());
    EXPECT_DOUBLE_EQ(f.slider.sliderValue(), 0.5);
    release(s, QPointF(left + length * 0.5, 24));
    ASSERT_EQ(f.seeks.size(), 1);
    EXPECT_DOUBLE_EQ(f.seeks[0], 0.5);
    EXPECT_FALSE(f.slider.isDragging());
    EXPECT_DOUBLE_EQ(f.slider.sliderValue(), 0.5);
}

TEST(TimeSlider, ValueRules) {
    FakeClock clock;
    struct Case {
        Micros total;
        Micros position;
        double value;
    };
    // Total and position are both truncated to whole milliseconds before dividing, so 1999 µs over
    // 3000 µs becomes 1 ms over 3 ms.
    const Case cases[] = {
        {500us, 0us, 0.0},                 // under one whole millisecond
        {Micros(999), Micros(999), 0.0},   // still under
        {40s, 50s, 1.0},                   // never past the end
        {Micros(3000), Micros(1999), 1.0 / 3.0}, // whole milliseconds, truncated
        {10s, 0s, 0.0},
    };
    for (const Case& c : cases) {
        SliderFixture f(false, c.total, c.position);
        EXPECT_DOUBLE_EQ(f.slider.sliderValue(), c.value) << c.total.count() << " " << c.position.count();
    }
}

} // namespace
