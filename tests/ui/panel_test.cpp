/*
 * Tests the metronome panel, its sliders, beat disc, flashing ticker, level meter and tempo-entry
 * dialog by sending synthetic mouse, wheel and key events and reading back what is shown and what
 * is requested. PanelFixture records each request the panel emits as a text line in `calls`, named
 * after the screen operation it would reach. The panel changes what it shows only when publish
 * pushes a state to it. So each test can check the request and the display separately. Ticker
 * tests step a FakeClock and call tick() by hand, and the dialog tests wrap showBpmDialog in
 * DialogFixture.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAbstractSlider>
#include <QApplication>
#include <QWheelEvent>
#include <QLineEdit>
#include <QTest>

#include "ui/alert_dialog.h"
#include "features/audio/metronome_service.h"
#include "features/mixer/presentation/pages/mixer_screen.h"
#include "features/mixer/presentation/widgets/beat_disc.h"
#include "ui/material_slider.h"
#include "features/mixer/presentation/widgets/metronome_panel.h"
#include "features/mixer/presentation/widgets/metronome_slider.h"
#include "features/mixer/presentation/widgets/metronome_ticker.h"
#include "features/mixer/presentation/widgets/mode_button.h"
#include "features/mixer/presentation/widgets/playback_timer.h"
#include "features/mixer/presentation/widgets/slider_readout.h"
#include "features/mixer/presentation/widgets/small_mode_button.h"
#include "features/mixer/presentation/widgets/volume_meter.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace {

// The panel's requests, written down under the names of the operations the screen passes them to.
void record(MetronomePanel& panel, QStringList& calls) {
    // The lambda holds `calls` by reference and is copied into each connection. Each connection
    // uses the panel as its context, so it is dropped when the panel is destroyed.
    auto note = [&calls](const QString& s) { calls << s; };
    QObject::connect(&panel, &MetronomePanel::countInBeatsChosen, &panel,
                     [note](int b) { note(QStringLiteral("setCountInBeats(%1)").arg(b)); });
    QObject::connect(&panel, &MetronomePanel::beatsPerBarChosen, &panel,
                     [note](int b) { note(QStringLiteral("setBeatsPerBar(%1)").arg(b)); });
    QObject::connect(&panel, &MetronomePanel::metronomeModeChosen, &panel, [note](MetronomeMode m) {
        // The enum is written as its integer, so the mode buttons in order read as
        // setMetronomeMode(0), (1) and (2).
        note(QStringLiteral("setMetronomeMode(%1)").arg(static_cast<int>(m)));
    });
    QObject::connect(&panel, &MetronomePanel::metronomeVolumeChosen, &panel,
                     [note](double v) { note(QStringLiteral("setMetronomeVolume(%1)").arg(v)); });
    QObject::connect(&panel, &MetronomePanel::bpmChosen, &panel,
                     [note](int b) { note(QStringLiteral("setBpm(%1)").arg(b)); });
}

// `calls` is declared before `panel`, so it already exists when the constructor connects to it and
// is destroyed only after the panel. The panel is built from the same initial state that `state`
// holds, so the first publish changes only the fields a test sets.
struct PanelFixture {
    QStringList calls;
    MixerState state = MixerState::initial();
    MetronomePanel panel;
    PanelFixture() : panel(MixerState::initial()) {
        record(panel, calls);
        panel.show();
    }
    template <typename Change>
    void publish(Change change) {
        // Changes build up on the fixture's own copy. Publishing isCountInActive after an
        // audio-mode publish therefore sends a state that is still in audio mode.
        change(state);
        panel.setMixerState(state);
    }
};

// A click where a real one lands: on the deepest child under the point that takes the mouse.
void clickRouted(QWidget* w, QPointF pos) {
    // childAt returns the deepest visible child under the point, or null over bare background. In
    // that case the click goes to the widget itself.
    QWidget* target = w->childAt(pos.toPoint());
    if (!target) target = w;
    // The point is given in w's coordinates, so it is mapped into the target's coordinates before
    // the click.
    click(target, target->mapFrom(w, pos));
}

// Returns the texts of the checked buttons in vector order. An empty list means no button is
// checked.
template <typename Button>
QStringList selected(const std::vector<Button*>& buttons) {
    QStringList out;
    for (auto* b : buttons) {
        if (b->isChecked()) out << b->text();
    }
    return out;
}

TEST(MetronomePanel, InitialLook) {
    PanelFixture f;
    EXPECT_EQ(selected(f.panel.countInChips()), QStringList{"OFF"});
    EXPECT_EQ(selected(f.panel.barChips()), QStringList{"4/4"});
    EXPECT_EQ(selected(f.panel.modeButtons()), QStringList{"OFF"});
    EXPECT_EQ(f.panel.volumeSlider()->valueText(), QStringLiteral("60%"));
    EXPECT_EQ(f.panel.tempoSlider()->valueText(), QStringLiteral("120 BPM"));
    EXPECT_FALSE(f.panel.beatDisc()->isActive());
    EXPECT_EQ(f.panel.beatDisc()->centreColor().rgba(), 0xFF212121);
    EXPECT_EQ(f.panel.beatDisc()->centreText(), QStringLiteral("VISUAL"));
    EXPECT_EQ(f.panel.beatDisc()->centreTextColor().rgba(), 0xFF81D4FA);
    EXPECT_EQ(f.panel.volumeMeter(), nullptr);
    EXPECT_EQ(f.panel.timer()->text(), QStringLiteral("00.000"));
    // The box is 220 wide and the timer sits 16 px under it.
    EXPECT_EQ(f.panel.box().width(), 220);
    // box() is a float rectangle whose bottom is y plus height. It is truncated to int to compare
    // with the timer's integer y.
    EXPECT_EQ(f.panel.timer()->y(), static_cast<int>(f.panel.box().bottom() + 16));
    // Shown values follow the published state only.
    f.publish([](MixerState& s) { s.beatsPerBar = 6; s.metronomeVolume = 0.255; s.bpm = 87; });
    EXPECT_EQ(selected(f.panel.barChips()), QStringList{"6/8"});
    EXPECT_EQ(f.panel.volumeSlider()->valueText(), QStringLiteral("26%"));
    EXPECT_EQ(f.panel.tempoSlider()->valueText(), QStringLiteral("87 BPM"));
}

TEST(MetronomePanel, EveryControlCallsItsOperation) {
    PanelFixture f;
    // Clicks each control at the centre of its own rect, with no routing through the parent.
    auto tap = [](QWidget* w) { click(w, QRectF(w->rect()).center()); };
    for (auto* c : f.panel.countInChips()) tap(c);
    for (auto* c : f.panel.barChips()) tap(c);
    for (auto* m : f.panel.modeButtons()) tap(m);
    // The chips' order gives the values: count-in OFF, 2, 3, 4 send 0, 2, 3, 4. The bar chips send
    // 1, 2, 3, 4, 6, and no chip sends 5.
    EXPECT_EQ(f.calls,
              (QStringList{"setCountInBeats(0)", "setCountInBeats(2)", "setCountInBeats(3)", "setCountInBeats(4)",
                           "setBeatsPerBar(1)", "setBeatsPerBar(2)", "setBeatsPerBar(3)", "setBeatsPerBar(4)",
                           "setBeatsPerBar(6)", "setMetronomeMode(0)", "setMetronomeMode(1)", "setMetronomeMode(2)"}));
    // Nothing is shown as chosen until the controller publishes it.
    EXPECT_EQ(selected(f.panel.countInChips()), QStringList{"OFF"});
}

TEST(ChoiceButton, ATapIsALeftPressReleasedInside) {
    struct Case {
        const char* name;
        Qt::MouseButton button;
        QPointF moveTo;
        QPointF releaseAt;
        bool taps;
    };
    // `out` lies far to the right of the chip, so a release there falls outside the chip.
    const QPointF in(4, 4);
    const QPointF out(400, 4);
    const Case cases[] = {
        {"click", Qt::LeftButton, in, in, true},
        {"out and back", Qt::LeftButton, out, in, true},
        {"released outside", Qt::LeftButton, out, out, false},
        {"right button", Qt::RightButton, in, in, false},
    };
    for (const Case& c : cases) {
        PanelFixture f;
        // Index 2 is the count-in chip labelled 3, so a tap records setCountInBeats(3). Each case
        // uses a new fixture, so the list starts empty.
        SmallModeButton* chip = f.panel.countInChips()[2];
        sendMouse(chip, QEvent::MouseButtonPress, in, c.button, c.button);
        sendMouse(chip, QEvent::MouseMove, c.moveTo, Qt::NoButton, c.button);
        // The second move happens only after leaving the chip. For "out and back" it returns
        // inside, and for "released outside" it stays out.
        if (c.moveTo != in) sendMouse(chip, QEvent::MouseMove, c.releaseAt, Qt::NoButton, c.button);
        sendMouse(chip, QEvent::MouseButtonRelease, c.releaseAt, c.button, Qt::NoButton);
        EXPECT_EQ(f.calls, c.taps ? QStringList{"setCountInBeats(3)"} : QStringList{}) << c.name;
    }
}

TEST(MetronomePanel, TheScreenPassesItsRequestsToTheOperations) {
    MixerNotifier notifier;
    RecordedActions recorded;
    // Uses the real screen, so the requests travel through the screen's wiring into the recorded
    // actions instead of the fixture's recorder.
    MixerScreen screen(notifier, &recorded.actions);
    screen.resize(1600, 900);
    screen.show();
    MetronomePanel* panel = screen.metronomePanel();
    auto tap = [](QWidget* w) { click(w, QRectF(w->rect()).center()); };
    // Chip 3 is count-in 4, bar chip 1 is 2/4, and mode button 2 is mode 2.
    tap(panel->countInChips()[3]);
    tap(panel->barChips()[1]);
    tap(panel->modeButtons()[2]);
    // Emitting the slider's changed signal directly tests the wiring without depending on slider
    // geometry. 140.5 becomes setBpm(141).
    emit panel->volumeSlider()->slider()->changed(0.5);
    emit panel->tempoSlider()->slider()->changed(140.5);
    EXPECT_EQ(recorded.calls, (QStringList{"setCountInBeats(4)", "setBeatsPerBar(2)", "setMetronomeMode(2)",
                                           "setMetronomeVolume(0.5)", "setBpm(141)"}));
}

TEST(MetronomePanel, AValueWithoutAChipChecksNone) {
    PanelFixture f;
    f.publish([](MixerState& s) { s.countInBeats = 2; s.beatsPerBar = 3; });
    EXPECT_EQ(selected(f.panel.countInChips()), QStringList{"2"});
    // Neither 5 has a chip, so both groups show nothing checked rather than keeping the old
    // choice. The last publish changes only countInBeats, so beatsPerBar stays 5.
    f.publish([](MixerState& s) { s.countInBeats = 5; s.beatsPerBar = 5; });
    EXPECT_TRUE(selected(f.panel.countInChips()).isEmpty());
    EXPECT_TRUE(selected(f.panel.barChips()).isEmpty());
    f.publish([](MixerState& s) { s.countInBeats = 0; });
    EXPECT_EQ(selected(f.panel.countInChips()), QStringList{"OFF"});
}

TEST(MetronomePanel, ControlsTakeNoFocusAndCarryTheirNames) {
    PanelFixture f;
    QStringList names;
    // The expected names follow the order in which findChildren returns the controls. Building the
    // panel's widgets in another order changes that list.
    for (QWidget* w : f.panel.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w)) {
            // The failure message gives the widget's own accessible name, so a failing control can
            // be identified.
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->accessibleName().toStdString();
            // As accessibility tools read it.
            names << QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
        }
    }
    EXPECT_EQ(names, (QStringList{"COUNT IN OFF", "COUNT IN 2", "COUNT IN 3", "COUNT IN 4", "BAR 1/1", "BAR 2/4",
                                  "BAR 3/4", "BAR 4/4", "BAR 6/8", "METRONOM OFF", "METRONOM AUDIO",
                                  "METRONOM VISUAL", "VOLUME 60%", "VOLUME", "TEMPO 120 BPM", "TEMPO"}));
    // Only the tempo's readout takes a tap.
    EXPECT_FALSE(f.panel.volumeSlider()->readout()->isEnabled());
    // The tempo readout is the one that opens the tempo dialog, as the last tempo-entry test
    // shows.
    EXPECT_TRUE(f.panel.tempoSlider()->readout()->isEnabled());
    // The chosen one reads as checked.
    EXPECT_TRUE(f.panel.modeButtons()[0]->isCheckable());
    EXPECT_TRUE(f.panel.modeButtons()[0]->isChecked());
}

TEST(MaterialSlider, KeepsTheRealValueAndLeavesTheWheelToItsRow) {
    PanelFixture f;
    MaterialSlider* s = f.panel.volumeSlider()->slider();
    // The double value keeps the real setting, while the integer position for accessibility tools
    // is that value times 1000 on a 0 to 1 range: 0.6 gives 600.
    EXPECT_EQ(s->value(), 0.6);
    // Thousandths of the range for accessibility tools.
    EXPECT_EQ(s->QAbstractSlider::value(), 600);
    QWheelEvent wheel(QPointF(60, 24), s->mapToGlobal(QPointF(60, 24)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // The wheel is left unaccepted and the value is unchanged, so the event is passed on to the
    // parent row.
    QApplication::sendEvent(s, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(s->value(), 0.6);
    EXPECT_TRUE(f.calls.isEmpty());
    // An integer value set from outside (an accessibility tool) is reported as a change; the
    // slider goes on showing the owner's value.
    s->QAbstractSlider::setValue(250);
    EXPECT_EQ(f.calls, QStringList{"setMetronomeVolume(0.25)"});
    EXPECT_EQ(s->value(), 0.6);
    QCoreApplication::processEvents();
    EXPECT_EQ(s->QAbstractSlider::value(), 600);
    f.calls.clear();
    // A drag is the slider held down, as Qt's sliders report it.
    QStringList downs;
    // The same connections watch both ends of the press, so the check below fixes their order.
    QObject::connect(s, &QAbstractSlider::sliderPressed, [&] { downs << QStringLiteral("pressed"); });
    QObject::connect(s, &QAbstractSlider::sliderReleased, [&] { downs << QStringLiteral("released"); });
    press(s, QPointF(40, 24));
    EXPECT_TRUE(s->isDragging());
    release(s, QPointF(40, 24));
    EXPECT_FALSE(s->isDragging());
    EXPECT_EQ(downs, (QStringList{"pressed", "released"}));
}

TEST(MetronomePanel, SlidersSendTheirValuesAndTheTempoAsAWholeNumber) {
    PanelFixture f;
    // Tempo is rounded to the nearest integer with halves rounded up: 119.5 gives 120 and 119.49
    // gives 119. Volume passes through unchanged.
    emit f.panel.tempoSlider()->slider()->changed(119.5);
    emit f.panel.tempoSlider()->slider()->changed(119.49);
    emit f.panel.volumeSlider()->slider()->changed(0.25);
    EXPECT_EQ(f.calls, (QStringList{"setBpm(120)", "setBpm(119)", "setMetronomeVolume(0.25)"}));
    // A drag over the volume slider reports on every change.
    f.calls.clear();
    MaterialSlider* s = f.panel.volumeSlider()->slider();
    // A three-step drag gives four volume reports. The first reports 0 at the press point 24 px
    // from the slider's left edge.
    drag(s, QPointF(24, s->height() / 2.0), QPointF(5, 0), 3);
    EXPECT_EQ(f.calls.size(), 4);
    EXPECT_EQ(f.calls.front(), QStringLiteral("setMetronomeVolume(0)"));
}

TEST(MetronomePanel, AProjectTempoOutsideTheRangeKeepsItsReadout) {
    PanelFixture f;
    // 400 is above the slider's range. The readout shows the project's value, while the slider
    // itself stops at 300.
    f.publish([](MixerState& s) { s.bpm = 400; });
    EXPECT_EQ(f.panel.tempoSlider()->valueText(), QStringLiteral("400 BPM"));
    EXPECT_EQ(f.panel.tempoSlider()->slider()->value(), 300.0);
}

TEST(MetronomePanel, TheBeatDiscFollowsModeAndCountIn) {
    PanelFixture f;
    // The disc is active only in visual mode or during a count-in. Its centre text stays "VISUAL"
    // in every mode until a count-in replaces it with "COUNT".
    f.publish([](MixerState& s) { s.metronomeMode = MetronomeMode::visual; });
    EXPECT_TRUE(f.panel.beatDisc()->isActive());
    EXPECT_EQ(f.panel.beatDisc()->centreColor().rgba(), 0xFFFFFFFF);
    EXPECT_EQ(f.panel.beatDisc()->centreText(), QStringLiteral("VISUAL"));
    f.publish([](MixerState& s) { s.metronomeMode = MetronomeMode::audio; });
    EXPECT_FALSE(f.panel.beatDisc()->isActive());
    EXPECT_EQ(f.panel.beatDisc()->centreColor().rgba(), 0xFF212121);
    // A count-in in audible mode: white centre, "COUNT" in red, flashing.
    f.publish([](MixerState& s) { s.isCountInActive = true; });
    EXPECT_TRUE(f.panel.beatDisc()->isActive());
    EXPECT_EQ(f.panel.beatDisc()->centreText(), QStringLiteral("COUNT"));
    EXPECT_EQ(f.panel.beatDisc()->centreTextColor().rgba(), 0xFFF44336);
    f.publish([](MixerState& s) { s.isCountInActive = false; });
    EXPECT_FALSE(f.panel.beatDisc()->isActive());
    EXPECT_EQ(f.panel.beatDisc()->centreText(), QStringLiteral("VISUAL"));
}

TEST(MetronomeTicker, EachTickRisesAndFallsIn100MsEach) {
    // FakeClock is created before the fixture, so the ticker reads the fake time from the start.
    FakeClock clock;
    PanelFixture f;
    f.publish([](MixerState& s) { s.metronomeMode = MetronomeMode::visual; });
    MetronomeTicker* ticker = f.panel.beatDisc()->ticker();
    ASSERT_NE(ticker, nullptr);
    EXPECT_EQ(ticker->flash(), 0.0);
    // Beats come from the MetronomeService singleton's onTick signal. Every ticker alive at the
    // time receives them.
    emit MetronomeService::instance().onTick();
    // Absolute times with expected flash values. The flash rises linearly to 1 over 100 ms (25 ms
    // gives 0.25), then falls back over the next 100 ms (150 ms gives 0.5) and stays at 0.
    const std::pair<int, double> timeline[] = {{25, 0.25}, {50, 0.5}, {100, 1.0}, {150, 0.5}, {200, 0.0}, {250, 0.0}};
    int at = 0;
    for (const auto& [ms, v] : timeline) {
        // The clock moves by the gap since the previous entry. For example, going from 100 to 150
        // advances 50 ms.
        clock.advanceMs(ms - at);
        at = ms;
        // The flash is sampled only when tick() runs, so the value follows the clock at that call.
        ticker->tick();
        EXPECT_NEAR(ticker->flash(), v, 1e-9) << ms;
    }
    EXPECT_FALSE(ticker->isAnimating());

    // A tick during the fall starts the rise again from zero; the old fall does not resume.
    emit MetronomeService::instance().onTick();
    clock.advanceMs(150);
    ticker->tick();
    EXPECT_NEAR(ticker->flash(), 0.5, 1e-9);
    // The new beat sets the flash to 0 at once. Sixty ms later it reads 0.6, which is the rise
    // from zero and not from the 0.5 it had reached.
    emit MetronomeService::instance().onTick();
    EXPECT_EQ(ticker->flash(), 0.0);
    clock.advanceMs(60);
    ticker->tick();
    EXPECT_NEAR(ticker->flash(), 0.6, 1e-9);

    // At 300 BPM each flash ends as the next beat starts it again.
    emit MetronomeService::instance().onTick();
    // At 300 BPM beats are 200 ms apart, which is exactly one rise and one fall. The flash reaches
    // 0 as the next beat starts, and 100 ms later it peaks at 1.0 again.
    clock.advanceMs(200);
    ticker->tick();
    EXPECT_NEAR(ticker->flash(), 0.0, 1e-9);
    emit MetronomeService::instance().onTick();
    clock.advanceMs(100);
    ticker->tick();
    EXPECT_NEAR(ticker->flash(), 1.0, 1e-9);
}

TEST(MetronomeTicker, IsDrawnWithAGlowBeyondItsBox) {
    FakeClock clock;
    PanelFixture f;
    f.publish([](MixerState& s) { s.metronomeMode = MetronomeMode::visual; });
    MetronomeTicker* ticker = f.panel.beatDisc()->ticker();
    // The centre is taken in the ticker's own coordinates, which is also where the rendered
    // image's pixels lie.
    const QPoint centre = ticker->rect().center();
    // At rest nothing of it shows.
    EXPECT_EQ(qAlpha(renderWidget(*ticker).pixel(centre)), 0);
    emit MetronomeService::instance().onTick();
    // After 100 ms the flash is at its peak of 1.0, so the render shows the brightest frame.
    clock.advanceMs(100);
    ticker->tick();
    const QImage image = renderWidget(*ticker);
    // Amber at 0.8 inside the 120 px scaled disc, the glow a little beyond it.
    const QColor inside = QColor::fromRgba(image.pixel(centre));
    EXPECT_NEAR(inside.alphaF(), 0.8 + 0.2 * 0.6 * 0.99, 0.06);
    // A 120 px disc has a 60 px radius. Some alpha 66 px out shows the glow beyond the disc, and
    // none at 106 px bounds how far it reaches.
    EXPECT_GT(qAlpha(image.pixel(centre + QPoint(66, 0))), 0);
    EXPECT_EQ(qAlpha(image.pixel(centre + QPoint(106, 0))), 0);
}

TEST(MetronomeTicker, LeavingVisualModeRemovesItAndLaterTicksAreIgnored) {
    PanelFixture f;
    f.publish([](MixerState& s) { s.metronomeMode = MetronomeMode::visual; });
    // QPointer turns null when the ticker is deleted, which shows that leaving visual mode
    // destroys it and does not just hide it.
    QPointer<MetronomeTicker> ticker = f.panel.beatDisc()->ticker();
    ASSERT_TRUE(ticker);
    f.publish([](MixerState& s) { s.metronomeMode = MetronomeMode::disabled; });
    EXPECT_FALSE(ticker);
    // This beat arrives while no ticker exists. The next ticker starts at 0 and is not animating,
    // so no beat is kept for it.
    emit MetronomeService::instance().onTick();
    // A new ticker only sees beats after it was made.
    f.publish([](MixerState& s) { s.metronomeMode = MetronomeMode::visual; });
    EXPECT_EQ(f.panel.beatDisc()->ticker()->flash(), 0.0);
    EXPECT_FALSE(f.panel.beatDisc()->ticker()->isAnimating());
}

TEST(MetronomePanel, TheLevelSlotShowsTheInputOnlyWhileRecording) {
    PanelFixture f;
    // Playing alone does not create the meter. It exists only while isRecording is true and takes
    // its level from currentAmplitude.
    f.publish([](MixerState& s) { s.isPlaying = true; s.currentAmplitude = -12.0; });
    EXPECT_EQ(f.panel.volumeMeter(), nullptr);
    f.publish([](MixerState& s) { s.isRecording = true; });
    ASSERT_NE(f.panel.volumeMeter(), nullptr);
    EXPECT_EQ(f.panel.volumeMeter()->levelText(), QStringLiteral("-12.0 dB"));
    f.publish([](MixerState& s) { s.currentAmplitude = -3.0; });
    EXPECT_EQ(f.panel.volumeMeter()->levelText(), QStringLiteral("-3.0 dB"));
    // Clearing recording removes the meter entirely, so volumeMeter() goes back to null and does
    // not keep a stale level.
    f.publish([](MixerState& s) { s.isPlaying = false; s.isRecording = false; });
    EXPECT_EQ(f.panel.volumeMeter(), nullptr);
}

TEST(VolumeMeter, FractionColourAndText) {
    struct Case {
        double level;
        double fraction;
        QRgb colour;
        const char* text;
    };
    // The fraction is (level + 60) / 60 clamped to 0 to 1: -6 gives 0.9, -30 gives 0.5, -75 gives
    // 0 and 3 gives 1. The colour changes between -6.0 and -5.9, so -6.0 keeps the quieter colour.
    // The text has one decimal, so -12.25 reads "-12.3" and -0.04 keeps its sign as "-0.0".
    const Case cases[] = {
        {-6.0, 0.9, 0xFF4CAF50, "-6.0 dB"},     {-5.9, (54.1) / 60, 0xFFF44336, "-5.9 dB"},
        {-60.0, 0.0, 0xFF4CAF50, "-60.0 dB"},   {-75.0, 0.0, 0xFF4CAF50, "-75.0 dB"},
        {3.0, 1.0, 0xFFF44336, "3.0 dB"},       {-160.0, 0.0, 0xFF4CAF50, "-160.0 dB"},
        {-30.0, 0.5, 0xFF4CAF50, "-30.0 dB"},   {-12.25, 47.75 / 60, 0xFF4CAF50, "-12.3 dB"},
        {-0.04, 1.0 - 0.04 / 60, 0xFFF44336, "-0.0 dB"},
    };
    for (const Case& c : cases) {
        VolumeMeter meter(c.level);
        EXPECT_NEAR(meter.fraction(), c.fraction, 1e-12) << c.level;
        EXPECT_EQ(meter.barColor().rgba(), c.colour) << c.level;
        EXPECT_EQ(meter.levelText(), QString::fromLatin1(c.text)) << c.level;
    }
}

TEST(TempoEntry, ParsingRules) {
    // Surrounding whitespace is trimmed and one leading plus is allowed. Decimal may have leading
    // zeros, and hex uses 0x or 0X: 0x96 is 150 and 0x12C is 300. The result must lie between 30
    // and 300 inclusive. Signs inside, fractions, exponents, inner spaces, suffixes, empty text
    // and overflowing numbers all give no value.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"150", 150},       {"  150  ", 150},  {"\t150\n", 150},  {"+150", 150},        {"0150", 150},
        {"30", 30},         {"300", 300},      {"0x96", 150},     {"0X1e", 30},         {"+0x12C", 300},
        {"29", {}},         {"301", {}},       {"-150", {}},      {"120.5", {}},        {"abc", {}},
        {"", {}},           {"   ", {}},       {"0x", {}},        {"1 50", {}},         {"150bpm", {}},
        {"99999999999999999999999", {}},       {"0x1FFFFFFFFFFFFFFFF", {}},             {"-0x96", {}},
        {"0x-96", {}},      {"1e2", {}},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parseBpmText(QString::fromLatin1(text)), value) << text;
    }
}

// The dialog is held by a QPointer because it may delete itself on closing. The destructor closes
// it only if it still exists.
struct DialogFixture {
    QWidget window;
    QList<int> sets;
    QPointer<AlertDialog> dialog;
    QLineEdit* field = nullptr;
    DialogFixture() {
        window.resize(800, 600);
        window.show();
        // The callback appends each applied tempo to `sets`, and 120 is the tempo the field starts
        // with.
        dialog = showBpmDialog(&window, [this](int bpm) { sets << bpm; }, 120);
        field = dialog->findChild<QLineEdit*>();
    }
    ~DialogFixture() {
        if (dialog) dialog->close();
    }
    // Finds an action by its exact text, or returns null when the dialog has no such button.
    DialogTextButton* button(const QString& text) {
        for (auto* b : dialog->actions()) {
            if (b->text() == text) return b;
        }
        return nullptr;
    }
};

TEST(TempoEntry, TheDialogShowsTheTempoAndAppliesOnEnter) {
    DialogFixture f;
    ASSERT_TRUE(f.dialog);
    ASSERT_NE(f.field, nullptr);
    EXPECT_EQ(f.dialog->title(), QStringLiteral("Set Tempo"));
    EXPECT_EQ(f.field->text(), QStringLiteral("120"));
    ASSERT_NE(f.button(QStringLiteral("Cancel")), nullptr);
    ASSERT_NE(f.button(QStringLiteral("Set")), nullptr);
    EXPECT_EQ(f.dialog->actions().front()->text(), QStringLiteral("Cancel"));
    // Return applies the trimmed text once, giving 150, and the dialog then closes or is deleted
    // within two seconds.
    f.field->setText(QStringLiteral("  150 "));
    QTest::keyClick(f.field, Qt::Key_Return);
    EXPECT_EQ(f.sets, QList<int>{150});
    EXPECT_TRUE(spinUntil([&] { return !f.dialog || !f.dialog->isVisible(); }, 2000));
}

TEST(TempoEntry, UnusableTextLeavesTheDialogOpen) {
    // Each of these fails parseBpmText's rules. Set calls nothing, the dialog stays visible, and
    // the typed text is left as it was.
    for (const char* text : {"29", "301", "120.5", "abc", ""}) {
        DialogFixture f;
        f.field->setText(QString::fromLatin1(text));
        QTest::mouseClick(f.button(QStringLiteral("Set")), Qt::LeftButton);
        EXPECT_TRUE(f.sets.isEmpty()) << text;
        ASSERT_TRUE(f.dialog) << text;
        EXPECT_TRUE(f.dialog->isVisible()) << text;
        EXPECT_EQ(f.field->text(), QString::fromLatin1(text));
    }
    // The range limits themselves are accepted and applied as typed.
    for (const char* text : {"30", "300"}) {
        DialogFixture f;
        f.field->setText(QString::fromLatin1(text));
        QTest::mouseClick(f.button(QStringLiteral("Set")), Qt::LeftButton);
        EXPECT_EQ(f.sets, QList<int>{QString::fromLatin1(text).toInt()});
    }
}

TEST(TempoEntry, CancelChangesNothingAndTheReadoutOpensTheDialog) {
    {
        DialogFixture f;
        f.field->setText(QStringLiteral("200"));
        QTest::mouseClick(f.button(QStringLiteral("Cancel")), Qt::LeftButton);
        EXPECT_TRUE(f.sets.isEmpty());
        EXPECT_TRUE(spinUntil([&] { return !f.dialog || !f.dialog->isVisible(); }, 2000));
    }
    QWidget window;
    window.resize(800, 700);
    QStringList calls;
    MixerState s = MixerState::initial();
    s.bpm = 97;
    // The window owns the panel through its parent, so it is deleted with the window.
    auto* panel = new MetronomePanel(s, &window);
    record(*panel, calls);
    window.show();
    MetronomeSlider* tempo = panel->tempoSlider();
    // The click is routed to whatever child lies under the readout's value box, as a real click
    // would be. That opens the dialog inside the window with the current tempo of 97.
    clickRouted(tempo, tempo->valueBox().center());
    AlertDialog* dialog = window.findChild<AlertDialog*>();
    ASSERT_NE(dialog, nullptr);
    QLineEdit* field = dialog->findChild<QLineEdit*>();
    EXPECT_EQ(field->text(), QStringLiteral("97"));
    // The keypad Enter key also applies the text. "0x64" is hex for 100, so the panel requests
    // setBpm(100).
    field->setText(QStringLiteral("0x64"));
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_EQ(calls, QStringList{"setBpm(100)"});
    EXPECT_TRUE(spinUntil([&] { return window.findChildren<AlertDialog*>().isEmpty(); }, 2000));
    // The volume readout has no tap action.
    clickRouted(panel->volumeSlider(), panel->volumeSlider()->valueBox().center());
    spinFor(20);
    EXPECT_TRUE(window.findChildren<AlertDialog*>().isEmpty());
}

} // namespace
