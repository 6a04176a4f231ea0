// AudioService over the null backend: neutral values, log lines, device auto-selection.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include <qcoro/qcorotask.h>

#include "audio_fixtures.h"
#include "features/audio/audio_service.h"
#include "features/audio/metronome_service.h"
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
        // Only the message is kept, so tests can compare it with the backend's configured error,
        // for example 'no output device'.
        co_return std::string(e.what());
    }
    // Nothing here means init finished without throwing; callers compare against std::nullopt.
    co_return std::nullopt;
}

class AudioServiceTest : public ::testing::Test {
protected:
    // AudioService::instance() is shared by every test in the binary. Resetting it and clearing
    // the factory keeps one test's engine and backend out of the next test.
    void TearDown() override {
        AudioService::instance().resetForTesting();
        AudioService::setBackendFactory({});
    }

    static void useNullBackend(NullBackendOptions options) {
        // The options are copied into the lambda, so every init builds a fresh null backend with
        // the same devices and errors.
        AudioService::setBackendFactory([options] { return Engine::makeNullBackend(options); });
    }

    static std::vector<PlaybackDevice> devices(const std::vector<std::string>& names) {
        std::vector<PlaybackDevice> list;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Ids start at 10 and only the first entry carries true in the flag field. For
            // example, names {"A","B"} give {10,true,"A"} and {11,false,"B"}; the PickCase ids
            // below rely on this numbering.
            list.push_back(PlaybackDevice{static_cast<int>(i) + 10, i == 0, names[i]});
        }
        return list;
    }

    // Starts the service on a null backend with these devices.
    static void start(const std::vector<std::string>& names = {"Null Output"}) {
        NullBackendOptions options;
        options.devices = devices(names);
        useNullBackend(options);
        // ASSERT in a void helper returns only from the helper. gtest records the failure, but the
        // calling test carries on.
        ASSERT_EQ(QCoro::waitFor(initError()), std::nullopt);
    }

    std::string writeRamp(const std::string& name, std::size_t frames) {
        const std::string path = folder.file(name);
        // A 48 kHz stereo float file, so 48000 frames last exactly 1 s and 480 frames last 10 ms.
        fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, fixtures::ramp(frames, 2));
        return path;
    }

    // Bound to the singleton for each fixture; TearDown resets that same object rather than
    // replacing it.
    AudioService& service = AudioService::instance();
    fixtures::TempFolder folder;
};

// One auto-selection check: the device names offered, the name expected to be chosen, and its id
// (10 plus its index, per devices()).
struct PickCase {
    std::vector<std::string> names;
    std::string chosen;
    int id;
};

class DevicePickTest : public AudioServiceTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(DevicePickTest, InitChoosesByName) {
    const PickCase& c = GetParam();
    // Created before start, so the init log lines land in out.records.
    CapturedOutput out;
    start(c.names);
    const QString name = QString::fromStdString(c.chosen);
    // The exact sequence is start, device count, the auto-selected device with its id, then the
    // switch to it. The count is formatted from names.size().
    EXPECT_EQ(out.records,
              (QStringList{QStringLiteral("INFO: Null initialized"),
                           QStringLiteral("INFO: Found %1 output devices via Null").arg(c.names.size()),
                           QStringLiteral("INFO: Auto-selecting output device: %1 (ID: %2)").arg(name).arg(c.id),
                           QStringLiteral("INFO: Changed output device to: %1 via Null").arg(name)}));
}

// In each case the id is 10 plus the chosen name's index. In the first case 'MacBook Pro Speakers'
// is third, giving 12. Several cases expect an entry other than the first, so selection does not
// simply follow the default flag, which is always set on the first entry.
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

// With no devices, nothing is selected or changed, so only two lines appear, yet the engine still
// counts as initialised.
TEST_F(AudioServiceTest, EmptyDeviceListLogsOnlyStartAndCount) {
    CapturedOutput out;
    start({});
    EXPECT_EQ(out.records,
              (QStringList{QStringLiteral("INFO: Null initialized"), QStringLiteral("INFO: Found 0 output devices via Null")}));
    ASSERT_NE(service.engine(), nullptr);
    EXPECT_TRUE(service.engine()->isInitialized());
}

