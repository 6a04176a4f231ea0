/*
 * Tests the mixer screen's layout, transport bar, time slider, shortcuts, focus rules, dialogs and
 * repaint scope. TestScreen replaces the dialog and confirmation openers with entries in the same
 * list that RecordedActions fills. One list then shows operations and dialogs in the order they
 * happened. ScreenFixture's publish reads the notifier's current state, changes it and sets it
 * back, so the screen updates through its notifier. Tests that need the real dialogs build a plain
 * MixerScreen instead.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QDialog>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

#include "ui/alert_dialog.h"
#include "features/mixer/presentation/pages/mixer_screen.h"
#include "features/mixer/presentation/widgets/channel_strip.h"
#include "features/mixer/presentation/widgets/knob.h"
#include "ui/level_meter.h"
#include "features/mixer/presentation/widgets/master_channel_strip.h"
#include "ui/material_slider.h"
#include "features/mixer/presentation/widgets/metronome_panel.h"
#include "features/mixer/presentation/widgets/playback_timer.h"
#include "features/mixer/presentation/widgets/control_button.h"
#include "features/mixer/presentation/widgets/master_meter.h"
#include "features/mixer/presentation/widgets/name_box.h"
#include "features/mixer/presentation/widgets/time_slider.h"
#include "features/mixer/presentation/widgets/track_meter.h"
#include "ui/material_icons.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;

// The screen with its dialogs noted instead of opened.
class TestScreen : public MixerScreen {
public:
    // `_calls` is not owned. In the fixture it points into `recorded`, which is declared before
    // the screen and so outlives it.
    TestScreen(MixerNotifier& n, MixerActions* a, QStringList* calls) : MixerScreen(n, a), _calls(calls) {}
    void openTunerDialog() override { *_calls << QStringLiteral("tuner"); }
    void openAutoBpmDialog() override { *_calls << QStringLiteral("autoBpm"); }
    void openSettingsDialog() override { *_calls << QStringLiteral("settings"); }
    void openHelpDialog() override { *_calls << QStringLiteral("help"); }
    void openAboutDialog() override { *_calls << QStringLiteral("about"); }
    void confirmReset() override { *_calls << QStringLiteral("reset"); }
    void confirmQuit() override { *_calls << QStringLiteral("quit"); }
    // Deletion is recorded with the track id it was asked for, not with a strip index.
    void confirmDeleteTrack(int id) override { *_calls << QStringLiteral("delete %1").arg(id); }

private:
    QStringList* _calls;
};

struct ScreenFixture {
    // The notifier and recorded actions are declared before the screen because the screen is built
    // from them.
    MixerNotifier notifier;
    RecordedActions recorded;
    TestScreen screen;
    explicit ScreenFixture(int width = 1600, int height = 900)
        : screen(notifier, &recorded.actions, &recorded.calls) {
        screen.resize(width, height);
        screen.show();
        // Lets the events queued by resize and show be handled before tests read geometry.
        QCoreApplication::processEvents();
    }
    template <typename Change>
    void publish(Change change) {
        // Starts from the notifier's current state, so each publish keeps the changes of earlier
        // ones.
        MixerState s = notifier.state();
        change(s);
        notifier.setState(s);
    }
    // The screen width that gives the track row `rowWidth`.
    static int widthForRow(int rowWidth) { return rowWidth + 340 + MasterChannelStrip::slotWidth + 1; }
};

TEST(TrackRowLayout, SpacedOnlyWhenTheWidthLess32Exceeds936) {
    struct Case {
        int available;
        bool scrolling;
    };
    // `available` is the row width minus 32. A row is spaced out only when that value exceeds 936,
    // so 936 and 800 scroll while 937 and 1200 do not.
    for (const Case c : {Case{936, true}, Case{937, false}, Case{800, true}, Case{1200, false}}) {
        ScreenFixture f(ScreenFixture::widthForRow(c.available + 32));
        TrackRow* row = f.screen.trackRow();
        ASSERT_EQ(row->width(), c.available + 32);
        EXPECT_EQ(row->isScrolling(), c.scrolling) << c.available;
        const QRect first = row->slot(0);
        const QRect last = row->slot(7);
        EXPECT_EQ(first.left(), 16) << c.available;
        if (c.scrolling) {
            // 16 px around, packed from the left, 32 px shorter than the row.
            EXPECT_EQ(first.top(), 16);
            EXPECT_EQ(first.height(), row->height() - 32);
            EXPECT_EQ(row->slot(1).left(), 16 + 118);
            // Eight packed slots of 118 plus 32 px of margin give the content width. For 800
            // available the row is 832 wide, so the maximum is 32 + 944 - 832 = 144. For 936 it is
            // only 8.
            EXPECT_EQ(row->scrollBar()->maximum(), 32 + 8 * 118 - row->width());
        } else {
            EXPECT_EQ(first.top(), 0);
            EXPECT_EQ(first.height(), row->height());
        }
        if (c.available == 1200) {
            // Spread: the last strip ends at the right 16 px gap.
            EXPECT_EQ(last.right() + 1, row->width() - 16);
        }
        if (c.available == 937) {
            // Less than 8 px above the threshold the strips with their margins reach into the gap.
            EXPECT_EQ(row->slot(1).left() - first.left(), 118);
            // At 937 the row is 969 wide, and the packed strips end at 16 + 8 × 118 = 960, which
            // is past 969 - 16 = 953.
            EXPECT_GT(last.right() + 1, row->width() - 16);
        }
        // Each strip's box lies in its slot with margins of 4 and 8.
        ChannelStrip* strip = row->strips()[0];
        const QRectF box = strip->box().translated(strip->pos());
        EXPECT_EQ(box.left(), first.left() + 4);
        EXPECT_EQ(box.top(), first.top() + 8);
        // 110 is the 118 slot less 4 px on each side.
        EXPECT_EQ(box.width(), 110);
        EXPECT_EQ(box.height(), first.height() - 16);
    }
}

TEST(TrackRowLayout, ScrollingMovesTheStrips) {
    ScreenFixture f(ScreenFixture::widthForRow(600));
    TrackRow* row = f.screen.trackRow();
    ASSERT_TRUE(row->isScrolling());
    // A negative vertical delta of two notches scrolls the row toward later strips.
    QWheelEvent wheel(QPointF(100, 100), row->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(row, &wheel);
    EXPECT_GT(row->scrollBar()->value(), 0);
    EXPECT_EQ(row->slot(0).left(), 16 - row->scrollBar()->value());
    // The strip widget starts ChannelStrip::outset px left of its slot, so its x plus that offset
    // meets the slot edge.
    EXPECT_EQ(row->strips()[0]->x() + ChannelStrip::outset, row->slot(0).left());
}

TEST(MixerScreen, LayoutOfBodyAndBars) {
    ScreenFixture f;
    QWidget* body = f.screen.body();
    EXPECT_EQ(body->y(), 56);
    EXPECT_EQ(f.screen.transportBar()->height(), 80);
    // QRect's bottom is inclusive, so the last row of a widget flush with the body's bottom is the
    // body height minus 1.
    EXPECT_EQ(f.screen.transportBar()->geometry().bottom(), body->height() - 1);
    // The panel floats 20 px below the top and 40 px from the right edge of the body.
    MetronomePanel* panel = f.screen.metronomePanel();
    const QRectF box = panel->box().translated(panel->pos());
    EXPECT_EQ(box.top(), 20);
    // QRectF's right is x plus width, so this is the exact distance to the body's right edge.
    EXPECT_EQ(body->width() - box.right(), 40);
    // The master strip's box: 24 px inside its slot, right of the divider and 340 px from the edge.
    MasterChannelStrip* master = f.screen.masterStrip();
    const QRectF masterBox = master->box().translated(master->pos());
    EXPECT_EQ(body->width() - 340 - 24, masterBox.right());
    EXPECT_EQ(masterBox.width(), 110);
    EXPECT_EQ(f.screen.trackRow()->geometry().right() + 2 + 24, masterBox.left());
    // App bar: LOAD at 16 px, the buttons in their order with their gaps, QUIT 28 px from the right.
    const auto& buttons = f.screen.projectButtons();
    ASSERT_EQ(buttons.size(), 5u);
    EXPECT_EQ(buttons[0]->x(), 16);
    // Each gap is the next button's x minus the inclusive right edge minus 1. The wider 24 px gap
    // separates EXPORT from TUNER.
    const int gaps[] = {8, 8, 24, 8};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(buttons[i + 1]->x() - buttons[i]->geometry().right() - 1, gaps[i]);
    }
    QWidget* quit = f.screen.quitButton();
    EXPECT_EQ(f.screen.width() - quit->geometry().right() - 1, 28);
    EXPECT_EQ(quit->x() - f.screen.toolButtons().back()->geometry().right() - 1, 16);
}

TEST(MixerScreen, TheSliderShowsOnlyWithAudioAndTheButtonsKeepTheirPlace) {
    ScreenFixture f;
    EXPECT_EQ(f.screen.timeSlider(), nullptr);
    // Positions are taken before audio exists, to show that adding the slider does not move the
    // transport buttons.
    const QPoint play = f.screen.playButton()->pos();
    const QPoint record = f.screen.recordButton()->pos();
    EXPECT_EQ(f.screen.transportBar()->width() - f.screen.recordButton()->geometry().right() - 1, 48);
    // The slider value is position over length: 10 s of 40 s gives 0.25.
    f.publish([](MixerState& s) { s.maxDuration = 40s; s.currentPosition = 10s; });
    ASSERT_NE(f.screen.timeSlider(), nullptr);
    EXPECT_DOUBLE_EQ(f.screen.timeSlider()->sliderValue(), 0.25);
    EXPECT_EQ(f.screen.timeSlider()->x(), 16);
    EXPECT_EQ(f.screen.playButton()->x() - f.screen.timeSlider()->geometry().right() - 1, 16);
    EXPECT_EQ(f.screen.playButton()->pos(), play);
    EXPECT_EQ(f.screen.recordButton()->pos(), record);
    // A drag's end seeks through the controller.
    f.screen.timeSlider()->dragEnded(0.5);
    EXPECT_EQ(f.recorded.calls.back(), QStringLiteral("seek(0.5)"));
    // Back to no audio: the slider is gone; a later one starts from the stored position.
    f.publish([](MixerState& s) { s.maxDuration = 0s; s.currentPosition = 0s; });
    EXPECT_EQ(f.screen.timeSlider(), nullptr);
    // The new slider takes 2 s of 8 s, which is 0.25, from the state and not from the value the
    // removed slider held.
    f.publish([](MixerState& s) { s.maxDuration = 8s; s.currentPosition = 2s; });
    EXPECT_DOUBLE_EQ(f.screen.timeSlider()->sliderValue(), 0.25);
}

TEST(MixerScreen, TransportLooksFollowTheState) {
    ScreenFixture f;
    EXPECT_EQ(f.screen.playButton()->glyph(), icons::play);
    EXPECT_FALSE(f.screen.recordButton()->isRecording());
    const QImage idle = renderWidget(*f.screen.recordButton());
    // The pixels are read at fixed points in the rendered record button, so the checks depend on
    // its painted size.
    EXPECT_EQ(qAlpha(idle.pixel(10, 32)), 0);  // transparent fill inside the ring
    EXPECT_EQ(idle.pixel(32, 32), 0xFFF44336); // red dot
    f.publish([](MixerState& s) { s.isPlaying = true; s.isRecording = true; });
    EXPECT_EQ(f.screen.playButton()->glyph(), icons::pause);
    const QImage recording = renderWidget(*f.screen.recordButton());
    EXPECT_EQ(recording.pixel(10, 32), 0xFFF44336); // red fill
    EXPECT_EQ(recording.pixel(32, 32), 0xFFFFFFFF); // white dot
}

TEST(MixerScreen, TheStopIconHasTheThemesDefaultIconColour) {
    ScreenFixture f;
    IconButton* stop = f.screen.stopButton();
    EXPECT_EQ(stop->color().rgba(), 0xFFD0C5B4u);
    // The square glyph's middle is drawn in that colour, not in white.
    const QImage image = renderWidget(*stop);
    const QPoint middle = stop->rect().center();
    EXPECT_EQ(image.pixel(middle), 0xFFD0C5B4u);
}

TEST(MixerScreen, EveryControlCallsItsOperationOrDialog) {
    ScreenFixture f;
    for (ProjectButton* b : f.screen.projectButtons()) {
        click(b, QRectF(b->rect()).center());
    }
    for (IconButton* b : f.screen.toolButtons()) {
        click(b, QRectF(b->rect()).center());
    }
    click(f.screen.quitButton(), QRectF(f.screen.quitButton()->rect()).center());
    click(f.screen.playButton(), QRectF(f.screen.playButton()->rect()).center());
    click(f.screen.stopButton(), QRectF(f.screen.stopButton()->rect()).center());
    click(f.screen.recordButton(), QRectF(f.screen.recordButton()->rect()).center());
    // Project buttons go first, in the order LOAD, SAVE, EXPORT, TUNER, AUTO-BPM. Export receives
    // the screen, recorded by its class name. The four tool buttons lead to settings, help, about
    // and reset, and the quit button to quit.
    EXPECT_EQ(f.recorded.calls, (QStringList{"loadProject()", "saveProject()", "exportProject(MixerScreen)", "tuner",
                                             "autoBpm", "settings", "help", "about", "reset", "quit", "togglePlay()",
                                             "stop()", "toggleRecord()"}));
    QStringList tips;
    for (IconButton* b : f.screen.toolButtons()) tips << b->toolTip();
    EXPECT_EQ(tips, (QStringList{"Settings", "Help", "About", "Reset All"}));
    QStringList labels;
    QList<QRgb> colours;
    for (ProjectButton* b : f.screen.projectButtons()) {
        labels << b->label();
        colours << b->color().rgba();
    }
    EXPECT_EQ(labels, (QStringList{"LOAD", "SAVE", "EXPORT", "TUNER", "AUTO-BPM"}));
    // Colours are compared as exact ARGB values in button order.
    EXPECT_EQ(colours, (QList<QRgb>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFC107, 0xFF40C4FF, 0xFF69F0AE}));
}

TEST(MixerScreen, StripsAreBoundToTheirTrackIds) {
    ScreenFixture f;
    ASSERT_EQ(f.screen.trackRow()->strips().size(), 8u);
    // A project with three tracks and its own ids.
    f.publish([](MixerState& s) {
        std::vector<Track> tracks;
        for (int id : {5, 9, 2}) {
            Track t;
            t.id = id;
            t.name = QStringLiteral("T%1").arg(id);
            t.source = engine::AudioSource{static_cast<std::uint32_t>(id + 1)};
            tracks.push_back(t);
        }
        s.tracks = tracks;
        // Amplitudes are keyed by track id, and only id 9 has an entry.
        s.trackAmplitudes = {{9, 0.5}};
    });
    const auto& strips = f.screen.trackRow()->strips();
    ASSERT_EQ(strips.size(), 3u);
    EXPECT_FALSE(f.screen.trackRow()->isScrolling());
    ChannelStrip* second = strips[1];
    EXPECT_EQ(second->track().name, QStringLiteral("T9"));
    // Control buttons are clicked at the centre of their drawn box, which can differ from the
    // widget's rect.
    auto tap = [](ControlBtn* b) { click(b, b->box().center()); };
    tap(second->muteButton());
    tap(second->soloButton());
    tap(second->recButton());
    tap(second->deleteButton());
    click(second->nameButton(), QRectF(second->nameButton()->rect()).center());
    emit second->fader()->changed(0.25);
    tap(strips[2]->muteButton());
    emit f.screen.masterStrip()->fader()->changed(0.75);
    // Every operation carries the track id 9 or 2. Delete goes through the confirmation override
    // instead of clearing the track directly.
    EXPECT_EQ(f.recorded.calls, (QStringList{"toggleMute(9)", "toggleSolo(9)", "toggleRecArm(9)", "delete 9",
                                             "loadTrackFile(9)", "updateVolume(9,0.25)", "toggleMute(2)",
                                             "setMasterVolume(0.75)"}));
    // Meter levels by id; a missing entry reads 0.0.
    EXPECT_EQ(strips[1]->meter()->level(), 0.5);
    EXPECT_EQ(strips[0]->meter()->level(), 0.0);
    EXPECT_EQ(strips[2]->meter()->level(), 0.0);
}

TEST(MixerScreen, KeyEventsReachTheHandlerFirst) {
    ScreenFixture f;
    f.screen.activateWindow();
    f.screen.setFocus();
    QList<std::pair<int, bool>> seen;
    // The handler sees both press and release and reports a key as handled only on press. Both
    // events are still seen, so the screen passes each one to the handler before anything else
    // acts on it.
    f.screen.setKeyHandler([&](QKeyEvent* e) {
        seen.append({e->key(), e->type() == QEvent::KeyPress});
        return e->type() == QEvent::KeyPress;
    });
    QTest::keyClick(&f.screen, Qt::Key_Tab);
    QTest::keyClick(&f.screen, Qt::Key_Space);
    EXPECT_EQ(seen, (QList<std::pair<int, bool>>{{Qt::Key_Tab, true}, {Qt::Key_Tab, false}, {Qt::Key_Space, true},
                                                   {Qt::Key_Space, false}}));
    // A handled Tab never moves the focus away from the screen.
    EXPECT_TRUE(f.screen.hasFocus());
    // StrongFocus lets the screen hold the keyboard focus that its handler relies on.
    EXPECT_EQ(f.screen.focusPolicy(), Qt::StrongFocus);
}

TEST(MixerScreen, ControlsTakeNoFocusAndCarryNames) {
    ScreenFixture f;
    // Giving the project a length makes the time slider appear, so it is counted and checked too.
    f.publish([](MixerState& s) { s.maxDuration = 3s; });
    int controls = 0;
    for (QWidget* w : f.screen.findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QAbstractSlider*>(w)) {
            continue;
        }
        ++controls;
        // The screen's key handler sees every key, so no control may take the focus.
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className();
        // Scroll bars are exempt from the name check. Every other button and slider must have an
        // accessible name.
        if (!qobject_cast<QScrollBar*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
    }
    // Per strip M, S, REC, DEL, name and knob; the bar buttons; the row's scroll bar.
    EXPECT_GE(controls, 8 * 6 + 5 + 4 + 1 + 3 + 1);
    // Clicking a control leaves the focus with the screen.
    f.screen.activateWindow();
    f.screen.setFocus();
    ControlBtn* mute = f.screen.trackRow()->strips()[0]->muteButton();
    click(mute, mute->box().center());
    click(f.screen.playButton(), QPointF(20, 20));
    EXPECT_TRUE(f.screen.hasFocus());
    // Track names for accessibility count from 1, so the fourth strip reads "Track 4".
    EXPECT_EQ(f.screen.trackRow()->strips()[3]->nameButton()->accessibleName(), QStringLiteral("Track 4"));
}

TEST(MixerScreen, AnAmpersandInATrackNameTakesNoKey) {
    ScreenFixture f;
    // An ampersand in a button text would normally mark Alt+B as a shortcut. The handler must see
    // the plain key sequence and no operation may run.
    f.publish([](MixerState& s) { s.tracks[0].name = QStringLiteral("Drums &Bass"); });
    f.screen.activateWindow();
    f.screen.setFocus();
    QList<int> seen;
    f.screen.setKeyHandler([&](QKeyEvent* e) {
        seen << e->key();
        return true;
    });
    QTest::keyClick(&f.screen, Qt::Key_B, Qt::AltModifier);
    // Alt press, B press, B release, Alt release: all four reach the handler, and nothing is taken
    // as a shortcut.
    EXPECT_EQ(seen, (QList<int>{Qt::Key_Alt, Qt::Key_B, Qt::Key_B, Qt::Key_Alt}));
    EXPECT_TRUE(f.recorded.calls.isEmpty());
    // The name is kept exactly as written, including the ampersand.
    EXPECT_EQ(f.screen.trackRow()->strips()[0]->nameButton()->name(), QStringLiteral("Drums &Bass"));
}

TEST(TrackRowLayout, AWheelOverAKnobIsLeftToTheRow) {
    ScreenFixture f(ScreenFixture::widthForRow(600));
    TrackRow* row = f.screen.trackRow();
    ASSERT_TRUE(row->isScrolling());
    Knob* knob = row->strips()[0]->knob();
    // The knob's angle and value are saved first, to show that the wheel leaves them unchanged.
    const double angle = knob->angle();
    const int value = knob->value();
    const QPointF at = QRectF(knob->rect()).center();
    QWheelEvent wheel(at, knob->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(knob, &wheel);
    // Ignored, so the toolkit hands a real wheel on to the row, which scrolls.
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(knob->angle(), angle);
    EXPECT_EQ(knob->value(), value);
    EXPECT_TRUE(f.recorded.calls.isEmpty());
}

TEST(MixerScreen, TheShortcutsReachTheOperationsAndDialogs) {
    ScreenFixture f;
    f.publish([](MixerState& s) { s.maxDuration = 10s; s.currentPosition = 4s; });
    // Each key runs exactly one operation or dialog. Digit 2 arms the track with id 1. With 4 s of
    // 10 s played, Right seeks to 0.5.
    const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_Space, "togglePlay()"},  {Qt::Key_2, "toggleRecArm(1)"}, {Qt::Key_L, "loadProject()"},
        {Qt::Key_S, "saveProject()"},     {Qt::Key_E, "exportProject(MixerScreen)"},
        {Qt::Key_C, "cycleCountIn()"},    {Qt::Key_B, "cycleTimeSignature()"},
        {Qt::Key_M, "setMetronomeMode(1)"}, {Qt::Key_T, "tuner"}, {Qt::Key_A, "autoBpm"},
        {Qt::Key_0, "help"},              {Qt::Key_Escape, "reset"}, {Qt::Key_Right, "seek(0.5)"},
    };
    for (const auto& [key, call] : keys) {
        // The list is cleared before each key, so each entry is checked alone.
        f.recorded.calls.clear();
        QTest::keyClick(&f.screen, key);
        EXPECT_EQ(f.recorded.calls, QStringList{QString::fromLatin1(call)}) << call;
    }
    // A key-repeat acts no more.
    f.recorded.calls.clear();
    // The last argument marks the press as auto-repeat, and the screen ignores such presses.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&f.screen, &repeat);
    EXPECT_TRUE(f.recorded.calls.isEmpty());
}

TEST(MixerScreen, TheConfirmationsAndDialogsOpenOverTheScreen) {
    MixerNotifier notifier;
    RecordedActions recorded;
    MixerScreen screen(notifier, &recorded.actions);
    screen.resize(1600, 900);
    screen.show();
    // Waits up to one second for a dialog to exist and returns the newest one, or null.
    auto openDialog = [&]() -> AlertDialog* {
        AlertDialog* found = nullptr;
        spinUntil([&] {
            const auto dialogs = screen.findChildren<AlertDialog*>();
            found = dialogs.isEmpty() ? nullptr : dialogs.back();
            return found != nullptr;
        }, 1000);
        return found;
    };
    // Clicks every action with the given text, then waits until no dialog is left.
    auto press = [&](AlertDialog* d, const QString& text) {
        for (DialogTextButton* b : d->actions()) {
            if (b->text() == text) QTest::mouseClick(b, Qt::LeftButton);
        }
        spinUntil([&] { return screen.findChildren<AlertDialog*>().isEmpty(); }, 1000);
    };
    struct Case {
        std::function<void()> open;
        const char* title;
        const char* button;
        const char* call;
    };
    // Tool button 3 is Reset All. Each confirmation runs its operation only through its confirming
    // button.
    const Case cases[] = {
        {[&] { click(screen.toolButtons()[3], QPointF(24, 24)); }, "Reset All Tracks?", "RESET ALL", "resetAll()"},
        {[&] { click(screen.quitButton(), QPointF(20, 20)); }, "Quit Morlaven?", "QUIT", "cleanupAndExit()"},
        {[&] { screen.confirmDeleteTrack(4); }, "Delete Track Content?", "Delete", "clearTrack(4)"},
    };
    for (const Case& c : cases) {
        recorded.calls.clear();
        c.open();
        AlertDialog* d = openDialog();
        ASSERT_NE(d, nullptr) << c.title;
        EXPECT_EQ(d->title(), QString::fromLatin1(c.title));
        press(d, QString::fromLatin1(c.button));
        EXPECT_EQ(recorded.calls, QStringList{QString::fromLatin1(c.call)}) << c.title;
    }
    // The help and about buttons open their dialogs.
    for (int i : {1, 2}) {
        // Tool buttons 1 and 2 are Help and About. Each dialog is closed and gone before the next
        // is opened.
        click(screen.toolButtons()[static_cast<size_t>(i)], QPointF(24, 24));
        AlertDialog* d = openDialog();
        ASSERT_NE(d, nullptr) << i;
        d->close();
        spinUntil([&] { return screen.findChildren<AlertDialog*>().isEmpty(); }, 1000);
    }
    // TUNER and AUTO-BPM open their own dialogs.
    const std::pair<size_t, const char*> tools[] = {{3, "TunerDialog"}, {4, "AutoBpmDialog"}};
    for (const auto& [index, className] : tools) {
        // Project buttons 3 and 4 are TUNER and AUTO-BPM. Their dialogs are found by class name
        // through inherits.
        ProjectButton* b = screen.projectButtons()[index];
        click(b, QRectF(b->rect()).center());
        QDialog* d = nullptr;
        spinUntil([&] {
            for (QDialog* c : screen.findChildren<QDialog*>()) {
                if (c->inherits(className)) d = c;
            }
            return d != nullptr;
        }, 1000);
        ASSERT_NE(d, nullptr) << className;
        d->close();
        // Waits for every QDialog to go, so the next tool starts with none open.
        spinUntil([&] { return screen.findChildren<QDialog*>().isEmpty(); }, 2000);
    }
}

TEST(MixerScreen, TheScreenTakesTheFocusBackWhenADialogCloses) {
    MixerNotifier notifier;
    RecordedActions recorded;
    MixerScreen screen(notifier, &recorded.actions);
    screen.resize(1600, 900);
    screen.show();
    // Focus checks need an active window, so the test waits for activation first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    EXPECT_TRUE(screen.hasFocus());
    // Key 0 opens help, as in the shortcut test.
    QTest::keyClick(&screen, Qt::Key_0);
    AlertDialog* help = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        const auto dialogs = screen.findChildren<AlertDialog*>();
        help = dialogs.isEmpty() ? nullptr : dialogs.front();
        return help != nullptr && help->isVisible();
    }, 1000));
    help->close();
    // Focus returns to the screen asynchronously, so the test polls for up to two seconds.
    EXPECT_TRUE(spinUntil([&] { return screen.hasFocus(); }, 2000));
    // Keys reach the screen's handler again.
    QTest::keyClick(&screen, Qt::Key_L);
    EXPECT_EQ(recorded.calls, QStringList{"loadProject()"});
}

TEST(MixerScreen, OnlyTheChangedMeterRepaints) {
    FakeClock clock;
    ScreenFixture f;
    // The initial paints are flushed before the filter is installed, so only paints caused by the
    // publish are counted.
    QCoreApplication::processEvents();
    spinFor(50);
    // Counts paint events of every strip, meter, fader and the master strip.
    struct Counter : QObject {
        QMap<QObject*, int> paints;
        // Counts paint events per watched object. Returning false lets each paint go ahead
        // normally.
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) paints[o]++;
            return false;
        }
    } counter;
    QList<QWidget*> watched;
    for (ChannelStrip* s : f.screen.trackRow()->strips()) {
        watched << s << s->meter() << s->fader() << s->knob();
    }
    watched << f.screen.masterStrip() << f.screen.metronomePanel();
    for (QWidget* w : watched) w->installEventFilter(&counter);

    // Only one amplitude changes, and only that strip's meter may repaint.
    f.publish([](MixerState& s) { s.trackAmplitudes[2] = 0.9; });
    ChannelStrip* changed = f.screen.trackRow()->strips()[2];
    clock.advanceMs(50);
    // The meter is stepped by hand after 50 ms of fake time. The 60 ms spin then lets queued
    // paints run before counting.
    changed->meter()->tick();
    spinFor(60);
    EXPECT_GT(counter.paints.value(changed->meter()), 0);
    // Every other watched widget, including faders, knobs, whole strips, the master strip and the
    // metronome panel, must show zero paints.
    for (QWidget* w : watched) {
        if (w != changed->meter()) {
            EXPECT_EQ(counter.paints.value(w), 0) << w->metaObject()->className();
        }
    }
}

} // namespace
