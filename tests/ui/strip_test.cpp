/*
 * Checks the mixer's channel strip and master strip by building them from Track values, rendering
 * them to images and sending synthetic mouse events. StripFixture places a strip in a
 * 600-pixel-high slot and turns each of its signals into a short string in `calls`, so one
 * comparison covers a whole sequence of reactions. Looks are checked in three ways: by counting
 * exact pixel colours, by blending a fill with a colour at a known alpha, and by reading button
 * fill colours directly.
 */
#include <gtest/gtest.h>

#include "features/mixer/presentation/widgets/channel_strip.h"
#include "features/mixer/presentation/widgets/control_button.h"
#include "features/mixer/presentation/widgets/master_meter.h"
#include "features/mixer/presentation/widgets/name_box.h"
#include "features/mixer/presentation/widgets/track_meter.h"
#include "features/mixer/presentation/widgets/knob.h"
#include "ui/level_meter.h"
#include "features/mixer/presentation/widgets/master_channel_strip.h"
#include "ui/material_slider.h"
#include "ui_test_support.h"

namespace {

// The loaded variant only adds a file path and an audio source. Both variants share the same id
// and name, so any difference in the drawn strip comes from the loaded state alone.
Track makeTrack(bool loaded) {
    Track t;
    t.id = 3;
    t.name = QStringLiteral("Track 4");
    if (loaded) {
        t.audioFilePath = QStringLiteral("/tmp/a.wav");
        t.source = engine::AudioSource{11};
    }
    return t;
}

// `calls` is declared before `strip`, so it is built first and destroyed last. The lambdas that
// append to it through `this` therefore never write to a list that is gone while the strip still
// exists.
struct StripFixture {
    QStringList calls;
    ChannelStrip strip;
    explicit StripFixture(const Track& track, double amplitude = 0.0)
        : strip(track, amplitude) {
        // The fader and meter sizes checked below are measured against this 600-pixel-high slot.
        strip.setSlot(QRect(0, 0, ChannelStrip::slotWidth, 600));
        QObject::connect(&strip, &ChannelStrip::volumeChanged,
                         [this](double v) { calls << QStringLiteral("volume %1").arg(v); });
        QObject::connect(&strip, &ChannelStrip::panChanged, [this](double v) { calls << QStringLiteral("pan %1").arg(v); });
        QObject::connect(&strip, &ChannelStrip::muteClicked, [this] { calls << QStringLiteral("mute"); });
        QObject::connect(&strip, &ChannelStrip::soloClicked, [this] { calls << QStringLiteral("solo"); });
        QObject::connect(&strip, &ChannelStrip::recArmClicked, [this] { calls << QStringLiteral("rec"); });
        QObject::connect(&strip, &ChannelStrip::loadClicked, [this] { calls << QStringLiteral("load"); });
        QObject::connect(&strip, &ChannelStrip::deleteClicked, [this] { calls << QStringLiteral("delete"); });
    }
};

// How many pixels of a colour lie in a rectangle of the picture.
int countColour(const QImage& image, const QRect& area, QRgb colour) {
    // QRect's right() and bottom() are the last columns and rows inside it, so the inclusive loops
    // cover exactly `area`. A match compares all 32 bits, alpha included.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += image.pixel(x, y) == colour ? 1 : 0;
        }
    }
    return n;
}

