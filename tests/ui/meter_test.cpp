#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/level_meter.h"
#include "features/mixer/presentation/widgets/master_channel_strip.h"
#include "features/mixer/presentation/widgets/master_meter.h"
#include "features/mixer/presentation/widgets/track_meter.h"
#include "ui_test_support.h"

namespace {

const QRgb kGreen = 0xFF4CAF50;
const QRgb kAmber = 0xFFFFC107;
const QRgb kDeepOrange = 0xFFFF5722;
const QRgb kStrip = 0xFF2A2A2A;

constexpr int kInside = 120;  // the well's inside height
constexpr double kScale = 4;  // device pixels per logical pixel in the pictures

// Brings a new meter to `level` and lets its animation finish.
void settle(LevelMeter& meter, FakeClock& clock, double level) {
    meter.setLevel(level);
    clock.advanceMs(200);
    meter.tick();
}

struct Bar {
    int height = 0; // device pixels, in the middle column
    QRgb color = 0;
};

// The bar as drawn: the run of bar-coloured pixels in the middle column, from just above the
// well's rounded bottom up to the bar's top.
Bar drawnBar(LevelMeter& meter) {
    const QImage image = renderWidget(meter, kScale);
    const QRectF inside = meter.box().adjusted(0.5, 0.5, -0.5, -0.5);
    const int x = static_cast<int>(inside.center().x() * kScale);
    const int bottom = static_cast<int>(inside.bottom() * kScale);
    const int start = bottom - 4;
    Bar bar;
    bar.color = image.pixel(x, start);
    if (bar.color == 0xFF151515) {
        return bar;
    }
    int top = start;
    while (top > 0 && image.pixel(x, top - 1) == bar.color) {
        --top;
    }
    bar.height = bottom - top;
    return bar;
}

struct MeterCase {
    double level;
    double fraction;
    QRgb color;
};

class MeterRule : public ::testing::TestWithParam<MeterCase> {};

TEST_P(MeterRule, TrackMeterDrawsTheBarOfTheRule) {
    const MeterCase c = GetParam();
    FakeClock clock;
    TrackMeter meter(0.0, QColor::fromRgba(kStrip));
    meter.resize(2, kInside + 1);
    settle(meter, clock, c.level);

    EXPECT_DOUBLE_EQ(meterFraction(c.level), c.fraction);
    EXPECT_EQ(meterColor(c.level).rgba(), c.color);
    const Bar bar = drawnBar(meter);
    EXPECT_NEAR(bar.height, c.fraction * kInside * kScale, 2.0) << "level " << c.level;
    if (c.fraction > 0) {
        EXPECT_EQ(bar.color, c.color) << "level " << c.level;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, MeterRule,
                         ::testing::Values(MeterCase{0.0, 0.0, kGreen}, MeterCase{0.6, 0.5, kGreen},
                                           MeterCase{0.7, 0.7 / 1.2, kGreen}, MeterCase{0.71, 0.71 / 1.2, kAmber},
                                           MeterCase{1.0, 1.0 / 1.2, kAmber}, MeterCase{1.1, 1.1 / 1.2, kDeepOrange},
                                           MeterCase{1.2, 1.0, kDeepOrange}, MeterCase{3.5, 1.0, kDeepOrange},
                                           MeterCase{-0.4, 0.0, kGreen},
                                           MeterCase{std::numeric_limits<double>::infinity(), 1.0, kDeepOrange},
                                           MeterCase{std::numeric_limits<double>::quiet_NaN(), 0.0, kGreen}));

TEST(TrackMeter, ANewMeterIsEmptyWhateverItsFirstLevel) {
    FakeClock clock;
    TrackMeter meter(0.9, QColor::fromRgba(kStrip));
    meter.resize(2, kInside + 1);
    clock.advanceMs(500);
    meter.tick();
    EXPECT_EQ(meter.currentLevel(), 0.0);
    EXPECT_FALSE(meter.isAnimating());
    EXPECT_EQ(drawnBar(meter).height, 0);
    // The same level again starts nothing; a different one does.
    meter.setLevel(0.9);
    EXPECT_FALSE(meter.isAnimating());
    meter.setLevel(0.5);
    EXPECT_TRUE(meter.isAnimating());
}

TEST(TrackMeter, TheColourFollowsTheAnimatedLevelWithin150Ms) {
    FakeClock clock;
    TrackMeter meter(0.0, QColor::fromRgba(kStrip));
    meter.setLevel(1.15);
    QList<QRgb> colours;
    double previous = 0.0;
    for (int ms = 5; ms <= 150; ms += 5) {
        clock.advanceMs(5);
        meter.tick();
        EXPECT_GE(meter.currentLevel(), previous);
        previous = meter.currentLevel();
        const QRgb c = meterColor(meter.currentLevel()).rgba();
        if (colours.isEmpty() || colours.back() != c) {
            colours << c;
        }
    }
    EXPECT_EQ(colours, (QList<QRgb>{kGreen, kAmber, kDeepOrange}));
    EXPECT_EQ(meter.currentLevel(), 1.15);
    EXPECT_FALSE(meter.isAnimating());
}

TEST(TrackMeter, EasesOutAndRestartsFromWhereItIsDrawn) {
    FakeClock clock;
    TrackMeter meter(0.0, QColor::fromRgba(kStrip));
    meter.setLevel(1.0);
    clock.advanceMs(75);
    meter.tick();
    // Ease-out: past the linear halfway point at half time.
    const double half = meter.currentLevel();
    EXPECT_GT(half, 0.6);
    EXPECT_LT(half, 0.9);

    // An unchanged level lets the running animation go on.
    meter.setLevel(1.0);
    clock.advanceMs(25);
    meter.tick();
    const double at100 = meter.currentLevel();
    EXPECT_GT(at100, half);

    // A new level starts from the drawn level: no jump at the restart.
    meter.setLevel(0.2);
    meter.tick();
    EXPECT_DOUBLE_EQ(meter.currentLevel(), at100);
    clock.advanceMs(150);
    meter.tick();
    EXPECT_DOUBLE_EQ(meter.currentLevel(), 0.2);
}

TEST(MasterMeter, GlowsOnlyAbove08AndUsesTheSameRule) {
    for (const auto& [level, glow] : {std::pair{0.7, false}, {0.8, false}, {0.81, true}, {1.0, true}, {2.5, true}}) {
        FakeClock clock;
        MasterMeter meter(0.0);
        meter.resize(2 + 2 * MasterMeter::glowMargin, kInside + 1 + 2 * MasterMeter::glowMargin);
        settle(meter, clock, level);
        EXPECT_EQ(meter.hasGlow(), glow) << level;
        const Bar bar = drawnBar(meter);
        EXPECT_NEAR(bar.height, meterFraction(level) * kInside * kScale, 2.0) << level;
        EXPECT_EQ(bar.color, meterColor(level).rgba()) << level;
        // Beside the well, halfway up the bar: the glow's colour or nothing.
        const QImage image = renderWidget(meter, 1.0);
        const QRectF b = meter.box();
        const QRgb beside = image.pixel(static_cast<int>(b.left()) - 2, static_cast<int>(b.bottom() - bar.height / kScale / 2));
        EXPECT_EQ(qAlpha(beside) > 0, glow) << level;
    }
}

TEST(LevelMeters, TheBarsEndsAreRoundedInsideTheWell) {
    // The bar is 1 px wide, narrower than either radius, so both meters draw half-circle ends.
    FakeClock clock;
    TrackMeter track(0.0, QColor::fromRgba(kStrip));
    track.resize(2, kInside + 1);
    MasterMeter master(0.0);
    master.resize(2 + 2 * MasterMeter::glowMargin, kInside + 1 + 2 * MasterMeter::glowMargin);
    for (LevelMeter* meter : {static_cast<LevelMeter*>(&track), static_cast<LevelMeter*>(&master)}) {
        settle(*meter, clock, 0.6);
        const QImage image = renderWidget(*meter, kScale);
        const QRectF bar = meter->barRect();
        const int left = static_cast<int>(std::lround(bar.left() * kScale));
        const int right = static_cast<int>(std::lround(bar.right() * kScale)) - 1;
        const int top = static_cast<int>(std::lround(bar.top() * kScale));
        const int bottom = static_cast<int>(std::lround(bar.bottom() * kScale)) - 1;
        const int middle = (top + bottom) / 2;
        // Square along the sides...
        EXPECT_EQ(image.pixel(left, middle), kGreen);
        EXPECT_EQ(image.pixel(right, middle), kGreen);
        // ...while the outer corner pixels are mostly the well's colour, the centre of each end is bar.
        for (const auto& [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
            const QRgb corner = image.pixel(x, y);
            EXPECT_LT(qGreen(corner), (0x15 + 0xAF) / 2) << x << "," << y;
            EXPECT_GT(qGreen(corner), 0x15) << "partly covered, antialiased: " << x << "," << y;
        }
        EXPECT_EQ(image.pixel((left + right + 1) / 2, top + 1), kGreen);
        EXPECT_GT(qGreen(image.pixel((left + right + 1) / 2, top)), qGreen(image.pixel(left, top)));
    }
}

} // namespace
