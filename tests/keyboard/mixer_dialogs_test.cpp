/*
 * Widget tests for the mixer's dialogs: the reset, quit and delete confirmations, the help and
 * about dialogs with their product link, the logo fallback, the transient notice and the audio
 * settings dialog. Each test parents the dialogs to a shown top-level window and drives them with
 * real clicks or synthesized mouse events. spinFor and spinUntil run the event loop so
 * asynchronous effects can land. URL launching and device access are replaced by fakes that record
 * every call, so the tests can check what was asked, in which order, and that nothing follows once
 * a dialog is gone. Dialogs are held in QPointer so their deletion on close is observable.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include "ui/alert_dialog.h"
#include "features/mixer/presentation/dialogs/mixer_dialogs.h"
#include "features/mixer/presentation/dialogs/notice.h"
#include "features/mixer/presentation/dialogs/settings_dialog.h"
#include "features/mixer/presentation/keyboard/debug_last_key.h"
#include "ui/material_icons.h"
#include "base/plugin_registrant.h"
#include "test_support.h"
#include "ui/theme.h"

namespace {

// A visible 1200x800 parent, so dialogs shown over it get real geometry and can be laid out,
// grabbed and clicked.
struct Screen {
    QWidget window;
    Screen() {
        window.resize(1200, 800);
        window.show();
    }
};

// The texts of the labels and the product link, in order.
QStringList labelsIn(QWidget* w) {
    // findChildren is recursive, so labels nested at any depth are collected; empty texts are
    // dropped.
    QStringList texts;
    for (auto* child : w->findChildren<QWidget*>()) {
        QString text;
        if (auto* l = qobject_cast<QLabel*>(child)) {
            text = l->text();
        } else if (auto* link = qobject_cast<ProductLink*>(child)) {
            text = link->text();
        }
        if (!text.isEmpty()) {
            texts << text;
        }
    }
    return texts;
}

// Matches the exact, case-sensitive action text and returns null when nothing matches.
DialogTextButton* button(AlertDialog* d, const QString& text) {
    for (auto* b : d->actions()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// Records every URL it is asked about and every URL it launches. `can` decides the canLaunch
// answer, and launch always reports success.
class FakeLauncher : public platform::UrlLauncher {
public:
    bool can = true;
    QStringList asked, launched;
    QCoro::Task<bool> canLaunch(QString url) override {
        asked << url;
        co_return can;
    }
    QCoro::Task<bool> launch(QString url) override {
        launched << url;
        co_return true;
    }
};

} // namespace

TEST(Confirmations, TextsButtonsAndOrderOfActingAndClosing) {
    Screen s;
    // Reset: acts while the dialog is still open, then closes.
    bool openWhenReset = false;
    // The callback captures `reset` by reference, so when it runs it sees the pointer assigned on
    // this line and records whether the dialog was still visible at that moment.
    QPointer<AlertDialog> reset = showResetConfirmation(&s.window, [&] { openWhenReset = reset && reset->isVisible(); });
    EXPECT_EQ(reset->title(), QStringLiteral("Reset All Tracks?"));
    EXPECT_TRUE(labelsIn(reset).contains(
        QStringLiteral("Are you sure you want to clear all tracks?\nThis action cannot be undone.")));
    ASSERT_EQ(reset->actions().size(), 2);
    EXPECT_EQ(reset->actions()[0]->text(), QStringLiteral("Cancel"));
    // Index order is button order: Cancel comes first in amber, and the confirming action is red.
    EXPECT_EQ(reset->actions()[0]->color(), palette::amber);
    EXPECT_EQ(reset->actions()[1]->color(), palette::red);
    // Reset must act while the dialog is still visible and only then close. The following wait
    // accepts either deletion or hiding.
    QTest::mouseClick(button(reset, QStringLiteral("RESET ALL")), Qt::LeftButton);
    EXPECT_TRUE(openWhenReset);
    EXPECT_TRUE(spinUntil([&] { return reset.isNull() || !reset->isVisible(); }));

    // Quit: closes first, then acts.
    bool openWhenQuit = true;
    QPointer<AlertDialog> quit = showQuitConfirmation(&s.window, [&] { openWhenQuit = quit && quit->isVisible(); });
    EXPECT_EQ(quit->title(), QStringLiteral("Quit Morlaven?"));
    EXPECT_TRUE(labelsIn(quit).contains(
        QStringLiteral("This will delete all temporary recordings and close the application.")));
    QTest::mouseClick(button(quit, QStringLiteral("QUIT")), Qt::LeftButton);
    EXPECT_FALSE(openWhenQuit);

    // Delete: names id + 1, clears, then closes.
    for (int id : {0, 5, 11}) {
        // The sentinels -1 and false make a callback that never runs fail both checks.
        int cleared = -1;
        bool openWhenCleared = false;
        QPointer<AlertDialog> del = showDeleteTrackConfirmation(&s.window, id, [&](int n) {
            cleared = n;
            openWhenCleared = del && del->isVisible();
        });
        EXPECT_EQ(del->title(), QStringLiteral("Delete Track Content?"));
        EXPECT_TRUE(labelsIn(del).contains(
            QStringLiteral("Are you sure you want to clear the content of Track %1?").arg(id + 1)));
        EXPECT_EQ(button(del, QStringLiteral("Delete"))->color(), palette::red);
        QTest::mouseClick(button(del, QStringLiteral("Delete")), Qt::LeftButton);
        EXPECT_EQ(cleared, id);
        EXPECT_TRUE(openWhenCleared);
    }
}

TEST(Confirmations, EachLineOfTheTextStaysOneLine) {
    Screen s;
    // Estimates rendered lines by integer division of the label height by the font's line spacing;
    // for example, a height of 38 with a spacing of 19 gives 2.
    const auto lines = [](QLabel* label) {
        return label->height() / QFontMetrics(label->font()).lineSpacing();
    };
    const auto body = [](AlertDialog* d, const QString& text) {
        for (auto* l : d->findChildren<QLabel*>()) {
            if (l->text() == text) {
                return l;
            }
        }
        return static_cast<QLabel*>(nullptr);
    };
    QPointer<AlertDialog> reset = showResetConfirmation(&s.window, [] {});
    // Lets layout size the labels before their heights are read.
    spinFor(20);
    QLabel* resetText =
        body(reset, QStringLiteral("Are you sure you want to clear all tracks?\nThis action cannot be undone."));
    ASSERT_TRUE(resetText);
    // The reset text has one explicit newline and must render as exactly two lines, so neither
    // half wraps. The quit text below must fit on one line.
    EXPECT_EQ(lines(resetText), 2);
    reset->close();
    QPointer<AlertDialog> quit = showQuitConfirmation(&s.window, [] {});
    spinFor(20);
    QLabel* quitText =
        body(quit, QStringLiteral("This will delete all temporary recordings and close the application."));
    ASSERT_TRUE(quitText);
    EXPECT_EQ(lines(quitText), 1);
    quit->close();
    spinFor(20);
}

TEST(Confirmations, CancelAndClickOutsideDoNothing) {
    Screen s;
    int resets = 0;
    QPointer<AlertDialog> a = showResetConfirmation(&s.window, [&] { ++resets; });
    QTest::mouseClick(button(a, QStringLiteral("Cancel")), Qt::LeftButton);
    // Cancel closes and deletes the dialog, which the QPointer shows by becoming null.
    EXPECT_TRUE(spinUntil([&] { return a.isNull(); }));
    QPointer<AlertDialog> b = showResetConfirmation(&s.window, [&] { ++resets; });
    // A click at (2, 2) on the dialog widget, away from its content, counts as a click outside and
    // dismisses it.
    QTest::mouseClick(b.data(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(spinUntil([&] { return b.isNull(); }));
    // Neither dismissal ran the reset callback.
    EXPECT_EQ(resets, 0);
}

TEST(HelpDialog, ListsTheShortcutsAndFollowsTheLastKey) {
    Screen s;
    QPointer<AlertDialog> help = showHelpDialog(&s.window);
    const QStringList texts = labelsIn(help);
    const QStringList expected = {"Morlaven", "Multiplatform assistant for musicians", "Keyboard Shortcuts",
                                  "Playback: Space", "Record: Ctrl + Space", "Help: 0", "Auto-BPM: A", "Tuner: T",
                                  "Metronome: M", "Time Sig Cycle: B", "Count-In Toggle: C",
                                  "Save / Load / Export: S / L / E", "Seek: Arrow Keys", "Tracks 1-8:",
                                  "  Rec Arm: Number 1-8", "  Delete Content: Ctrl + Alt + 1-8", "  Mute: Alt + 1-8",
                                  "  Solo: Ctrl + 1-8", "Detailed manual for Morlaven at:", "morlaven.app"};
    // Checks order, not adjacency. Each expected line is searched for after the previous match, so
    // other labels may sit in between. For example, if the first line is at 0 and the second at 3,
    // the third is searched for from index 4.
    int at = -1;
    for (const QString& line : expected) {
        const int i = texts.indexOf(line, at + 1);
        // A missing line gives -1, which fails this check. max then leaves `at` unchanged, so the
        // later lines are still checked.
        EXPECT_GT(i, at) << line.toStdString();
        at = std::max(at, i);
    }
    EXPECT_TRUE(help->findChild<QLabel*>(QStringLiteral("Logo")));
    ASSERT_EQ(help->actions().size(), 1);
    EXPECT_EQ(help->actions()[0]->text(), QStringLiteral("Close"));
    // The body is built again when the last key changes; the text itself is not shown.
    debugLastKeyProvider().setText(QStringLiteral("Phys: test"));
    EXPECT_FALSE(labelsIn(help).contains(QStringLiteral("Phys: test")));
    EXPECT_TRUE(labelsIn(help).contains(QStringLiteral("Playback: Space")));
    help->close();
}

TEST(AboutDialog, TextsAndLinkOpensOnlyWhenTheSystemCan) {
    Screen s;
    auto launcher = std::make_shared<FakeLauncher>();
    // The fake goes into the shared plugin holder and is reset at the end, so later tests do not
    // see it.
    appPlugins().urlLauncher = launcher;
    QPointer<AlertDialog> about = showAboutDialog(&s.window);
    const QStringList texts = labelsIn(about);
    for (const char* t : {"Morlaven", "Multiplatform Musician's Assistant", "Version 1.2.0", "morlaven.app"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
    }
    EXPECT_TRUE(about->title().isEmpty());
    auto* link = about->findChild<ProductLink*>();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), palette::blue);
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->font().pixelSize(), 12);

    // With `can` false, a click only asks; nothing is launched.
    launcher->can = false;
    QTest::mouseClick(link, Qt::LeftButton);
    spinFor(20);
    EXPECT_EQ(launcher->asked, QStringList{QString::fromLatin1(kProductUrl)});
    EXPECT_TRUE(launcher->launched.isEmpty());

    // After a yes answer the launch follows. `asked` now holds two entries, but only `launched` is
    // checked here.
    launcher->can = true;
    QTest::mouseClick(link, Qt::LeftButton);
    spinFor(20);
    EXPECT_EQ(launcher->launched, QStringList{QString::fromLatin1(kProductUrl)});
    about->close();
    appPlugins().urlLauncher.reset();
}

TEST(AboutDialog, TheLinkTakesNoFocusAndOpensWhenPressedAsAButton) {
    Screen s;
    auto launcher = std::make_shared<FakeLauncher>();
    appPlugins().urlLauncher = launcher;
    QPointer<AlertDialog> about = showAboutDialog(&s.window);
    auto* link = about->findChild<ProductLink*>();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(link->text(), QString::fromLatin1(kProductLinkText));
    // An accessibility tool presses the button: the same as a tap, without ink.
    link->click();
    spinFor(20);
    EXPECT_EQ(launcher->launched, QStringList{QString::fromLatin1(kProductUrl)});
    EXPECT_FALSE(link->hasInk());
    about->close();
    appPlugins().urlLauncher.reset();
}

namespace {
// Builds an event at a local point with its matching global point and delivers it synchronously.
// The button is always Left, and `held` is the button state after the event, so releases pass
// NoButton.
void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}
} // namespace

TEST(HelpDialog, TheLinkOpensOnATapWithInkNotOnAPress) {
    Screen s;
    auto launcher = std::make_shared<FakeLauncher>();
    appPlugins().urlLauncher = launcher;
    QPointer<AlertDialog> help = showHelpDialog(&s.window);
    auto* link = help->findChild<ProductLink*>();
    ASSERT_TRUE(link);
    const QPointF centre = QRectF(link->rect()).center();
    // Snapshot taken before the press so the highlight can be detected by a pixel difference.
    const QImage before = link->grab().toImage();

    // A press alone opens nothing but shows the ink.
    sendMouse(link, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    spinFor(20);
    EXPECT_TRUE(launcher->asked.isEmpty());
    EXPECT_TRUE(link->hasInk());
    const QImage pressed = link->grab().toImage();
    // Pixel (1, 1) near the corner must change, showing that the highlight spreads to the link's
    // edges and not only its centre.
    EXPECT_NE(pressed.pixel(1, 1), before.pixel(1, 1)) << "the highlight covers the link";
    // Released inside: a tap.
    sendMouse(link, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    spinFor(20);
    EXPECT_EQ(launcher->asked, QStringList{QString::fromLatin1(kProductUrl)});
    EXPECT_EQ(launcher->launched, QStringList{QString::fromLatin1(kProductUrl)});
    // The ripple fades out after the tap.
    EXPECT_TRUE(spinUntil([&] { return !link->hasInk(); }, 2000));

    // Pressed and dragged off before the release: no tap, also when released back inside.
    const QPointF outside(link->width() + 40.0, centre.y());
    // Two gestures follow: press, drag out and release outside; then press, drag out, drag back
    // and release inside. Neither counts as a tap, so `asked` keeps the single entry from the
    // earlier tap.
    sendMouse(link, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    sendMouse(link, QEvent::MouseMove, outside, Qt::LeftButton);
    sendMouse(link, QEvent::MouseButtonRelease, outside, Qt::NoButton);
    sendMouse(link, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    sendMouse(link, QEvent::MouseMove, outside, Qt::LeftButton);
    sendMouse(link, QEvent::MouseMove, centre, Qt::LeftButton);
    sendMouse(link, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    spinFor(20);
    EXPECT_EQ(launcher->asked.size(), 1);
    help->close();
    appPlugins().urlLauncher.reset();
}

TEST(Logo, FallsBackToAnAmberNoteOfTheSameSize) {
    // A missing resource path yields a fallback label named LogoFallback at the requested height,
    // in amber. The default asset loads as a pixmap at the requested height of 48.
    std::unique_ptr<QLabel> logo(makeLogo(64, nullptr, QStringLiteral(":/assets/missing.png")));
    EXPECT_EQ(logo->objectName(), QStringLiteral("LogoFallback"));
    EXPECT_EQ(logo->height(), 64);
    EXPECT_EQ(logo->palette().color(QPalette::WindowText), palette::amber);
    std::unique_ptr<QLabel> real(makeLogo(48));
    EXPECT_EQ(real->objectName(), QStringLiteral("Logo"));
    EXPECT_EQ(real->pixmap().height(), 48);
}

namespace {

// Stands in for the settings dialog's dependencies. Lists come from the fields, output switches
// are logged in changedTo and answered with acceptOutput, input choices are logged in storedCalls,
// and `stored` is the remembered input.
struct FakeDevices {
    std::vector<engine::PlaybackDevice> outputs;
    QList<platform::InputDevice> inputs;
    std::optional<platform::InputDevice> stored;
    bool acceptOutput = true;
    std::vector<engine::PlaybackDevice> changedTo;
    QList<platform::InputDevice> storedCalls;

    // Every lambda captures `this`, so the FakeDevices must outlive the dialog and any task still
    // running for it.
    SettingsDialogDeps deps() {
        SettingsDialogDeps d;
        d.listOutputDevices = [this]() -> QCoro::Task<std::vector<engine::PlaybackDevice>> { co_return outputs; };
        d.changeOutputDevice = [this](engine::PlaybackDevice dev) -> QCoro::Task<bool> {
            changedTo.push_back(dev);
            co_return acceptOutput;
        };
        d.listInputDevices = [this]() -> QCoro::Task<QList<platform::InputDevice>> { co_return inputs; };
        d.setInputDevice = [this](platform::InputDevice dev) { storedCalls << dev; };
        d.selectedInputDevice = [this] { return stored; };
        return d;
    }
};

const platform::InputDevice mic1{QStringLiteral("mic-1"), QStringLiteral("USB Mic")};
const platform::InputDevice mic2{QStringLiteral("mic-2"), QStringLiteral("Line In")};

} // namespace

TEST(SettingsDialog, Preselection) {
    // Expected output id, input id and input combo index per case. A default-flagged output wins,
    // for example id 2 in the first case; without any flag the first listed output is chosen, for
    // example id 4. The input defaults to the first listed one. A stored input stays selected even
    // when it is no longer listed, and then the combo shows no row (-1).
    const struct {
        const char* name;
        std::vector<engine::PlaybackDevice> outputs;
        QList<platform::InputDevice> inputs;
        std::optional<platform::InputDevice> stored;
        std::optional<int> output;
        std::optional<QString> input;
        int inputIndex;
    } cases[] = {
        {"second is default", {{1, false, "A"}, {2, true, "B"}, {3, false, "C"}}, {mic1, mic2}, std::nullopt, 2,
         QStringLiteral("mic-1"), 0},
        {"no default flag", {{4, false, "A"}, {5, false, "B"}}, {mic1}, std::nullopt, 4, QStringLiteral("mic-1"), 0},
        {"stored input listed", {{1, false, "A"}}, {mic1, mic2}, mic2, 1, QStringLiteral("mic-2"), 1},
        {"stored input gone", {{1, false, "A"}}, {mic1}, mic2, 1, QStringLiteral("mic-2"), -1},
        {"nothing listed", {}, {}, std::nullopt, std::nullopt, std::nullopt, -1},
    };
    for (const auto& c : cases) {
        Screen s;
        // Aggregate order: outputs, inputs, stored, acceptOutput, changedTo, storedCalls.
        FakeDevices f{c.outputs, c.inputs, c.stored, true, {}, {}};
        SettingsDialog dialog(f.deps(), &s.window);
        // Lists arrive asynchronously, so the test waits for loading to end before reading the
        // selection.
        ASSERT_TRUE(spinUntil([&] { return !dialog.isLoading; })) << c.name;
        EXPECT_EQ(dialog.selectedOutputId, c.output) << c.name;
        EXPECT_EQ(dialog.selectedInputId, c.input) << c.name;
        EXPECT_EQ(dialog.inputDropdown()->currentIndex(), c.inputIndex) << c.name;
        // An empty list shows the info view instead of a dropdown.
        EXPECT_EQ(dialog.outputView(), c.outputs.empty() ? QStringLiteral("info") : QStringLiteral("dropdown"));
        EXPECT_EQ(dialog.inputView(), c.inputs.isEmpty() ? QStringLiteral("info") : QStringLiteral("dropdown"));
        // Preselection never writes an input choice back.
        EXPECT_TRUE(f.storedCalls.isEmpty()) << c.name;
        // Only default devices carry the star.
        for (int i = 0; i < dialog.outputDropdown()->count(); ++i) {
            // Row i matches outputs[i], so list order is kept, and a row has an icon exactly when
            // its device is the default.
            EXPECT_EQ(!dialog.outputDropdown()->itemIcon(i).isNull(), c.outputs[static_cast<size_t>(i)].isDefault);
        }
    }
}

TEST(SettingsDialog, ChoicesTakeEffectWithANotice) {
    Screen s;
    FakeDevices f{{{1, true, "Speakers"}, {2, false, "HDMI"}}, {mic1, mic2}, std::nullopt, true, {}, {}};
    SettingsDialog dialog(f.deps(), &s.window);
    ASSERT_TRUE(spinUntil([&] { return !dialog.isLoading; }));

    // An input change is stored and announced synchronously; the output change below completes
    // asynchronously and is waited for.
    dialog.changeInputDevice(QStringLiteral("mic-2"));
    EXPECT_EQ(f.storedCalls, QList<platform::InputDevice>{mic2});
    EXPECT_EQ(dialog.selectedInputId, QStringLiteral("mic-2"));
    EXPECT_EQ(currentNotice(&s.window), QStringLiteral("Input device changed to: Line In"));

    dialog.changeOutputDevice(2);
    ASSERT_TRUE(spinUntil([&] { return dialog.selectedOutputId == 2; }));
    EXPECT_EQ(currentNotice(&s.window), QStringLiteral("Output device changed to: HDMI"));

    // A refused switch changes nothing and shows nothing new.
    f.acceptOutput = false;
    // Replaces the current notice with an empty one, so an empty notice after the refused switch
    // proves nothing new was shown.
    showNotice(&s.window, QString(), 1);
    spinFor(20);
    dialog.changeOutputDevice(1);
    spinFor(20);
    // The refusal leaves the selected id and the combo at 2, yet the request was still made, as
    // changedTo holds both calls.
    EXPECT_EQ(dialog.selectedOutputId, 2);
    EXPECT_EQ(dialog.outputDropdown()->currentData().toInt(), 2);
    EXPECT_TRUE(currentNotice(&s.window).isEmpty());
    EXPECT_EQ(f.changedTo.size(), 2u);
}

TEST(SettingsDialog, NoticeGoesAwayAfterTwoSeconds) {
    Screen s;
    showNotice(&s.window, QStringLiteral("hello"));
    EXPECT_EQ(currentNotice(&s.window), QStringLiteral("hello"));
    // Still present at 1800 ms and gone within another 1000 ms, so it disappears between 1.8 and
    // 2.8 s after being shown.
    spinFor(1800);
    EXPECT_EQ(currentNotice(&s.window), QStringLiteral("hello"));
    EXPECT_TRUE(spinUntil([&] { return currentNotice(&s.window).isEmpty(); }, 1000));
}

namespace {
// The settings widget is a child of the alert dialog returned by showSettingsDialog.
SettingsDialog* settingsIn(AlertDialog* dialog) { return dialog->findChild<SettingsDialog*>(); }

// Lists that arrive only when the test lets them, counting the asks.
struct SlowDevices : FakeDevices {
    int outputAsks = 0;
    int outputAnswers = 0;
    int inputAsks = 0;
    int delayMs = 50;
    // The output list waits delayMs on a coroutine timer and counts asks and answers separately,
    // so a test can see an answer arrive after a close. The input list counts asks and answers at
    // once. Output switches wait, then record the device and succeed.
    SettingsDialogDeps slowDeps() {
        SettingsDialogDeps d = deps();
        d.listOutputDevices = [this]() -> QCoro::Task<std::vector<engine::PlaybackDevice>> {
            ++outputAsks;
            co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
            ++outputAnswers;
            co_return outputs;
        };
        d.listInputDevices = [this]() -> QCoro::Task<QList<platform::InputDevice>> {
            ++inputAsks;
            co_return inputs;
        };
        d.changeOutputDevice = [this](engine::PlaybackDevice dev) -> QCoro::Task<bool> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
            changedTo.push_back(dev);
            co_return true;
        };
        return d;
    }
};
} // namespace

TEST(SettingsDialog, BothDropdownsAreOneHeightWithAnArrowAndADarkMenu) {
    Screen s;
    FakeDevices f{{{1, true, "Speakers"}, {2, false, "HDMI"}}, {mic1, mic2}, std::nullopt, true, {}, {}};
    QPointer<AlertDialog> dialog = showSettingsDialog(&s.window, f.deps());
    SettingsDialog* settings = settingsIn(dialog);
    ASSERT_TRUE(spinUntil([&] { return !settings->isLoading; }));
    spinFor(20);
    QWidget* outputBox = settings->outputDropdown()->parentWidget();
    QWidget* inputBox = settings->inputDropdown()->parentWidget();
    // 48 px entry height and 4 px padding above and below.
    EXPECT_EQ(outputBox->height(), 56);
    EXPECT_EQ(inputBox->height(), 56);
    EXPECT_EQ(outputBox->parentWidget()->height(), 56) << "the stack is as tall as the dropdown";
    EXPECT_EQ(inputBox->parentWidget()->height(), 56);

    for (QComboBox* combo : {settings->outputDropdown(), settings->inputDropdown()}) {
        // The arrow: white at 70 % in the last 24 px.
        const QImage image = combo->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int arrowPixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = image.width() - 24; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                arrowPixels += c.red() > 150 && c.green() > 150 && c.blue() > 150;
            }
        }
        EXPECT_GT(arrowPixels, 20);

        // The open menu is dark to its edges.
        combo->showPopup();
        spinFor(20);
        // The popup is the view's top-level window. The three corners and the bottom middle
        // sampled below must have a lightness under 80.
        QWidget* popup = combo->view()->window();
        ASSERT_TRUE(popup->isVisible());
        // Each menu row is 48 px tall, the same as the entry height.
        EXPECT_EQ(combo->view()->visualRect(combo->model()->index(0, 0)).height(), 48);
        const QImage menu = popup->grab().toImage();
        for (const QPoint& at : {QPoint(0, 0), QPoint(menu.width() - 1, 0), QPoint(0, menu.height() - 1),
                                 QPoint(menu.width() / 2, menu.height() - 1)}) {
            const QColor c = menu.pixelColor(at);
            EXPECT_LT(c.lightness(), 80) << at.x() << "," << at.y() << " " << c.name().toStdString();
        }
        combo->hidePopup();
    }
    dialog->close();
}

TEST(SettingsDialog, ClosedBeforeTheListsArriveDropsThem) {
    Screen s;
    SlowDevices f;
    f.outputs = {{1, true, "Speakers"}};
    f.inputs = {mic1};
    QPointer<AlertDialog> dialog = showSettingsDialog(&s.window, f.slowDeps());
    QPointer<SettingsDialog> settings = settingsIn(dialog);
    // The loading view shows while the output list is still pending.
    EXPECT_EQ(settings->outputView(), QStringLiteral("loading"));
    dialog->close();
    // Closing deletes the settings widget; the QPointer lets the test see it go.
    EXPECT_TRUE(spinUntil([&] { return settings.isNull(); }, 1000));
    // The answer still comes (and must find `f` alive); what matters is that nothing follows it.
    EXPECT_TRUE(spinUntil([&] { return f.outputAnswers == 1; }));
    // Waits three delays past the answer, leaving room for any follow-up to run.
    spinFor(f.delayMs * 3);
    EXPECT_EQ(f.outputAsks, 1);
    // The output list is asked for first, and the input list is never asked once the dialog is
    // gone.
    EXPECT_EQ(f.inputAsks, 0) << "nothing more is asked for a closed dialog";
    EXPECT_TRUE(f.storedCalls.isEmpty());
    EXPECT_TRUE(currentNotice(&s.window).isEmpty());
}

TEST(SettingsDialog, ClosedBeforeAnOutputSwitchCompletesTheSwitchHappensWithoutNotice) {
    Screen s;
    SlowDevices f;
    f.outputs = {{1, true, "Speakers"}, {2, false, "HDMI"}};
    f.inputs = {mic1};
    // Zero delay for the initial lists so loading ends at once; the 50 ms delay set next applies
    // only to the switch.
    f.delayMs = 0;
    QPointer<AlertDialog> dialog = showSettingsDialog(&s.window, f.slowDeps());
    QPointer<SettingsDialog> settings = settingsIn(dialog);
    ASSERT_TRUE(spinUntil([&] { return !settings->isLoading; }));
    f.delayMs = 50;
    settings->changeOutputDevice(2);
    // The selection stays at 1 until the switch completes.
    EXPECT_EQ(settings->selectedOutputId, 1);
    dialog->close();
    EXPECT_TRUE(spinUntil([&] { return f.changedTo.size() == 1; }, 1000));
    spinFor(20);
    // The switch itself completes after the close, but no notice and no input choice follow it.
    EXPECT_EQ(f.changedTo[0].id, 2) << "the switch still happens";
    EXPECT_TRUE(settings.isNull());
    EXPECT_TRUE(currentNotice(&s.window).isEmpty());
    EXPECT_TRUE(f.storedCalls.isEmpty());
}