TEST(ChannelStrip, UnloadedAndLoadedLooks) {
    const QRgb amber = 0xFFFFC107;
    StripFixture unloaded(makeTrack(false));
    StripFixture loaded(makeTrack(true));
    const QRect name = unloaded.strip.nameBox().toAlignedRect();
    ASSERT_EQ(name, loaded.strip.nameBox().toAlignedRect());

    const QImage u = renderWidget(unloaded.strip);
    const QImage l = renderWidget(loaded.strip);
    // Inside the box, away from the text: the strip's own fill, or amber at 0.2 over it.
    const QPoint inside = name.topLeft() + QPoint(3, 3);
    EXPECT_EQ(u.pixel(inside), 0xFF2A2A2A);
    const QColor tint = QColor::fromRgb(l.pixel(inside));
    // Expected channel = fill + (amber − fill) × 0.2. For red: 0x2A + (0xFF − 0x2A) × 0.2 = 42 +
    // 42.6 = 84.6. The 1.5 tolerance absorbs rounding to whole channel values.
    EXPECT_NEAR(tint.red(), 0x2A + (0xFF - 0x2A) * 0.2, 1.5);
    EXPECT_NEAR(tint.green(), 0x2A + (0xC1 - 0x2A) * 0.2, 1.5);
    EXPECT_NEAR(tint.blue(), 0x2A + (0x07 - 0x2A) * 0.2, 1.5);
    // The outline of the unloaded box: white at 24 % over the fill.
    EXPECT_NEAR(qRed(u.pixel(name.center().x(), name.top())), 0x2A + (0xFF - 0x2A) * 0.24, 1.5);
    // Amber text and note only when loaded; the note sits left of the text.
    EXPECT_EQ(countColour(u, name, amber), 0);
    EXPECT_GT(countColour(l, name, amber), 20);
    // A 12-pixel-wide column starting 4 px inside the box's left edge must also hold amber; that
    // column is where the note is drawn.
    EXPECT_GT(countColour(l, QRect(name.left() + 4, name.top(), 12, name.height()), amber), 5);

    // REC grey and no DEL when unloaded; dark green REC and a DEL when loaded.
    EXPECT_EQ(unloaded.strip.recButton()->fillColor().rgba(), 0xFF616161);
    EXPECT_FALSE(unloaded.strip.deleteButton()->isVisibleTo(&unloaded.strip));
    EXPECT_EQ(loaded.strip.recButton()->fillColor().rgba(), 0xFF2E7D32);
    EXPECT_TRUE(loaded.strip.deleteButton()->isVisibleTo(&loaded.strip));
    EXPECT_FALSE(loaded.strip.deleteButton()->isActive());
    // The delete button is shown but not lit. Its fill is 33, 150, 243 at 30 % alpha, compared as
    // one packed ARGB value.
    EXPECT_EQ(loaded.strip.deleteButton()->fillColor().rgba(), QColor::fromRgbF(33 / 255.0f, 150 / 255.0f, 243 / 255.0f, 0.3f).rgba());

    // Loading a file into the strip switches the look on the next rebuild.
    unloaded.strip.setTrack(makeTrack(true));
    // setTrack rebuilds the same strip in place, so button colours, delete visibility and the
    // painted name all switch without building a new strip.
    EXPECT_EQ(unloaded.strip.recButton()->fillColor().rgba(), 0xFF2E7D32);
    EXPECT_TRUE(unloaded.strip.deleteButton()->isVisibleTo(&unloaded.strip));
    EXPECT_GT(countColour(renderWidget(unloaded.strip), name, amber), 20);
}

