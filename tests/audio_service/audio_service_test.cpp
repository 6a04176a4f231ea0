// AudioService over the null backend: neutral values, log lines, device auto-selection.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <qcoro/qcorotask.h>

#include "audio_fixtures.h"
#include "features/audio/audio_service.h"
#include "test_support.h"

using engine::AudioSource;
using engine::Engine;
using engine::NullBackendOptions;
using engine::PlaybackDevice;
using engine::VoiceHandle;
using namespace std::chrono_literals;

namespace {

// QCoro's waitFor does not come back from a task that throws: catch inside a task of our own.
QCoro::Task<std::optional<std::string>> initError() {
    try {
        co_await AudioService::instance().init();
    } catch (const std::exception& e) {
        co_return std::string(e.what());
    }
    co_return std::nullopt;
}

class AudioServiceTest : public ::testing::Test {
protected:
    void TearDown() override {
        AudioService::instance().resetForTesting();
        AudioService::setBackendFactory({});
    }

    static void useNullBackend(NullBackendOptions options) {
        AudioService::setBackendFactory([options] { return Engine::makeNullBackend(options); });
    }

    static std::vector<PlaybackDevice> devices(const std::vector<std::string>& names) {
        std::vector<PlaybackDevice> list;
        for (std::size_t i = 0; i < names.size(); ++i) {
            list.push_back(PlaybackDevice{static_cast<int>(i) + 10, i == 0, names[i]});
        }
        return list;
    }

    // Starts the service on a null backend with these devices.
    static void start(const std::vector<std::string>& names = {"Null Output"}) {
        NullBackendOptions options;
        options.devices = devices(names);
        useNullBackend(options);
        ASSERT_EQ(QCoro::waitFor(initError()), std::nullopt);
    }

    std::string writeRamp(const std::string& name, std::size_t frames) {
        const std::string path = folder.file(name);
        fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, fixtures::ramp(frames, 2));
        return path;
    }

    AudioService& service = AudioService::instance();
    fixtures::TempFolder folder;
};

struct PickCase {
    std::vector<std::string> names;
    std::string chosen;
    int id;
};

class DevicePickTest : public AudioServiceTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(DevicePickTest, InitChoosesByName) {
    const PickCase& c = GetParam();
    CapturedOutput out;
    start(c.names);
    const QString name = QString::fromStdString(c.chosen);
    EXPECT_EQ(out.records,
              (QStringList{QStringLiteral("INFO: Null initialized"),
                           QStringLiteral("INFO: Found %1 output devices via Null").arg(c.names.size()),
                           QStringLiteral("INFO: Auto-selecting output device: %1 (ID: %2)").arg(name).arg(c.id),
                           QStringLiteral("INFO: Changed output device to: %1 via Null").arg(name)}));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DevicePickTest,
    ::testing::Values(PickCase{{"USB Audio", "LG HDMI", "MacBook Pro Speakers"}, "MacBook Pro Speakers", 12},
                      PickCase{{"External Headphones", "MacBook Pro Speakers"}, "External Headphones", 10},
                      PickCase{{"LG HDMI", "USB Microphone Input"}, "LG HDMI", 10},
                      PickCase{{"USB Microphone Input", "LG HDMI"}, "LG HDMI", 11},
                      PickCase{{"USB Microphone", "Line Input 2"}, "USB Microphone", 10},
                      PickCase{{"Line Input", "Studio DisplayPort"}, "Studio DisplayPort", 11},
                      PickCase{{"Line Input", "Focusrite Scarlett"}, "Focusrite Scarlett", 11},
                      PickCase{{"Monitor 1", "REPLAY box"}, "REPLAY box", 11},
                      PickCase{{"Monitor 1", "iMAC Out"}, "iMAC Out", 11},
                      PickCase{{"HDMI 2", "Built-in Output"}, "Built-in Output", 11},
                      PickCase{{"Microphone", "Internal Mic Input"}, "Internal Mic Input", 11}));

TEST_F(AudioServiceTest, EmptyDeviceListLogsOnlyStartAndCount) {
    CapturedOutput out;
    start({});
    EXPECT_EQ(out.records,
              (QStringList{QStringLiteral("INFO: Null initialized"), QStringLiteral("INFO: Found 0 output devices via Null")}));
    ASSERT_NE(service.engine(), nullptr);
    EXPECT_TRUE(service.engine()->isInitialized());
}

