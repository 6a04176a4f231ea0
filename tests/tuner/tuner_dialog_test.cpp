/*
 * Drives the tuner dialog with simulated keys, mouse clicks, wheel events and widget rendering,
 * and checks both its visible state and what the null-backend engine actually plays. Each test
 * gets a fresh engine, a temporary folder handed out as the app's directories, and a shown dialog
 * over a 900×800 host. Helpers turn requests into waits: startsTone waits for a new voice handle
 * in the service, then expectSounding or expectSilent render engine output and measure it with the
 * shared Goertzel and peak helpers. Teardown deletes the dialog, if it still exists, before its
 * host and the folder.
 */
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

#include "features/tuner/domain/tuner_service.h"
#include "features/tuner/presentation/tuner_dialog.h"
#include "test_support.h"
#include "ui/theme.h"
#include "tuner_fixture.h"

using namespace tunertest;

namespace {

// Sends one key event to the dialog as the window system would; returns whether it was taken.
bool sendKey(QWidget* target, int key, QEvent::Type type = QEvent::KeyPress, bool autoRepeat = false,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    // A QKeyEvent starts out accepted; clearing the flag first makes the return value true only if
    // a handler in the dialog accepted the key.
    event.setAccepted(false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

} // namespace

class TunerDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh null-backend engine for each test, so voices from an earlier test do not carry
        // over into the rendered frames.
        startNullEngine();
        dir = makeTempDir();
        directories = std::make_shared<FakeDirectories>(dir);
        // Routes the service's folder lookups to the temporary directory, so tone files are
        // written there and removed in TearDown.
        appPlugins().pathProvider = directories;
        host = std::make_unique<QWidget>();
        host->resize(900, 800);
        host->show();
        // The dialog is a child of the shown host and is kept through a QPointer, which turns null
        // once the dialog is deleted, for example when the host goes away.
        dialog = showTunerDialog(host.get());
    }
    void TearDown() override {
        // Deleting through the QPointer does nothing when the dialog is already gone, since data()
        // is then null; deleting it first also takes it out of the host's children.
        delete dialog.data();
        host.reset();
        // Lets queued events run before the folder provider is dropped and the folder removed.
        spinFor(20);
        appPlugins().pathProvider.reset();
        QDir(dir).removeRecursively();
    }

    // Lets the dialog's fire-and-forget requests finish.
    void settle() { spinFor(60); }
    // Runs `action` and waits until the service holds a voice other than the one it had.
    template <typename Action>
    void startsTone(Action action) {
        // The handle may be empty here; any non-empty handle that differs from it, including the
        // first one after silence, counts as a new tone.
        const auto before = dialog->tunerService().currentHandle();
        action();
        ASSERT_TRUE(spinUntil([&] {
            const auto now = dialog->tunerService().currentHandle();
            return now.has_value() && now != before;
        })) << "no tone started";
        settle();
    }

    // Whether the engine plays a tone of `frequency` at the dialog's volume, and nothing else.
    void expectSounding(double frequency, double volume = 0.5) {
        // Discards the first 220 frames (44100 / 200) so the fade of a voice just replaced stays
        // out of the measurement.
        renderLeft(kRate / 200); // a tone stopped for this one fades out over these 5 ms
        const std::vector<double> sound = renderLeft(kRate / 2);
        // An amplitude within 0.02 of the volume shows the right frequency at the right level; the
        // peak no higher than the volume shows no second voice is adding to it.
        EXPECT_NEAR(toneAmplitude(sound, frequency), volume, 0.02) << frequency;
        EXPECT_LE(peak(sound), volume + 1e-6);
    }
    void expectSilent() {
        // Skips 1024 frames for any fade-out, then requires the next 4096 frames to be exactly
        // zero.
        renderLeft(1024);
        EXPECT_EQ(peak(renderLeft(4096)), 0.0);
    }

    QString dir;
    std::shared_ptr<FakeDirectories> directories;
    std::unique_ptr<QWidget> host;
    QPointer<TunerDialog> dialog;
};