TEST(ChannelStrip, LitButtons) {
    // One row per toggle button: a function that sets its flag on a Track, a pointer to the
    // strip's getter for that button, and the fill expected when lit.
    struct Case {
        const char* name;
        void (*arm)(Track&);
        ControlBtn* (ChannelStrip::*button)() const;
        QRgb lit;
    };
    const Case cases[] = {
        {"M", [](Track& t) { t.isMuted = true; }, &ChannelStrip::muteButton, 0xFFF44336},
        {"S", [](Track& t) { t.isSoloed = true; }, &ChannelStrip::soloButton, 0xFFFFEB3B},
        {"REC", [](Track& t) { t.isRecArmed = true; }, &ChannelStrip::recButton, 0xFFFF5252},
    };
    for (const Case& c : cases) {
        for (bool loaded : {false, true}) {
            Track t = makeTrack(loaded);
            c.arm(t);
            StripFixture f(t);
            ControlBtn* b = (f.strip.*c.button)();
            EXPECT_EQ(b->label(), QString::fromLatin1(c.name));
            EXPECT_TRUE(b->isActive()) << c.name;
            EXPECT_EQ(b->fillColor().rgba(), c.lit) << c.name << loaded;
            // The glow shows outside the box; a black label inside it.
            const QImage image = renderWidget(*b);
            const QRectF box = b->box();
            // The render starts fully transparent. Any alpha three pixels left of the box, level
            // with its middle, can only come from the glow drawn outside it.
            EXPECT_GT(qAlpha(image.pixel(static_cast<int>(box.left()) - 3, static_cast<int>(box.center().y()))), 0);
            int dark = 0;
            const QRect area = box.toAlignedRect();
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    // A grey value under 60 counts as dark. More than five such pixels inside the
                    // box shows a dark label drawn over the lit fill.
                    dark += qGray(image.pixel(x, y)) < 60 ? 1 : 0;
                }
            }
            EXPECT_GT(dark, 5) << c.name;
        }
    }
    // Control case: with mute off, the same probe point stays fully transparent, so the glow
    // belongs to the lit state only.
    StripFixture plain(makeTrack(true));
    const QImage image = renderWidget(*plain.strip.muteButton());
    const QRectF box = plain.strip.muteButton()->box();
    EXPECT_EQ(qAlpha(image.pixel(static_cast<int>(box.left()) - 3, static_cast<int>(box.center().y()))), 0);
}

TEST(ChannelStrip, EachGestureCallsItsFunction) {
    StripFixture f(makeTrack(true));
    // Buttons are tapped at the centre of their box rather than their widget rect, because the box
    // is the area that accepts a tap.
    auto tapButton = [](ControlBtn* b) { click(b, b->box().center()); };
    tapButton(f.strip.muteButton());
    tapButton(f.strip.soloButton());
    tapButton(f.strip.recButton());
    tapButton(f.strip.deleteButton());
    // The name button is clicked at the centre of its whole rect, and its tap comes out as
    // loadClicked.
    click(f.strip.nameButton(), QRectF(f.strip.nameButton()->rect()).center());
    EXPECT_EQ(f.calls, (QStringList{"mute", "solo", "rec", "delete", "load"}));
    // A press that ends outside the box is no tap.
    ControlBtn* m = f.strip.muteButton();
    press(m, m->box().center());
    release(m, QPointF(1, 1));
    EXPECT_EQ(f.calls.size(), 5);
}

TEST(ChannelStrip, TheFaderRisesUpwards) {
    Track t = makeTrack(true);
    t.volume = 0.0;
    StripFixture f(t);
    MaterialSlider* fader = f.strip.fader();
    // At 0.0 the thumb is at the bottom of the track.
    EXPECT_GT(fader->thumbCentre().y(), fader->height() - 20);
    EXPECT_LT(fader->width(), 110);
    EXPECT_GT(fader->height(), 300);

    QList<double> values;
    QObject::connect(fader, &MaterialSlider::changed, [&](double v) { values << v; });
    // The track ends 16 px inside each end of the fader, so height − 16 is where value 0 sits,
    // which is where the thumb starts.
    const QPointF bottom(fader->width() / 2.0, fader->height() - 16);
    drag(fader, bottom, QPointF(0, -20), 10);
    ASSERT_GE(values.size(), 2);
    // The first report comes from the press at the bottom end. Each later move must report a
    // strictly larger value.
    EXPECT_NEAR(values.front(), 0.0, 1e-9);
    for (int i = 1; i < values.size(); ++i) {
        EXPECT_GT(values[i], values[i - 1]);
    }
    // Value = distance up from the bottom end / track length (height − 32). Ten moves of 20 px
    // give 200 / (height − 32); for example, 200 / 400 = 0.5 if the fader were 432 px high.
    EXPECT_NEAR(values.back(), 200.0 / (fader->height() - 32), 1e-9);
    // Every change reaches the strip's owner.
    EXPECT_EQ(f.calls.filter(QStringLiteral("volume")).size(), values.size());
    // A tap near the top sets a value near 1.
    values.clear();
    // y = 16 is the top end of the track, so the tap gives exactly 1.
    click(fader, QPointF(fader->width() / 2.0, 16));
    EXPECT_NEAR(values.back(), 1.0, 1e-9);
}