// startError makes the backend's start throw. init logs it as SEVERE and rethrows the same
// message.
TEST_F(AudioServiceTest, FailedStartIsLoggedAndThrownOn) {
    NullBackendOptions options;
    options.startError = "no output device";
    useNullBackend(options);
    CapturedOutput out;
    EXPECT_EQ(QCoro::waitFor(initError()), std::optional<std::string>("no output device"));
    EXPECT_EQ(out.records, QStringList{QStringLiteral("SEVERE: Null init failed: no output device")});
    // engine() stays non-null after a failed start. The late-server tests rely on this when they
    // call isInitialized on it.
    EXPECT_NE(service.engine(), nullptr) << "the engine object is kept";
}

// A failing device change or listing after a good start only logs; init still completes without
// throwing.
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

    // Second half: the service is reset and the backend rebuilt, now failing at listing, so
    // neither the count nor any selection line appears.
    service.resetForTesting();
    // Only the listing error is in play now; useNullBackend copies the updated options again.
    options.changeError.clear();
    options.listError = "server gone";
    useNullBackend(options);
    out.records.clear();
    ASSERT_EQ(QCoro::waitFor(initError()), std::nullopt);
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: Null initialized"),
                                        QStringLiteral("SEVERE: Error listing output devices: server gone")}));
}

// No init has run, so every call must give its neutral value (empty list, false, nullopt, zero
// length) and log nothing.
TEST_F(AudioServiceTest, BeforeInitEveryOperationIsNeutralAndSilent) {
    CapturedOutput out;
    EXPECT_EQ(service.engine(), nullptr);
    EXPECT_TRUE(service.listOutputDevices().empty());
    EXPECT_FALSE(service.changeOutputDevice(PlaybackDevice{0, true, "X"}));
    // The file is real, so the nullopt comes from the missing engine and not from the file.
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
    // Capture starts after dispose, so only the refused operations' lines are compared.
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
    // Each refused call logs 'SEVERE: ', then its own prefix, then this engine message. getLength
    // logs nothing, which is why ten calls give nine lines.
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
    // fixtures::render reads this engine's output directly, so the test can check samples frame by
    // frame.
    Engine& eng = *service.engine();
    const std::string path = writeRamp("a.wav", 48000);
    const std::vector<float> samples = fixtures::ramp(48000, 2);
    CapturedOutput out;
    const auto source = QCoro::waitFor(service.loadFile(QString::fromStdString(path)));
    ASSERT_TRUE(source);
    // 48000 frames at 48 kHz is exactly one second.
    EXPECT_EQ(service.getLength(*source), 1s);
    // Started paused at volume 0.5; the paused check and the 0.5 scaling below depend on these two
    // arguments.
    const auto handle = QCoro::waitFor(service.play(*source, true, 0.5));
    ASSERT_TRUE(handle);
    // Index 0 is the left sample of the single rendered frame.
    EXPECT_EQ(fixtures::render(eng, 1)[0], 0.0F) << "started paused";
    service.seek(*handle, 10ms); // frame 480
    service.setPause(*handle, false);
    // Resumed mid-sound it fades in, and gain changes ramp, over 5 ms (240 frames); the last
    // frame of each ramp is at the full gain.
    constexpr std::size_t fade = 240;
    std::vector<float> frame = fixtures::render(eng, fade);
    // Output is interleaved stereo, so frame k's left sample is at 2k. The last frame of the
    // block, k = 239, plays source frame 480 + 239 = 719, scaled only by the 0.5 volume.
    EXPECT_EQ(frame[2 * fade - 2], samples[2 * (480 + fade - 1)] * 0.5F) << "default pan is the centre";
    EXPECT_EQ(frame[2 * fade - 1], samples[2 * (480 + fade - 1) + 1] * 0.5F);
    // Both changes ramp together over the next 240 frames, so the last frame of the next block
    // shows their full effect.
    service.setVolume(*handle, 1.0);
    service.setPan(*handle, -1.0);
    frame = fixtures::render(eng, fade);
    // The second block carries on from source frame 720; its last frame plays 480 + 479 = 959.
    // Hard left at volume 1.0 keeps the left sample unchanged and silences the right.
    EXPECT_EQ(frame[2 * fade - 2], samples[2 * (480 + 2 * fade - 1)]);
    EXPECT_EQ(frame[2 * fade - 1], 0.0F);
    QCoro::waitFor(service.stop(*handle));
    // After stop completes, the engine no longer treats the handle as valid.
    EXPECT_FALSE(eng.getIsValidVoiceHandle(*handle));
    // The streamed text prints any unexpected log lines if this fails.
    EXPECT_TRUE(out.records.isEmpty()) << out.records.join('\n').toStdString();
}