TEST_F(TunerDialogTest, OpensOnADimLowEWithNothingSounding) {
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->selectedString(), 0);
    EXPECT_FALSE(dialog->tonePlaying());
    EXPECT_EQ(dialog->toneVolume(), 0.5);
    EXPECT_EQ(dialog->letterView()->letter(), QStringLiteral("E"));
    EXPECT_FALSE(dialog->letterView()->isGlowing());
    // white24 is the dim idle letter colour; lightBlue is the sounding one checked in the later
    // tests.
    EXPECT_EQ(dialog->letterView()->letterColor(), palette::white24);
    EXPECT_EQ(dialog->frequencyLabel()->text(), QStringLiteral("82.41 Hz"));
    EXPECT_EQ(dialog->volumeSlider()->volume(), 0.5);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dialog->stringButton(i)->isChecked(), i == 0) << i;
    }
    EXPECT_TRUE(dialog->icon()->showsImage());
    const auto hints = dialog->keyHints();
    ASSERT_EQ(hints.size(), 2);
    EXPECT_EQ(hints[0]->keyLabel(), QStringLiteral("TAB / Arrows"));
    EXPECT_EQ(hints[0]->description(), QStringLiteral("Next String"));
    EXPECT_EQ(hints[1]->keyLabel(), QStringLiteral("SPACE"));
    EXPECT_EQ(hints[1]->description(), QStringLiteral("Play / Stop"));
    EXPECT_EQ(dialog->closeButton()->text(), QStringLiteral("Close"));
    EXPECT_EQ(dialog->closeButton()->color(), palette::lightBlue);
    settle();
    // After settling there is still no voice: opening the dialog plays nothing by itself.
    EXPECT_FALSE(dialog->tunerService().currentHandle().has_value());
    expectSilent();
}

TEST_F(TunerDialogTest, StringsAndTheirFrequencyTexts) {
    // Whole-number frequencies are expected with one decimal and the others with two, so 110 reads
    // 110.0 Hz while 82.41 keeps both digits.
    const std::vector<std::pair<QString, QString>> expected = {
        {"E", "82.41 Hz"}, {"A", "110.0 Hz"}, {"D", "146.83 Hz"}, {"G", "196.0 Hz"}, {"H", "246.94 Hz"}, {"e", "329.63 Hz"},
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dialog->stringButton(i)->text(), expected[i].first);
        // One click both selects the string and updates the letter and the frequency text.
        QTest::mouseClick(dialog->stringButton(i), Qt::LeftButton);
        EXPECT_EQ(dialog->selectedString(), i);
        EXPECT_EQ(dialog->letterView()->letter(), expected[i].first);
        EXPECT_EQ(dialog->frequencyLabel()->text(), expected[i].second);
    }
}

TEST_F(TunerDialogTest, KeysMoveBetweenStringsAndWrapAround) {
    struct Case {
        int from;
        int key;
        Qt::KeyboardModifiers modifiers;
        int to;
    };
    // Tab and Right move up one string and Left down one, wrapping at the ends: 5 goes to 0 and 0
    // goes to 5.
    const std::vector<Case> cases = {
        {0, Qt::Key_Tab, Qt::NoModifier, 1},         {5, Qt::Key_Tab, Qt::NoModifier, 0},
        {5, Qt::Key_Right, Qt::NoModifier, 0},       {2, Qt::Key_Right, Qt::NoModifier, 3},
        {0, Qt::Key_Left, Qt::NoModifier, 5},        {3, Qt::Key_Left, Qt::NoModifier, 2},
        {1, Qt::Key_Backtab, Qt::ShiftModifier, 2}, // Shift+Tab acts as Tab
    };
    for (const Case& c : cases) {
        // Each case first clicks its starting string, so no case depends on the one before it.
        QTest::mouseClick(dialog->stringButton(c.from), Qt::LeftButton);
        // The key must be accepted by the dialog, so Qt does not pass it on to the host.
        EXPECT_TRUE(sendKey(dialog, c.key, QEvent::KeyPress, false, c.modifiers));
        EXPECT_EQ(dialog->selectedString(), c.to) << "key " << c.key << " from " << c.from;
        EXPECT_TRUE(dialog->stringButton(c.to)->isChecked());
        EXPECT_FALSE(dialog->stringButton(c.from)->isChecked());
    }
    // Silent all along: changing strings only changes the display.
    settle();
    EXPECT_FALSE(dialog->tunerService().currentHandle().has_value());
}