TEST(ChannelStrip, TheKnobReportsPanAndTheMeterGetsTheAmplitude) {
    FakeClock clock;
    StripFixture f(makeTrack(true), 0.9);
    Knob* knob = f.strip.knob();
    // A single upward move must produce exactly one pan report. Only its leading digits are
    // compared, so formatting of later digits does not matter.
    drag(knob, QRectF(knob->rect()).center(), QPointF(0, -10), 1);
    ASSERT_EQ(f.calls.size(), 1);
    EXPECT_TRUE(f.calls[0].startsWith(QStringLiteral("pan 0.04244")));
    // The meter starts empty and follows the amplitude given on the next rebuild.
    EXPECT_EQ(f.strip.meter()->currentLevel(), 0.0);
    f.strip.setAmplitude(0.5);
    clock.advanceMs(200);
    f.strip.meter()->tick();
    EXPECT_EQ(f.strip.meter()->currentLevel(), 0.5);
    // The meter runs beside the fader, 16 px shorter at each end.
    EXPECT_EQ(f.strip.meter()->width(), 2);
    EXPECT_EQ(f.strip.meter()->y(), f.strip.fader()->y() + 16);
    EXPECT_EQ(f.strip.meter()->height(), f.strip.fader()->height() - 32);
}

TEST(ChannelStrip, ALongNameIsCutWithAnEllipsis) {
    Track t = makeTrack(false);
    t.name = QStringLiteral("A very long track name that cannot fit");
    StripFixture f(t);
    const QImage image = renderWidget(f.strip);
    const QRect name = f.strip.nameBox().toAlignedRect();
    // Text pixels stay inside the box's padding on both sides.
    const QRgb fill = 0xFF2A2A2A;
    // Rows 8 px in from top and bottom avoid the outline. The columns 2 px inside each side must
    // still show the plain fill, so the cut text never reaches the padding.
    for (int y = name.top() + 8; y < name.bottom() - 8; ++y) {
        EXPECT_EQ(image.pixel(name.left() + 2, y), fill);
        EXPECT_EQ(image.pixel(name.right() - 2, y), fill);
    }
}

TEST(MasterChannelStrip, ThePercentReadoutFollowsTheVolume) {
    MasterChannelStrip strip(0.29, 0.0, {});
    // 0.29 × 100 in double arithmetic is just under 29, so "28%" shows that the readout truncates
    // rather than rounds.
    EXPECT_EQ(strip.percentText(), QStringLiteral("28%"));
    strip.setVolume(0.75);
    EXPECT_EQ(strip.percentText(), QStringLiteral("75%"));
}

TEST(MasterChannelStrip, TheMasterFaderRisesUpwardsAndReports) {
    QList<double> values;
    MasterChannelStrip strip(0.0, 0.0);
    QObject::connect(&strip, &MasterChannelStrip::volumeChanged, [&](double v) { values << v; });
    strip.setSlot(QRect(0, 0, MasterChannelStrip::slotWidth, 600));
    MaterialSlider* fader = strip.fader();
    EXPECT_GT(fader->thumbCentre().y(), fader->height() - 20);
    // Four moves of 30 px lift the thumb 120 px, giving 120 / (height − 32). This uses the same
    // 16-pixel insets as the channel fader.
    drag(fader, QPointF(fader->width() / 2.0, fader->height() - 16), QPointF(0, -30), 4);
    ASSERT_FALSE(values.isEmpty());
    EXPECT_NEAR(values.back(), 120.0 / (fader->height() - 32), 1e-9);
    // The meter's well sits beside the fader, 16 px shorter at each end.
    const QRectF well = strip.meter()->box().translated(strip.meter()->pos());
    // `well` is the meter's box moved by pos() from the meter's own coordinates into the strip's,
    // where fader->y() is measured.
    EXPECT_EQ(well.width(), 2);
    EXPECT_EQ(well.top(), fader->y() + 16);
    EXPECT_EQ(well.height(), fader->height() - 32);
}

} // namespace
