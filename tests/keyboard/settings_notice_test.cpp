/*
 * Checks, through the real mixer screen in a shown window, that picking an output or input device
 * in the settings dialog leaves the main window and every screen part visible and raises a notice
 * window along the bottom of the main window, above the dialog. MainWindow builds the host window
 * and its Screen. Screen overrides openSettingsDialog to keep the dialog in a guarded pointer and
 * feed it the fake lists of Devices. visibleNotice finds the notice by object name, and each test
 * clicks the settings button, waits for loading to end, presses Key_Down on a dropdown and follows
 * the notice until it goes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "ui/alert_dialog.h"
#include "features/mixer/presentation/dialogs/settings_dialog.h"
#include "features/mixer/presentation/pages/mixer_screen.h"
#include "features/mixer/presentation/widgets/master_channel_strip.h"
#include "ui/paint_support.h"
#include "ui/material_icons.h"
#include "test_support.h"

namespace {

// The expected notices name the second entry of each list, HDMI and Line In, which one Key_Down
// from the first entry reaches.
struct Devices {
    std::vector<engine::PlaybackDevice> outputs{{1, true, "Speakers"}, {2, false, "HDMI"}};
    QList<platform::InputDevice> inputs{{QStringLiteral("mic-1"), QStringLiteral("USB Mic")},
                                        {QStringLiteral("mic-2"), QStringLiteral("Line In")}};

    // Every coroutine completes at once: the lists come back as stored, an output change always
    // succeeds, setting an input does nothing and no input is reported as selected. The lambdas
    // capture this, so the Devices object must outlive any dialog built from them.
    SettingsDialogDeps deps() {
        SettingsDialogDeps d;
        d.listOutputDevices = [this]() -> QCoro::Task<std::vector<engine::PlaybackDevice>> { co_return outputs; };
        d.changeOutputDevice = [](engine::PlaybackDevice) -> QCoro::Task<bool> { co_return true; };
        d.listInputDevices = [this]() -> QCoro::Task<QList<platform::InputDevice>> { co_return inputs; };
        d.setInputDevice = [](platform::InputDevice) {};
        d.selectedInputDevice = [] { return std::optional<platform::InputDevice>(); };
        return d;
    }
};

// The real screen; its settings dialog opens as the app opens it, with the devices above.
class Screen : public MixerScreen {
public:
    // Holds only a reference to the devices; MainWindow declares devices before the window, so the
    // screen is destroyed first.
    Screen(MixerNotifier& notifier, Devices& devices, QWidget* parent)
        : MixerScreen(notifier, nullptr, parent), _devices(devices) {}
    // A QPointer turns null once the dialog is destroyed, which lets the tests check that it
    // survives the pick and wait for it to go.
    void openSettingsDialog() override { dialog = showSettingsDialog(this, _devices.deps()); }
    QPointer<AlertDialog> dialog;

private:
    Devices& _devices;
};

// The main window as the host builds it: a window holding the screen.
struct MainWindow {
    MixerNotifier notifier;
    Devices devices;
    QWidget window;
    QPointer<Screen> screen;
    MainWindow() {
        // Zero margins make the screen fill the whole window, so its parts lie inside the window
        // rectangle the notice is measured against.
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new Screen(notifier, devices, &window);
        layout->addWidget(screen);
        window.setGeometry(0, 0, 800, 600);
        window.show();
        // Lets the show and layout take effect before the tests click anything.
        QCoreApplication::processEvents();
    }
    // Picks the tool button by its glyph, not its position; returns null when none shows the
    // settings icon, which the tests assert against.
    IconButton* settingsButton() const {
        for (IconButton* b : screen->toolButtons()) {
            if (b->glyph() == icons::settings) {
                return b;
            }
        }
        return nullptr;
    }
};

// Only a visible widget named Notice counts, so a null result means the notice is hidden or gone.
QWidget* visibleNotice() {
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() == QLatin1String("Notice") && w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

TEST(SettingsNotice, PickingADeviceKeepsTheWindowAndShowsTheNoticeAboveTheDialog) {
    const struct {
        const char* name;
        bool output;
        QString notice;
    } cases[] = {
        {"output", true, QStringLiteral("Output device changed to: HDMI")},
        {"input", false, QStringLiteral("Input device changed to: Line In")},
    };
    // Each case builds a fresh window, so nothing carries over from the output run to the input
    // run.
    for (const auto& c : cases) {
        MainWindow m;
        IconButton* settings = m.settingsButton();
        ASSERT_TRUE(settings) << c.name;
        QTest::mouseClick(settings, Qt::LeftButton);
        ASSERT_TRUE(m.screen->dialog) << c.name;
        QPointer<AlertDialog> dialog = m.screen->dialog;
        auto* content = dialog->findChild<SettingsDialog*>();
        ASSERT_TRUE(content);
        ASSERT_TRUE(spinUntil([&] { return !content->isLoading; })) << c.name;
        // Collected before the pick so the test can show afterwards that none of them was
        // destroyed or hidden by it.
        const QList<QPointer<QWidget>> parts = {m.screen->body(), m.screen->transportBar(), m.screen->trackRow(),
                                                m.screen->masterStrip(), settings};

        // The way a user picks: the next entry of the closed dropdown, by key.
        QComboBox* combo = c.output ? content->outputDropdown() : content->inputDropdown();
        QTest::keyClick(combo, Qt::Key_Down);
        // The notice must appear within one second of the key press.
        ASSERT_TRUE(spinUntil([&] { return visibleNotice() != nullptr; }, 1000)) << c.name;
        // Timed from when the notice is first seen, so the later wait measures how long it has
        // really been shown.
        QElapsedTimer shown;
        shown.start();
        QCoreApplication::processEvents();

        ASSERT_TRUE(m.screen) << c.name;
        EXPECT_TRUE(m.window.isVisible());
        for (const auto& part : parts) {
            ASSERT_TRUE(part) << c.name;
            EXPECT_TRUE(part->isVisible()) << c.name << " " << part->metaObject()->className();
        }
        ASSERT_TRUE(dialog) << c.name;
        EXPECT_TRUE(dialog->isVisible()) << c.name;
        EXPECT_TRUE(content->isVisible()) << c.name;

        QWidget* notice = visibleNotice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->findChild<QLabel*>()->text(), c.notice);
        // A window of its own along the bottom of the main window, over the dialog, and the
        // topmost window there.
        EXPECT_TRUE(notice->isWindow());
        // The main window's rectangle in global coordinates, the same space as the notice's
        // geometry since the notice is a window.
        const QRect main(m.window.mapToGlobal(QPoint(0, 0)), m.window.size());
        EXPECT_EQ(notice->geometry().bottom(), main.bottom()) << c.name;
        EXPECT_EQ(notice->geometry().left(), main.left());
        EXPECT_EQ(notice->width(), main.width());
        const QPoint spot = notice->geometry().center();
        EXPECT_TRUE(dialog->geometry().contains(spot)) << c.name;
        // The notice's centre lies inside the dialog, and the window found there is the notice, so
        // it sits above the dialog.
        EXPECT_EQ(QApplication::topLevelAt(spot), notice) << c.name;

        // Gone after two seconds; the dialog stays.
        spinFor(static_cast<int>(std::max<qint64>(0, 1500 - shown.elapsed())));
        EXPECT_EQ(visibleNotice(), notice) << c.name;
        // After another 1.5 s at most the notice must be gone.
        EXPECT_TRUE(spinUntil([&] { return visibleNotice() == nullptr; }, 1500)) << c.name;
        EXPECT_TRUE(dialog && dialog->isVisible()) << c.name;
        EXPECT_TRUE(m.screen && m.screen->isVisible());
        dialog->close();
        // Waits for the dialog's deletion so the next case starts with no dialog left.
        spinUntil([&] { return dialog.isNull(); }, 1000);
    }
}

// Closes the dialog while the notice shows; the notice must stay on top and track a move and
// resize of the main window.
TEST(SettingsNotice, OutlivesTheDialogAndFollowsTheWindow) {
    MainWindow m;
    QTest::mouseClick(m.settingsButton(), Qt::LeftButton);
    QPointer<AlertDialog> dialog = m.screen->dialog;
    ASSERT_TRUE(dialog);
    auto* content = dialog->findChild<SettingsDialog*>();
    ASSERT_TRUE(spinUntil([&] { return !content->isLoading; }));
    QTest::keyClick(content->inputDropdown(), Qt::Key_Down);
    ASSERT_TRUE(visibleNotice());
    dialog->close();
    ASSERT_TRUE(spinUntil([&] { return dialog.isNull(); }, 1000));

    QWidget* notice = visibleNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->findChild<QLabel*>()->text(), QStringLiteral("Input device changed to: Line In"));
    EXPECT_EQ(QApplication::topLevelAt(notice->geometry().center()), notice);
    // Moves and resizes the window; the notice must follow to the new bottom edge and width of
    // 700.
    m.window.setGeometry(20, 30, 700, 500);
    QCoreApplication::processEvents();
    const QRect main(m.window.mapToGlobal(QPoint(0, 0)), m.window.size());
    EXPECT_EQ(notice->geometry().bottom(), main.bottom());
    EXPECT_EQ(notice->geometry().left(), main.left());
    EXPECT_EQ(notice->width(), 700);
    // The notice still disappears by itself within three seconds.
    EXPECT_TRUE(spinUntil([&] { return visibleNotice() == nullptr; }, 3000));
}