TEST_F(TunerDialogTest, SpacePlaysAndStopsTheSelectedString) {
    // Space starts the selected string 0, so the engine must sound 82.41 Hz at the default volume
    // of 0.5.
    startsTone([&] { EXPECT_TRUE(sendKey(dialog, Qt::Key_Space)); });
    EXPECT_TRUE(dialog->tonePlaying());
    EXPECT_TRUE(dialog->letterView()->isGlowing());
    EXPECT_EQ(dialog->letterView()->letterColor(), palette::lightBlue);
    expectSounding(82.41);

    // The display returns to idle at once; the engine's silence is checked only after settle.
    EXPECT_TRUE(sendKey(dialog, Qt::Key_Space));
    EXPECT_FALSE(dialog->tonePlaying());
    EXPECT_EQ(dialog->letterView()->letterColor(), palette::white24);
    settle();
    expectSilent();
}

TEST_F(TunerDialogTest, ChangingStringsWhileSoundingRetunesTheTone) {
    // Space sounds string 0; Tab then moves to string 1 and, because a tone is playing, a 110 Hz
    // voice replaces it.
    startsTone([&] { sendKey(dialog, Qt::Key_Space); });
    startsTone([&] { sendKey(dialog, Qt::Key_Tab); });
    expectSounding(110.0);
    // Fast presses: only the last string sounds, once.
    startsTone([&] {
        sendKey(dialog, Qt::Key_Tab);
        sendKey(dialog, Qt::Key_Tab);
        sendKey(dialog, Qt::Key_Left);
        sendKey(dialog, Qt::Key_Right);
    });
    // From string 1, Tab, Tab, Left, Right visits 2, 3, 2, 3, leaving string 3 at 196 Hz; the peak
    // check in expectSounding shows no earlier voice still plays.
    EXPECT_EQ(dialog->selectedString(), 3);
    expectSounding(196.0);
}

TEST_F(TunerDialogTest, TappingTheSoundingStringRestartsItsTone) {
    startsTone([&] { sendKey(dialog, Qt::Key_Space); });
    const auto before = dialog->tunerService().currentHandle();
    ASSERT_TRUE(before.has_value());
    // Clicking the button that is already selected and sounding still starts a new voice.
    startsTone([&] { QTest::mouseClick(dialog->stringButton(0), Qt::LeftButton); });
    const auto after = dialog->tunerService().currentHandle();
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*before, *after);
    // The earlier voice is no longer valid in the engine itself, not only replaced in the service.
    EXPECT_FALSE(AudioService::instance().engine()->getIsValidVoiceHandle(*before));
    expectSounding(82.41);
}