TEST_F(AudioServiceTest, AdjustmentsOfAnEndedVoiceDoNothingAndLogNothing) {
    start();
    Engine& eng = *service.engine();
    // Ten frames end well within the 20 rendered below, so the voice finishes and its handle
    // becomes invalid.
    const auto source = QCoro::waitFor(service.loadFile(QString::fromStdString(writeRamp("short.wav", 10))));
    const auto ended = QCoro::waitFor(service.play(*source, false, 1.0));
    fixtures::render(eng, 20);
    ASSERT_FALSE(eng.getIsValidVoiceHandle(*ended));
    // A live, paused voice; none of the calls aimed at the ended handle may reach it.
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
    // The path lies inside the temp folder but nothing was written there.
    const QString path = QString::fromStdString(folder.file("missing.wav"));
    CapturedOutput out;
    EXPECT_EQ(QCoro::waitFor(service.loadFile(path)), std::nullopt);
    ASSERT_EQ(out.records.size(), 1);
    // Only the prefix is checked; the text after it is the reason the load failed.
    EXPECT_TRUE(out.records[0].startsWith(QStringLiteral("SEVERE: Error loading file '") + path + "': "))
        << out.records[0].toStdString();
}

TEST_F(AudioServiceTest, LoadingTheSamePathTwiceGivesOneSource) {
    start();
    const QString path = QString::fromStdString(writeRamp("a.wav", 100));
    // Both loads use one path; the second must return the same source value as the first.
    const auto a = QCoro::waitFor(service.loadFile(path));
    const auto b = QCoro::waitFor(service.loadFile(path));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
}

TEST_F(AudioServiceTest, ChangeOutputDeviceReportsSuccessAndUnknownDevices) {
    start({"Speakers", "HDMI"});
    CapturedOutput out;
    // Devices got ids 10 and 11, so HDMI is 11. Id 12 with name 'Gone' is not listed, and the
    // refusal quotes the missing name.
    EXPECT_TRUE(service.changeOutputDevice(PlaybackDevice{11, false, "HDMI"}));
    EXPECT_FALSE(service.changeOutputDevice(PlaybackDevice{12, false, "Gone"}));
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: Changed output device to: HDMI via Null"),
                                        QStringLiteral("SEVERE: Error changing output device: no output device named 'Gone'")}));
}

// A sound server that is not up yet: every start fails until `up` is set, then it is the null
// backend.
class LateServerBackend : public engine::Backend {
public:
    // Shares the flag with the fixture, so a test can bring the 'server' up while this backend
    // lives inside the engine.
    explicit LateServerBackend(std::shared_ptr<std::atomic<bool>> up)
        : _up(std::move(up)), _inner(Engine::makeNullBackend(NullBackendOptions{})) {}
    std::string name() const override { return "Null"; }
    // Throws EngineError until the flag is set, then defers to the inner null backend, as every
    // other call here does.
    unsigned start(const engine::BackendCallbacks& callbacks) override {
        if (!_up->load()) {
            throw engine::EngineError("Connection refused");
        }
        return _inner->start(callbacks);
    }
    void stop() noexcept override { _inner->stop(); }
    std::vector<PlaybackDevice> listDevices() override { return _inner->listDevices(); }
    void changeDevice(const PlaybackDevice& device) override { _inner->changeDevice(device); }
    bool rendersOnDemand() const override { return true; }

private:
    std::shared_ptr<std::atomic<bool>> _up;
    std::unique_ptr<engine::Backend> _inner;
};

