#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "features/mixer/presentation/widgets/knob.h"
#include "ui_test_support.h"

namespace {

constexpr double kQuarter3 = 2.356194490192345; // 3π/4

struct KnobFixture {
    std::vector<double> reports;
    Knob knob;
    explicit KnobFixture(double value = 0.0)
        : knob(value, 40) {
        QObject::connect(&knob, &Knob::panChanged, [this](double v) { reports.push_back(v); });
    }
    QPointF centre() const { return QRectF(knob.rect()).center(); }
};

TEST(Knob, DraggingUp100PxTurnsOneRadianClockwise) {
    KnobFixture f;
    drag(&f.knob, f.centre(), QPointF(0, -10), 10);
    EXPECT_NEAR(f.knob.angle(), 1.0, 1e-12);
    ASSERT_FALSE(f.reports.empty());
    EXPECT_NEAR(f.reports.back(), 1.0 / kQuarter3, 1e-12);
    EXPECT_NEAR(f.reports.back(), 0.4244, 1e-4);
    // Every step changed the angle, so every step reported, always rising.
    EXPECT_EQ(f.reports.size(), 10u);
    for (size_t i = 1; i < f.reports.size(); ++i) {
        EXPECT_GT(f.reports[i], f.reports[i - 1]);
    }
}

TEST(Knob, StopsAtTheRightStopAndReportsNothingPastIt) {
    KnobFixture f;
    const QPointF c = f.centre();
    press(&f.knob, c);
    QPointF p = c;
    for (int i = 0; i < 30; ++i) {
        p += QPointF(0, -10);
        moveTo(&f.knob, p);
    }
    EXPECT_DOUBLE_EQ(f.knob.angle(), kQuarter3);
    ASSERT_FALSE(f.reports.empty());
    EXPECT_EQ(f.reports.back(), 1.0);
    // 236 px reach the stop; the remaining steps change nothing and report nothing.
    EXPECT_EQ(f.reports.size(), 24u);
    const size_t atStop = f.reports.size();
    moveTo(&f.knob, p + QPointF(0, -50));
    EXPECT_EQ(f.reports.size(), atStop);
    // Turning down again reports at once.
    moveTo(&f.knob, p + QPointF(0, -40));
    ASSERT_EQ(f.reports.size(), atStop + 1);
    EXPECT_NEAR(f.reports.back(), (kQuarter3 - 0.1) / kQuarter3, 1e-12);
    release(&f.knob, p);
}

TEST(Knob, AFullSweepTakesAbout471Px) {
    KnobFixture f(-1.0);
    const QPointF c = f.centre();
    press(&f.knob, c);
    moveTo(&f.knob, c + QPointF(0, -471));
    EXPECT_LT(f.knob.angle(), kQuarter3);
    moveTo(&f.knob, c + QPointF(0, -472));
    EXPECT_DOUBLE_EQ(f.knob.angle(), kQuarter3);
    release(&f.knob, c);
}

TEST(Knob, AHorizontalDragChangesNothing) {
    KnobFixture f(0.3);
    drag(&f.knob, f.centre(), QPointF(10, 0), 10);
    EXPECT_TRUE(f.reports.empty());
    EXPECT_DOUBLE_EQ(f.knob.angle(), 0.3 * kQuarter3);
}

TEST(Knob, OnlyTheRoundFaceTakesADrag) {
    KnobFixture f;
    // The box's corner lies outside the circle.
    const QPointF corner = f.centre() + QPointF(-19, -19);
    drag(&f.knob, corner, QPointF(0, -10), 5);
    EXPECT_TRUE(f.reports.empty());
    EXPECT_EQ(f.knob.angle(), 0.0);
}

TEST(Knob, TheOwnersValueSetsTheAngleOnlyWhenItChanges) {
    KnobFixture f(0.5);
    EXPECT_DOUBLE_EQ(f.knob.angle() * 180 / M_PI, 67.5);
    // During a drag the owner rebuilds with the reported value: the same angle, no jump.
    drag(&f.knob, f.centre(), QPointF(0, -7), 3);
    const double dragged = f.knob.angle();
    f.knob.setPan(f.reports.back());
    EXPECT_NEAR(f.knob.angle(), dragged, 1e-12);
    // A rebuild with an unchanged value leaves a dragged angle alone.
    f.knob.setPan(f.reports.back());
    EXPECT_NEAR(f.knob.angle(), dragged, 1e-12);
    EXPECT_EQ(f.reports.size(), 3u);
}

TEST(Knob, TheSliderValueFollowsThePanInThousandths) {
    KnobFixture f(0.5);
    EXPECT_EQ(f.knob.minimum(), -1000);
    EXPECT_EQ(f.knob.maximum(), 1000);
    EXPECT_EQ(f.knob.value(), 500);
    EXPECT_EQ(f.knob.focusPolicy(), Qt::NoFocus);
    QList<bool> downs;
    QObject::connect(&f.knob, &Knob::sliderPressed, [&] { downs << true; });
    QObject::connect(&f.knob, &Knob::sliderReleased, [&] { downs << false; });
    drag(&f.knob, f.centre(), QPointF(0, -10), 10);
    // A drag of 100 px turns one radian: the reported pan, rounded to thousandths.
    EXPECT_EQ(f.knob.value(), static_cast<int>(std::lround(f.reports.back() * 1000)));
    EXPECT_EQ(downs, (QList<bool>{true, false}));
    // The owner's value beyond the range pins the slider value to its end.
    f.knob.setPan(1.27);
    EXPECT_EQ(f.knob.value(), 1000);
    f.knob.setPan(-0.25);
    EXPECT_EQ(f.knob.value(), -250);
}

TEST(Knob, AValueBeyondTheRangeShowsPastTheStopUntilTheFirstStep) {
    for (const double dy : {-3.0, 3.0}) {
        KnobFixture f(1.27);
        EXPECT_NEAR(f.knob.angle() * 180 / M_PI, 171.45, 1e-9);
        const QPointF c = f.centre();
        press(&f.knob, c);
        moveTo(&f.knob, c + QPointF(0, dy));
        ASSERT_EQ(f.reports.size(), 1u) << dy;
        EXPECT_EQ(f.reports.back(), 1.0) << dy;
        EXPECT_DOUBLE_EQ(f.knob.angle(), kQuarter3) << dy;
        release(&f.knob, c);
    }
}

TEST(Knob, TheIndicatorIsDrawnTurnedByTheAngle) {
    // Amber pixels of the indicator: straight up at 0, to the lower right at +3π/4.
    auto amberCentre = [](Knob& k) {
        const QImage image = renderWidget(k, 1.0);
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) == 0xFFFFC107) {
                    sx += x + 0.5;
                    sy += y + 0.5;
                    ++n;
                }
            }
        }
        return n ? QPointF(sx / n, sy / n) - QRectF(k.rect()).center() : QPointF();
    };
    Knob up(0.0, 40);
    const QPointF u = amberCentre(up);
    EXPECT_NEAR(u.x(), 0, 0.5);
    EXPECT_NEAR(u.y(), -9, 1.0);
    Knob right(1.0, 40);
    const QPointF r = amberCentre(right);
    EXPECT_GT(r.x(), 4);
    EXPECT_GT(r.y(), 4);
}

} // namespace