TEST_F(TunerDialogTest, ArrowsStepTheVolumeWithinItsRange) {
    sendKey(dialog, Qt::Key_Up);
    // Stepped values use EXPECT_DOUBLE_EQ, since repeated additions of 0.1 need not give exact
    // doubles.
    EXPECT_DOUBLE_EQ(dialog->toneVolume(), 0.6);
    EXPECT_DOUBLE_EQ(dialog->volumeSlider()->volume(), 0.6);
    EXPECT_DOUBLE_EQ(dialog->tunerService().volume(), 0.6);
    // Eight more steps would reach 1.4; the value stops at 1.0.
    for (int i = 0; i < 8; ++i) {
        sendKey(dialog, Qt::Key_Up);
    }
    EXPECT_EQ(dialog->toneVolume(), 1.0);
    // Twelve steps down from 1.0 would pass below zero; the value stops at 0.0, and one step up
    // from there gives 0.1.
    for (int i = 0; i < 12; ++i) {
        sendKey(dialog, Qt::Key_Down);
    }
    EXPECT_EQ(dialog->toneVolume(), 0.0);
    EXPECT_EQ(dialog->tunerService().volume(), 0.0);
    sendKey(dialog, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(dialog->toneVolume(), 0.1);
}

TEST_F(TunerDialogTest, OnlyKeyDownActsAndOtherKeysArePassedOn) {
    // Holding a key: the repeats and the release change nothing.
    EXPECT_TRUE(sendKey(dialog, Qt::Key_Up));
    // Auto-repeated presses are not accepted and change nothing, so holding Up moves the volume by
    // a single step, 0.5 to 0.6.
    EXPECT_FALSE(sendKey(dialog, Qt::Key_Up, QEvent::KeyPress, true));
    EXPECT_FALSE(sendKey(dialog, Qt::Key_Up, QEvent::KeyPress, true));
    sendKey(dialog, Qt::Key_Up, QEvent::KeyRelease);
    EXPECT_DOUBLE_EQ(dialog->toneVolume(), 0.6);
    EXPECT_FALSE(sendKey(dialog, Qt::Key_Tab, QEvent::KeyPress, true));
    EXPECT_FALSE(sendKey(dialog, Qt::Key_Space, QEvent::KeyPress, true));
    EXPECT_EQ(dialog->selectedString(), 0);
    EXPECT_FALSE(dialog->tonePlaying());

    // Keys without a binding are not accepted, so they pass on to the parent, and none of them
    // closes the dialog or changes the string or the tone.
    for (int key : {int(Qt::Key_A), int(Qt::Key_T), int(Qt::Key_Return), int(Qt::Key_0)}) {
        EXPECT_FALSE(sendKey(dialog, key)) << key;
    }
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->selectedString(), 0);
    EXPECT_FALSE(dialog->tonePlaying());
}