class LateServerTest : public AudioServiceTest {
protected:
    void SetUp() override {
        // The factory captures a copy of the shared pointer, so each backend built on a retry
        // reads the flag the test sets.
        AudioService::setBackendFactory([up = up] { return std::make_unique<LateServerBackend>(up); });
        metronome = MetronomeService::createForTesting();
        CapturedOutput out;
        // The first start fails, leaving an engine object that is not initialised; every test in
        // this fixture begins from that state.
        ASSERT_EQ(QCoro::waitFor(initError()), std::optional<std::string>("Connection refused"));
        ASSERT_EQ(out.records, QStringList{QStringLiteral("SEVERE: Null init failed: Connection refused")});
    }
    void TearDown() override {
        // The metronome is released before the base TearDown resets the service.
        metronome.reset();
        AudioServiceTest::TearDown();
    }

    // Complete means kVersions entries, each a source that converts to true.
    static bool complete(const std::vector<AudioSource>& bank) {
        return bank.size() == MetronomeService::kVersions &&
               std::all_of(bank.begin(), bank.end(), [](AudioSource s) { return bool(s); });
    }

    std::shared_ptr<std::atomic<bool>> up = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<MetronomeService> metronome;
};

// What needs the engine: each of these tries its start again.
struct Action {
    const char* name;
    std::function<void(AudioService&, const QString& path)> run;
    // The line the action itself gives while there is no engine.
    QString refused;
};

// Index order matters: ReturnCase refers to these entries by position, 0 load, 1 play, 2 take.
const Action kActions[] = {
    {"load", [](AudioService& s, const QString& path) { QCoro::waitFor(s.loadFile(path)); },
     QStringLiteral("SEVERE: Error loading file '%1': audio engine is not running")},
    {"play", [](AudioService& s, const QString&) { QCoro::waitFor(s.play(AudioSource{}, false, 1.0)); },
     QStringLiteral("SEVERE: Error playing file: audio engine is not running")},
    // A take does not wait for the output; the try runs meanwhile.
    {"take",
     [](AudioService& s, const QString&) {
         // prepareOutput does not wait for the start. The spin lets the attempt it begins run and
         // log before out.records is read.
         s.prepareOutput();
         spinFor(50);
     },
     QString()},
};

// Each action in turn must retry the start and log one failed-init line, followed by its own
// refusal if it has one. The engine stays uninitialised throughout, and the metronome banks are
// never built.
TEST_F(LateServerTest, WhileTheServerIsDownEachActionTriesAgainAndSaysWhy) {
    const QString path = QString::fromStdString(writeRamp("a.wav", 100));
    for (const Action& action : kActions) {
        CapturedOutput out;
        action.run(service, path);
        QStringList expected{QStringLiteral("SEVERE: Null init failed: Connection refused")};
        if (!action.refused.isEmpty()) {
            // The %1 in the load line is filled with the audio file's path.
            expected << action.refused.arg(path);
        }
        EXPECT_EQ(out.records, expected) << action.name;
        EXPECT_FALSE(service.engine()->isInitialized()) << action.name;
    }
    EXPECT_FALSE(metronome->banksLoaded());
}

// Which action runs once the server is up, and whether the metronome tried to build its banks
// while the server was down.
struct ReturnCase {
    std::size_t action; // in kActions
    bool metronomeTriedMeanwhile;
};