TEST_F(AudioServiceTest, FailedStartIsLoggedAndThrownOn) {
    NullBackendOptions options;
    options.startError = "no output device";
    useNullBackend(options);
    CapturedOutput out;
    EXPECT_EQ(QCoro::waitFor(initError()), std::optional<std::string>("no output device"));
    EXPECT_EQ(out.records, QStringList{QStringLiteral("SEVERE: Null init failed: no output device")});
    EXPECT_NE(service.engine(), nullptr) << "the engine object is kept";
}

TEST_F(AudioServiceTest, DeviceFailuresAfterAGoodStartLeaveInitComplete) {
    NullBackendOptions options;
    options.devices = devices({"Speakers"});
    options.changeError = "device busy";
    useNullBackend(options);
    CapturedOutput out;
    ASSERT_EQ(QCoro::waitFor(initError()), std::nullopt);
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: Null initialized"),
                                        QStringLiteral("INFO: Found 1 output devices via Null"),
                                        QStringLiteral("INFO: Auto-selecting output device: Speakers (ID: 10)"),
                                        QStringLiteral("SEVERE: Error changing output device: device busy")}));

    service.resetForTesting();
    options.changeError.clear();
    options.listError = "server gone";
    useNullBackend(options);
    out.records.clear();
    ASSERT_EQ(QCoro::waitFor(initError()), std::nullopt);
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: Null initialized"),
                                        QStringLiteral("SEVERE: Error listing output devices: server gone")}));
}

TEST_F(AudioServiceTest, BeforeInitEveryOperationIsNeutralAndSilent) {
    CapturedOutput out;
    EXPECT_EQ(service.engine(), nullptr);
    EXPECT_TRUE(service.listOutputDevices().empty());
    EXPECT_FALSE(service.changeOutputDevice(PlaybackDevice{0, true, "X"}));
    EXPECT_EQ(QCoro::waitFor(service.loadFile(QString::fromStdString(writeRamp("a.wav", 10)))), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(service.play(AudioSource{1}, false, 1.0)), std::nullopt);
    QCoro::waitFor(service.stop(1));
    service.setPause(1, false);
    service.seek(1, 1s);
    service.setVolume(1, 0.5);
    service.setPan(1, 0.5);
    service.dispose();
    EXPECT_EQ(service.getLength(AudioSource{1}), 0us);
    EXPECT_TRUE(out.records.isEmpty());
}

TEST_F(AudioServiceTest, RefusedOperationsLogTheirPrefixAndGiveTheNeutralValue) {
    start();
    service.dispose(); // the engine now refuses everything
    CapturedOutput out;
    const QString path = QString::fromStdString(writeRamp("a.wav", 10));
    EXPECT_TRUE(service.listOutputDevices().empty());
    EXPECT_FALSE(service.changeOutputDevice(PlaybackDevice{10, true, "Null Output"}));
    EXPECT_EQ(QCoro::waitFor(service.loadFile(path)), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(service.play(AudioSource{1}, false, 1.0)), std::nullopt);
    QCoro::waitFor(service.stop(1));
    service.setPause(1, false);
    service.seek(1, 1s);
    service.setVolume(1, 0.5);
    service.setPan(1, 0.5);
    EXPECT_EQ(service.getLength(AudioSource{1}), 0us);
    const QString refused = QStringLiteral("audio engine is not running");
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("SEVERE: Error listing output devices: ") + refused,
                                        QStringLiteral("SEVERE: Error changing output device: ") + refused,
                                        QStringLiteral("SEVERE: Error loading file '") + path + "': " + refused,
                                        QStringLiteral("SEVERE: Error playing file: ") + refused,
                                        QStringLiteral("SEVERE: Error stopping handle: ") + refused,
                                        QStringLiteral("SEVERE: Error setting pause: ") + refused,
                                        QStringLiteral("SEVERE: Error seeking: ") + refused,
                                        QStringLiteral("SEVERE: Error setting volume: ") + refused,
                                        QStringLiteral("SEVERE: Error setting pan: ") + refused}));
}