TEST_F(TunerDialogTest, SliderSetsTheVolume) {
    auto* slider = dialog->volumeSlider();
    // xForValue maps a volume to the slider's x coordinate; pressing there gives about 0.25, off
    // only by the rounding to a whole pixel.
    const QPoint quarter(static_cast<int>(std::lround(slider->xForValue(0.25))), slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, quarter);
    EXPECT_NEAR(dialog->toneVolume(), 0.25, 0.01);
    EXPECT_EQ(dialog->tunerService().volume(), dialog->toneVolume());
    // Dragging past the end stops at 1.0.
    QMouseEvent move(QEvent::MouseMove, QPointF(slider->width() + 50, slider->height() / 2),
                     slider->mapToGlobal(QPointF(slider->width() + 50, slider->height() / 2)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // A move event with the left button held, 50 pixels past the right edge, acts as a drag beyond
    // the track.
    QApplication::sendEvent(slider, &move);
    // The release on the last pixel keeps 1.0, the top of the range, in both dialog and service.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 1, slider->height() / 2));
    EXPECT_EQ(dialog->toneVolume(), 1.0);
    EXPECT_EQ(dialog->tunerService().volume(), 1.0);
}

TEST_F(TunerDialogTest, ControlsTakeNoFocusAndTheSliderSpeaksInThousandths) {
    // The dialog's keys must reach the dialog: no control may take the focus from it.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dialog->stringButton(i)->focusPolicy(), Qt::NoFocus) << i;
    }
    auto* slider = dialog->volumeSlider();
    EXPECT_EQ(slider->focusPolicy(), Qt::NoFocus);
    // The slider's value is the volume in thousandths: 0.5 is 500, and one Up step to 0.6 is 600.
    EXPECT_EQ(slider->value(), 500);
    sendKey(dialog, Qt::Key_Up);
    EXPECT_EQ(slider->value(), 600);

    // A value set through the slider's interface, as an accessibility tool does, sets the tone.
    slider->setValue(250);
    EXPECT_DOUBLE_EQ(dialog->toneVolume(), 0.25);
    EXPECT_DOUBLE_EQ(dialog->tunerService().volume(), 0.25);

    // The wheel is left to the parent.
    QWheelEvent wheel(QPointF(slider->width() / 2.0, slider->height() / 2.0),
                      slider->mapToGlobal(QPointF(slider->width() / 2.0, slider->height() / 2.0)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // A wheel event the slider leaves unaccepted goes on to its parent in Qt, and the volume stays
    // 0.25.
    QApplication::sendEvent(slider, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_DOUBLE_EQ(dialog->toneVolume(), 0.25);

    // Clicking the selected string again keeps it selected.
    QTest::mouseClick(dialog->stringButton(0), Qt::LeftButton);
    EXPECT_TRUE(dialog->stringButton(0)->isChecked());
    EXPECT_EQ(dialog->selectedString(), 0);
}

TEST_F(TunerDialogTest, EveryWayOfClosingSilencesTheTone) {
    enum class Way { Escape, CloseButton, TapOutside, ParentGone };
    for (Way way : {Way::Escape, Way::CloseButton, Way::TapOutside, Way::ParentGone}) {
        SCOPED_TRACE(static_cast<int>(way));
        // A new host and dialog are made only when the previous pass left no dialog; otherwise the
        // existing one is used again.
        if (!dialog) {
            host = std::make_unique<QWidget>();
            host->resize(900, 800);
            host->show();
            dialog = showTunerDialog(host.get());
        }
        startsTone([&] { sendKey(dialog, Qt::Key_Space); });
        expectSounding(82.41);
        switch (way) {
        case Way::Escape:
            EXPECT_TRUE(sendKey(dialog, Qt::Key_Escape));
            break;
        case Way::CloseButton:
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
            break;
        case Way::TapOutside:
            // A click at (5, 5) in the dialog's own coordinates, which this case takes as a tap
            // outside.
            QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
            break;
        case Way::ParentGone:
            // Destroying the host destroys the dialog, its child, with it.
            host.reset();
            break;
        }
        settle();
        // Both outcomes pass: the dialog deleted, leaving the QPointer null, or only hidden.
        EXPECT_TRUE(!dialog || !dialog->isVisible());
        expectSilent();
    }
}

TEST_F(TunerDialogTest, ToneThatCannotStartStillShowsTheSoundingLook) {
    // Removes the running engine, so the start request ends without a voice.
    AudioService::instance().resetForTesting();
    sendKey(dialog, Qt::Key_Space);
    settle();
    // The dialog shows the sounding look although the service holds no handle, and a second Space
    // still returns it to idle.
    EXPECT_TRUE(dialog->tonePlaying());
    EXPECT_TRUE(dialog->letterView()->isGlowing());
    EXPECT_FALSE(dialog->tunerService().currentHandle().has_value());
    sendKey(dialog, Qt::Key_Space);
    EXPECT_FALSE(dialog->tonePlaying());
    EXPECT_FALSE(dialog->letterView()->isGlowing());
}

TEST_F(TunerDialogTest, LetterGlowsOnlyWhileSounding) {
    auto* letter = dialog->letterView();
    // A point beside the letter, inside the glow's reach but off the glyph.
    const QPoint beside(letter->width() / 2 + 40, letter->height() / 2);
    // Only what the letter paints, on a transparent ground.
    const auto drawn = [&] {
        QImage image(letter->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Rendering only the letter widget into a transparent image keeps the dialog's background
        // out of the sampled pixel.
        letter->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(beside);
    };
    // Idle, nothing is painted at the point beside the glyph.
    EXPECT_EQ(drawn().alpha(), 0);
    sendKey(dialog, Qt::Key_Space);
    const QColor glow = drawn();
    // After Space the glow reaches that point: visible alpha and more blue than red.
    EXPECT_GT(glow.alpha(), 20);
    EXPECT_GT(glow.blue(), glow.red());
}

TEST(TunerDialogIcon, MissingImageFallsBackToTheNoteGlyph) {
    // iconPath is a static shared by every TunerDialog; it is saved here and restored before the
    // second dialog.
    const QString saved = TunerDialog::iconPath;
    TunerDialog::iconPath = QStringLiteral(":/assets/no_such_icon.png");
    QWidget host;
    host.resize(900, 800);
    // The dialog takes iconPath when constructed: the missing resource gives the fallback note
    // glyph at 40×40, and the restored path gives the image at 48×48.
    TunerDialog dialog(&host);
    EXPECT_FALSE(dialog.icon()->showsImage());
    EXPECT_EQ(dialog.icon()->size(), QSize(40, 40));
    TunerDialog::iconPath = saved;
    TunerDialog withImage(&host);
    EXPECT_TRUE(withImage.icon()->showsImage());
    EXPECT_EQ(withImage.icon()->size(), QSize(48, 48));
}