// Names each case in gtest output, for example 'take, metronome tried meanwhile'.
void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << kActions[c.action].name << (c.metronomeTriedMeanwhile ? ", metronome tried meanwhile" : "");
}

class ServerReturnsTest : public LateServerTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ServerReturnsTest, TheFirstActionAfterwardsStartsTheEngineAndBuildsTheClicks) {
    const Action& action = kActions[GetParam().action];
    const QString path = QString::fromStdString(writeRamp("a.wav", 48000));
    if (GetParam().metronomeTriedMeanwhile) {
        // A click with no engine leaves banks of empty slots behind.
        QCoro::waitFor(metronome->init());
        ASSERT_TRUE(metronome->banksLoaded());
        ASSERT_FALSE(complete(metronome->highBank()));
    }
    // From here on, every start succeeds.
    up->store(true);
    CapturedOutput out;
    action.run(service, path);
    // The start may finish after the action returns (the take does not wait), so the loop spins
    // until the engine is up and the low bank is complete.
    ASSERT_TRUE(spinUntil([&] { return service.engine()->isInitialized() && complete(metronome->lowBank()); }));
    // Exactly one start and no failed start, whichever action triggered it.
    EXPECT_EQ(out.records.count(QStringLiteral("INFO: Null initialized")), 1);
    EXPECT_FALSE(out.records.join('\n').contains(QStringLiteral("init failed")));
    EXPECT_TRUE(complete(metronome->highBank()));
    // A non-zero length shows the first high click is a real loaded source, even where empty slots
    // were left by the earlier attempt.
    EXPECT_GT(service.getLength(metronome->highBank()[0]), 0us);

    // And what the user asked for works now.
    const auto source = QCoro::waitFor(service.loadFile(path));
    ASSERT_TRUE(source);
    const auto handle = QCoro::waitFor(service.play(*source, false, 1.0));
    ASSERT_TRUE(handle);
    const std::vector<float> sound = fixtures::render(*service.engine(), 64);
    // Played from its start, unpaused, at volume 1, the voice's frame 63 equals the source's frame
    // 63 exactly.
    EXPECT_EQ(sound[2 * 63], fixtures::ramp(48000, 2)[2 * 63]);
}

// Every action is tried both with and without an earlier metronome attempt.
INSTANTIATE_TEST_SUITE_P(EachAction, ServerReturnsTest,
                         ::testing::Values(ReturnCase{0, false}, ReturnCase{1, false}, ReturnCase{2, false},
                                           ReturnCase{0, true}, ReturnCase{1, true}, ReturnCase{2, true}));

// Two loads and a take begin before anything is awaited. They must share a single engine start,
// and the metronome bank message must appear once.
TEST_F(LateServerTest, ActionsAtOnceShareOneStart) {
    up->store(true);
    const QString path = QString::fromStdString(writeRamp("a.wav", 100));
    CapturedOutput out;
    auto first = service.loadFile(path);
    auto second = service.loadFile(path);
    service.prepareOutput();
    // Awaited only after all three have begun, so they overlap in the single start.
    const auto a = QCoro::waitFor(std::move(first));
    const auto b = QCoro::waitFor(std::move(second));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(out.records.count(QStringLiteral("INFO: Null initialized")), 1);
    EXPECT_EQ(out.records.count(QStringLiteral("INFO: Metronome banks generated successfully. Size: 101")), 1);
}

// After dispose, a later prepareOutput must not start the engine again. play is then refused, and
// no init line appears.
TEST_F(AudioServiceTest, AnEngineThatStartedIsNotStartedAgainAfterTheQuit) {
    start();
    service.dispose();
    CapturedOutput out;
    service.prepareOutput();
    // Gives a restart, if one were begun, the chance to run and log before the check.
    spinFor(50);
    EXPECT_EQ(QCoro::waitFor(service.play(AudioSource{1}, false, 1.0)), std::nullopt);
    EXPECT_EQ(out.records, QStringList{QStringLiteral("SEVERE: Error playing file: audio engine is not running")});
}

} // namespace