TEST_F(AudioServiceTest, VoiceOperationsReachTheEngine) {
    start();
    Engine& eng = *service.engine();
    const std::string path = writeRamp("a.wav", 48000);
    const std::vector<float> samples = fixtures::ramp(48000, 2);
    CapturedOutput out;
    const auto source = QCoro::waitFor(service.loadFile(QString::fromStdString(path)));
    ASSERT_TRUE(source);
    EXPECT_EQ(service.getLength(*source), 1s);
    const auto handle = QCoro::waitFor(service.play(*source, true, 0.5));
    ASSERT_TRUE(handle);
    EXPECT_EQ(fixtures::render(eng, 1)[0], 0.0F) << "started paused";
    service.seek(*handle, 10ms); // frame 480
    service.setPause(*handle, false);
    // Resumed mid-sound it fades in, and gain changes ramp, over 5 ms (240 frames); the last
    // frame of each ramp is at the full gain.
    constexpr std::size_t fade = 240;
    std::vector<float> frame = fixtures::render(eng, fade);
    EXPECT_EQ(frame[2 * fade - 2], samples[2 * (480 + fade - 1)] * 0.5F) << "default pan is the centre";
    EXPECT_EQ(frame[2 * fade - 1], samples[2 * (480 + fade - 1) + 1] * 0.5F);
    service.setVolume(*handle, 1.0);
    service.setPan(*handle, -1.0);
    frame = fixtures::render(eng, fade);
    EXPECT_EQ(frame[2 * fade - 2], samples[2 * (480 + 2 * fade - 1)]);
    EXPECT_EQ(frame[2 * fade - 1], 0.0F);
    QCoro::waitFor(service.stop(*handle));
    EXPECT_FALSE(eng.getIsValidVoiceHandle(*handle));
    EXPECT_TRUE(out.records.isEmpty()) << out.records.join('\n').toStdString();
}

TEST_F(AudioServiceTest, AdjustmentsOfAnEndedVoiceDoNothingAndLogNothing) {
    start();
    Engine& eng = *service.engine();
    const auto source = QCoro::waitFor(service.loadFile(QString::fromStdString(writeRamp("short.wav", 10))));
    const auto ended = QCoro::waitFor(service.play(*source, false, 1.0));
    fixtures::render(eng, 20);
    ASSERT_FALSE(eng.getIsValidVoiceHandle(*ended));
    const auto other = QCoro::waitFor(service.play(*source, true, 1.0));
    CapturedOutput out;
    service.seek(*ended, 0ms);
    service.setVolume(*ended, 0.0);
    service.setPan(*ended, 1.0);
    service.setPause(*ended, true);
    QCoro::waitFor(service.stop(*ended));
    EXPECT_TRUE(out.records.isEmpty());
    EXPECT_TRUE(eng.getIsValidVoiceHandle(*other));
}

TEST_F(AudioServiceTest, ABadFileIsLoggedWithItsPath) {
    start();
    const QString path = QString::fromStdString(folder.file("missing.wav"));
    CapturedOutput out;
    EXPECT_EQ(QCoro::waitFor(service.loadFile(path)), std::nullopt);
    ASSERT_EQ(out.records.size(), 1);
    EXPECT_TRUE(out.records[0].startsWith(QStringLiteral("SEVERE: Error loading file '") + path + "': "))
        << out.records[0].toStdString();
}

TEST_F(AudioServiceTest, LoadingTheSamePathTwiceGivesOneSource) {
    start();
    const QString path = QString::fromStdString(writeRamp("a.wav", 100));
    const auto a = QCoro::waitFor(service.loadFile(path));
    const auto b = QCoro::waitFor(service.loadFile(path));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
}

TEST_F(AudioServiceTest, ChangeOutputDeviceReportsSuccessAndUnknownDevices) {
    start({"Speakers", "HDMI"});
    CapturedOutput out;
    EXPECT_TRUE(service.changeOutputDevice(PlaybackDevice{11, false, "HDMI"}));
    EXPECT_FALSE(service.changeOutputDevice(PlaybackDevice{12, false, "Gone"}));
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: Changed output device to: HDMI via Null"),
                                        QStringLiteral("SEVERE: Error changing output device: no output device named 'Gone'")}));
}

} // namespace
