// Switching the output in the audio settings, through the service and the engine, on a device
// that takes its time to open: the window goes on meanwhile.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include <qcoro/qcorotask.h>

#include "ui/alert_dialog.h"
#include "features/audio/audio_service.h"
#include "features/mixer/presentation/dialogs/notice.h"
#include "features/mixer/presentation/dialogs/settings_dialog.h"
#include "test_support.h"

using engine::PlaybackDevice;

namespace {

// Holds each device switch until released (or until `longest` has passed, so that a switch on
// the UI thread cannot hang the test).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool inside = false;
    int switches = 0;
    std::thread::id caller;
    std::chrono::milliseconds longest{3000};

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool isInside() {
        std::lock_guard lock(mutex);
        return inside;
    }
};

class SlowDeviceBackend : public engine::Backend {
public:
    explicit SlowDeviceBackend(std::shared_ptr<Gate> gate)
        : _gate(std::move(gate)), _inner(engine::Engine::makeNullBackend(options())) {}
    std::string name() const override { return "Null"; }
    unsigned start(const engine::BackendCallbacks& callbacks) override { return _inner->start(callbacks); }
    void stop() noexcept override { _inner->stop(); }
    std::vector<PlaybackDevice> listDevices() override { return _inner->listDevices(); }
    void changeDevice(const PlaybackDevice& device) override {
        {
            std::unique_lock lock(_gate->mutex);
            ++_gate->switches;
            _gate->caller = std::this_thread::get_id();
            _gate->inside = true;
            _gate->changed.wait_for(lock, _gate->longest, [this] { return _gate->released; });
            _gate->inside = false;
        }
        _inner->changeDevice(device);
    }
    bool rendersOnDemand() const override { return true; }

    static engine::NullBackendOptions options() {
        engine::NullBackendOptions o;
        o.devices = {PlaybackDevice{10, true, "Speakers"}, PlaybackDevice{11, false, "HDMI"}};
        return o;
    }

private:
    std::shared_ptr<Gate> _gate;
    std::unique_ptr<engine::Backend> _inner;
};

class OutputSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(800, 600);
        window.show();
        // The start picks a device too: not held.
        gate->released = true;
        AudioService::setBackendFactory([g = gate] { return std::make_unique<SlowDeviceBackend>(g); });
        QCoro::waitFor(AudioService::instance().init());
        ASSERT_TRUE(AudioService::instance().engine()->isInitialized());
        std::lock_guard lock(gate->mutex);
        gate->released = false;
        gate->switches = 0;
    }
    void TearDown() override {
        gate->release();
        AudioService::instance().resetForTesting();
        AudioService::setBackendFactory({});
    }

    // The dialog as the app opens it, on the real service; only the inputs are made up.
    SettingsDialog* open() {
        SettingsDialogDeps deps = SettingsDialogDeps::fromServices();
        deps.listInputDevices = []() -> QCoro::Task<QList<platform::InputDevice>> { co_return {}; };
        deps.setInputDevice = [](platform::InputDevice) {};
        deps.selectedInputDevice = [] { return std::optional<platform::InputDevice>(); };
        dialog = showSettingsDialog(&window, std::move(deps));
        auto* settings = dialog->findChild<SettingsDialog*>();
        EXPECT_TRUE(spinUntil([&] { return !settings->isLoading; }));
        return settings;
    }

    QWidget window;
    QPointer<AlertDialog> dialog;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(OutputSwitchTest, TheWindowGoesOnWhileTheDeviceOpensAndTheNoticeFollows) {
    SettingsDialog* settings = open();
    ASSERT_EQ(settings->selectedOutputId, 10);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);

    // The way a user picks: the next entry of the closed dropdown, by key.
    QTest::keyClick(settings->outputDropdown(), Qt::Key_Down);
    ASSERT_TRUE(spinUntil([&] { return gate->isInside(); }, 2000)) << "the switch runs and has not ended";
    EXPECT_FALSE(settings->outputDropdown()->isEnabled());
    const int before = ticks;
    ASSERT_TRUE(spinUntil([&] { return ticks >= before + 3; }, 2000)) << "the event loop runs";
    // The meters read the engine meanwhile.
    EXPECT_EQ(AudioService::instance().engine()->takeMasterPeak(), 0.0F);
    EXPECT_TRUE(gate->isInside());
    // A second switch while one runs is not taken.
    settings->changeOutputDevice(10);
    EXPECT_TRUE(currentNotice(&window).isEmpty());
    EXPECT_EQ(settings->selectedOutputId, 10);

    CapturedOutput out;
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return !currentNotice(&window).isEmpty(); }));
    EXPECT_EQ(currentNotice(&window), QStringLiteral("Output device changed to: HDMI"));
    EXPECT_EQ(settings->selectedOutputId, 11);
    EXPECT_TRUE(settings->outputDropdown()->isEnabled());
    EXPECT_EQ(settings->outputDropdown()->currentData().toInt(), 11);
    EXPECT_EQ(out.records, QStringList{QStringLiteral("INFO: Changed output device to: HDMI via Null")});
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->switches, 1);
    EXPECT_NE(gate->caller, std::this_thread::get_id()) << "the device is switched off the UI thread";
}

TEST_F(OutputSwitchTest, ClosedWhileTheDeviceOpensTheSwitchEndsWithoutANotice) {
    SettingsDialog* settings = open();
    QTest::keyClick(settings->outputDropdown(), Qt::Key_Down);
    ASSERT_TRUE(spinUntil([&] { return gate->isInside(); }, 2000));
    dialog->close();
    ASSERT_TRUE(spinUntil([&] { return dialog.isNull(); }, 1000));
    CapturedOutput out;
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return !out.records.isEmpty(); }));
    spinFor(20);
    EXPECT_EQ(out.records, QStringList{QStringLiteral("INFO: Changed output device to: HDMI via Null")});
    EXPECT_TRUE(currentNotice(&window).isEmpty());
}

// A one-off figure, not a check: the longest the UI thread stood still during a switch on a
// device that takes a second to open.
TEST_F(OutputSwitchTest, LongestUiPauseDuringAOneSecondSwitch) {
    SettingsDialog* settings = open();
    gate->longest = std::chrono::milliseconds(1000);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    const auto sample = [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    };
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, sample);
    clock.start();
    ticker.start(1);
    QTest::keyClick(settings->outputDropdown(), Qt::Key_Down);
    sample(); // the pick itself may have held the thread
    ASSERT_TRUE(spinUntil([&] { return !currentNotice(&window).isEmpty(); }, 3000));
    std::cout << "longest UI-thread pause during a 1 s output switch: " << longest << " ms" << std::endl;
    EXPECT_EQ(settings->selectedOutputId, 11);
}

} // namespace
