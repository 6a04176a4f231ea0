/*
 * Checks the recorder service's device choice, logging, stop results and failure handling against
 * FakeAudioCapture, which the fixture installs into the singleton service before each test and
 * removes afterwards. Start and stop are laid out as parameter tables. Each row sets the fake's
 * answers and failures, runs one call through QCoro::waitFor, and compares the returned value,
 * every captured log record in order, and what the fake was started with. Separate tests cover a
 * refused or failing permission, init, a missing capture plugin, a take that ends on its own, and
 * the amplitude stream interval.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "fake_audio_capture.h"
#include "features/audio/recorder_service.h"
#include "platform/plugin_registry.h"
#include "test_support.h"

namespace {

using platform::InputDevice;

// Two devices whose order in a listing decides which one is the fallback, the first listed.
const InputDevice micA{QStringLiteral("mic-a"), QStringLiteral("Mic A")};
const InputDevice micB{QStringLiteral("mic-b"), QStringLiteral("Mic B")};
// QCoro::waitFor never returns when the task throws, so the throw is caught inside a task.
struct Outcome {
    std::exception_ptr failure;
};

// Awaits the task and turns any exception into an exception_ptr, so the waitFor around it always
// gets a value back.
QCoro::Task<Outcome> failureOf(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

// True only when the task threw E or a type derived from it; a clean finish or any other exception
// gives false.
template <typename E>
bool throws(QCoro::Task<void> task) {
    const std::exception_ptr failure = QCoro::waitFor(failureOf(std::move(task))).failure;
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

// An opaque path the fake just echoes back; it is only ever compared.
const QString takePath = QStringLiteral("/tmp/rec_1700000000000.wav");

class RecorderServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_shared<FakeAudioCapture>();
        // The service is a process-wide singleton, so the fake is swapped in for each test and
        // cleared in TearDown to keep tests independent.
        RecorderService::instance().setRecorderForTesting(fake);
    }
    void TearDown() override { RecorderService::instance().setRecorderForTesting(nullptr); }

    std::shared_ptr<FakeAudioCapture> fake;
};

// Builds the log lines the service writes while listing: a header, the permission answer, the
// device count and one line per device in listed order. For example, {micA} gives four lines, the
// last being "INFO:  - Device: mic-a (Mic A)", with the double space part of the expected text.
QStringList listingRecords(const QList<InputDevice>& devices, bool permission = true) {
    QStringList r{QStringLiteral("INFO: RecorderService: Listing input devices..."),
                  QStringLiteral("INFO: RecorderService: Permission granted: ") +
                      (permission ? QStringLiteral("true") : QStringLiteral("false")),
                  QStringLiteral("INFO: RecorderService: Found %1 devices via plugin.").arg(devices.size())};
    for (const auto& d : devices) {
        r << QStringLiteral("INFO:  - Device: ") + d.id + QStringLiteral(" (") + d.label + QStringLiteral(")");
    }
    return r;
}

// One row of the start table: the device asked for, what the listing returns or its error, a start
// error, and whether start should report success.
struct StartCase {
    const char* name;
    std::optional<InputDevice> requested;
    QList<InputDevice> listed;
    std::optional<std::string> listError;
    std::optional<std::string> startError;
    bool expected;
    std::optional<InputDevice> used; // what the capture was started with
    QStringList records;             // every record, listing included
};

// The rows trace device selection. No request, or a request missing from the listing, falls back
// to the first listed device. A request whose id is listed is used as given, keeping its own
// label. An empty or failed listing starts nothing.
std::vector<StartCase> startCases() {
    const QString requestedNull = QStringLiteral("INFO: RecorderService: Requested device: null (null)");
    const QString startReq = QStringLiteral("INFO: RecorderService: Start requested. Path: ") + takePath;
    const QString bothListed = QStringLiteral("INFO: RecorderService: Available devices: mic-a:Mic A, mic-b:Mic B");
    const QString firstUsed =
        QStringLiteral("INFO: RecorderService: No valid device selected. Using first available: Mic A");
    const QString startedA = QStringLiteral("INFO: Recording started to: ") + takePath + QStringLiteral(" with device: Mic A");
    const QString noDevices =
        QStringLiteral("SEVERE: RecorderService: NO DEVICES AVAILABLE. Cannot start recording.");
    // Same id as micB but another label, to show that a match is made by id and the requested
    // value is passed on as is.
    const InputDevice renamedB{QStringLiteral("mic-b"), QStringLiteral("Old name of B")};
    const InputDevice gone{QStringLiteral("usb-gone"), QStringLiteral("USB Gone")};

    // In every row the listing records come before "Start requested". In ListingFailsCountsAsEmpty
    // the fake holds micA, yet the listing error drops the count and device lines and the start
    // goes on as with no devices.
    return {
        {"NoRequestTwoListedUsesFirst", std::nullopt, {micA, micB}, {}, {}, true, micA,
         listingRecords({micA, micB}) + QStringList{startReq, requestedNull, bothListed, firstUsed, startedA}},
        {"RequestedNotListedWarnsThenUsesFirst", gone, {micA, micB}, {}, {}, true, micA,
         listingRecords({micA, micB}) +
             QStringList{startReq, QStringLiteral("INFO: RecorderService: Requested device: usb-gone (USB Gone)"),
                         bothListed,
                         QStringLiteral("WARNING: RecorderService: Requested device usb-gone NOT found in available list."),
                         firstUsed, startedA}},
        {"RequestedListedIsUsedWithItsOwnLabel", renamedB, {micA, micB}, {}, {}, true, renamedB,
         listingRecords({micA, micB}) +
             QStringList{startReq,
                         QStringLiteral("INFO: RecorderService: Requested device: mic-b (Old name of B)"),
                         bothListed,
                         QStringLiteral("INFO: Recording started to: ") + takePath +
                             QStringLiteral(" with device: Old name of B")}},
        {"NothingListedStartsNothing", micA, {}, {}, {}, false, std::nullopt,
         listingRecords({}) +
             QStringList{startReq, QStringLiteral("INFO: RecorderService: Requested device: mic-a (Mic A)"),
                         QStringLiteral("INFO: RecorderService: Available devices: "),
                         QStringLiteral("WARNING: RecorderService: Requested device mic-a NOT found in available list."),
                         noDevices}},
        {"ListingFailsCountsAsEmpty", std::nullopt, {micA}, std::string("input server gone"), {}, false, std::nullopt,
         QStringList{QStringLiteral("INFO: RecorderService: Listing input devices..."),
                     QStringLiteral("INFO: RecorderService: Permission granted: true"),
                     QStringLiteral("SEVERE: Error listing input devices: input server gone"), startReq, requestedNull,
                     QStringLiteral("INFO: RecorderService: Available devices: "), noDevices}},
        {"CaptureStartFailsIsFalse", micA, {micA}, {}, std::string("cannot open file"), false, std::nullopt,
         listingRecords({micA}) +
             QStringList{startReq, QStringLiteral("INFO: RecorderService: Requested device: mic-a (Mic A)"),
                         QStringLiteral("INFO: RecorderService: Available devices: mic-a:Mic A"),
                         QStringLiteral("SEVERE: Failed to start recording: cannot open file")}},
    };
}

class RecorderStartTable : public RecorderServiceTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(RecorderStartTable, ChoosesDeviceAndLogsEachStep) {
    const StartCase& c = GetParam();
    fake->devices = c.listed;
    fake->listError = c.listError;
    fake->startError = c.startError;
    // Created after the fake is set up and just before the call, so out.records holds only what
    // this start logs.
    CapturedOutput out;

    const bool started = QCoro::waitFor(RecorderService::instance().start(c.requested, takePath));

    EXPECT_EQ(started, c.expected);
    EXPECT_EQ(out.records, c.records);
    if (c.used) {
        // When a device is used, exactly one start must reach the fake, carrying the fixed
        // settings checked in every started row: WAV, 44100 Hz, two channels, 128000 bit/s,
        // pausing on interruption, and no automatic gain, echo cancelling or noise suppression.
        ASSERT_EQ(fake->starts.size(), 1u);
        const auto& [config, path] = fake->starts.front();
        EXPECT_EQ(path, takePath);
        EXPECT_EQ(config.device, c.used);
        EXPECT_EQ(config.encoder, platform::AudioEncoder::wav);
        EXPECT_EQ(config.sampleRate, 44100);
        EXPECT_EQ(config.numChannels, 2);
        EXPECT_EQ(config.bitRate, 128000);
        EXPECT_FALSE(config.autoGain);
        EXPECT_FALSE(config.echoCancel);
        EXPECT_FALSE(config.noiseSuppress);
        EXPECT_TRUE(config.pauseOnInterruption);
    } else {
        EXPECT_TRUE(fake->starts.empty());
    }
}

// Each row's name becomes the test name suffix, so the names must be unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, RecorderStartTable, ::testing::ValuesIn(startCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused permission ends the start before any listing: one warning, no listing call and no
// capture start.
TEST_F(RecorderServiceTest, StartWithPermissionRefusedOnlyWarns) {
    fake->permission = false;
    fake->devices = {micA};
    CapturedOutput out;
    EXPECT_FALSE(QCoro::waitFor(RecorderService::instance().start(micA, takePath)));
    EXPECT_EQ(out.records, QStringList{QStringLiteral("WARNING: Permission denied for recording")});
    EXPECT_EQ(fake->listCalls, 0);
    EXPECT_TRUE(fake->starts.empty());
}

// start catches the permission query's exception, reports it as one failure record and returns
// false rather than throwing.
TEST_F(RecorderServiceTest, StartWithFailingPermissionQueryIsCaught) {
    fake->permissionError = "query broke";
    CapturedOutput out;
    EXPECT_FALSE(QCoro::waitFor(RecorderService::instance().start(std::nullopt, takePath)));
    EXPECT_EQ(out.records, QStringList{QStringLiteral("SEVERE: Failed to start recording: query broke")});
}

// Listing goes on even when permission is refused, logs the answer as false and keeps the fake's
// device order, micB before micA.
TEST_F(RecorderServiceTest, ListingGoesOnWhenPermissionRefusedAndKeepsOrder) {
    fake->permission = false;
    fake->devices = {micB, micA};
    CapturedOutput out;
    const auto devices = QCoro::waitFor(RecorderService::instance().listInputDevices());
    EXPECT_EQ(devices, (QList<InputDevice>{micB, micA}));
    EXPECT_EQ(out.records, listingRecords({micB, micA}, false));
}

// The permission query inside the listing throws here; only the header and the error are logged,
// and the result is empty.
TEST_F(RecorderServiceTest, ListingFailureGivesEmptyList) {
    fake->permissionError = "no server";
    CapturedOutput out;
    EXPECT_TRUE(QCoro::waitFor(RecorderService::instance().listInputDevices()).isEmpty());
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: RecorderService: Listing input devices..."),
                                        QStringLiteral("SEVERE: Error listing input devices: no server")}));
}

// init only logs the permission answer. When the query throws, the exception leaves init and
// nothing is logged, hence the throws helper instead of a bare waitFor.
TEST_F(RecorderServiceTest, InitLogsTheAnswerAndPassesFailuresOn) {
    {
        CapturedOutput out;
        QCoro::waitFor(RecorderService::instance().init());
        EXPECT_EQ(out.records, QStringList{QStringLiteral("INFO: Recording permission granted")});
    }
    {
        fake->permission = false;
        CapturedOutput out;
        QCoro::waitFor(RecorderService::instance().init());
        EXPECT_EQ(out.records, QStringList{QStringLiteral("WARNING: Recording permission NOT granted")});
    }
    fake->permissionError = "denied by system";
    CapturedOutput out;
    EXPECT_TRUE(throws<std::runtime_error>(RecorderService::instance().init()));
    EXPECT_TRUE(out.records.isEmpty());
}

TEST_F(RecorderServiceTest, InitWithoutARegisteredCaptureFailsForStartUpsGuard) {
    // Clearing both the test override and the registry leaves the service with no capture at all.
    RecorderService::instance().setRecorderForTesting(nullptr);
    platform::PluginRegistry::instance().clear();
    EXPECT_TRUE(throws<platform::PluginMissing>(RecorderService::instance().init()));
    // The gateway operations turn the same absence into their neutral values.
    CapturedOutput out;
    EXPECT_FALSE(QCoro::waitFor(RecorderService::instance().start(std::nullopt, takePath)));
    EXPECT_EQ(QCoro::waitFor(RecorderService::instance().stop()), std::nullopt);
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("SEVERE: Failed to start recording: No audio capture plugin is registered"),
                                        QStringLiteral("SEVERE: Failed to stop recording: No audio capture plugin is registered")}));
}

struct StopCase {
    // path is what the fake's stop returns, error makes it throw, failure is what lastFailure
    // reports, and expected is what the service's stop should give.
    const char* name;
    std::optional<QString> path;
    std::optional<std::string> error;
    std::optional<QString> failure;
    std::optional<QString> expected;
    QStringList records;
};

class RecorderStopTable : public RecorderServiceTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RecorderStopTable, ReturnsThePathAndLogsIt) {
    const StopCase& c = GetParam();
    fake->stopPath = c.path;
    fake->stopError = c.error;
    fake->failure = c.failure;
    CapturedOutput out;
    EXPECT_EQ(QCoro::waitFor(RecorderService::instance().stop()), c.expected);
    EXPECT_EQ(out.records, c.records);
    EXPECT_EQ(fake->stopCalls, 1);
}

// Rows: a path is logged and returned; no path is logged as the word null; a stop error is caught
// and gives nullopt; a failure is logged as a warning before the stop line, and the take's path is
// still returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderStopTable,
    ::testing::Values(
        StopCase{"Path", takePath, {}, {}, takePath, {QStringLiteral("INFO: Recording stopped: ") + takePath}},
        StopCase{"NoPathReadsNull", std::nullopt, {}, {}, std::nullopt,
                 {QStringLiteral("INFO: Recording stopped: null")}},
        StopCase{"FailureIsCaught", takePath, std::string("device busy"), {}, std::nullopt,
                 {QStringLiteral("SEVERE: Failed to stop recording: device busy")}},
        StopCase{"EndedEarlyKeepsTheTake", takePath, {}, QStringLiteral("the disk is full"), takePath,
                 {QStringLiteral("WARNING: Recording ended early: the disk is full"),
                  QStringLiteral("INFO: Recording stopped: ") + takePath}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reason is told once, when the take ends, before anything of the stop; a word after the
// stop is dropped.
TEST_F(RecorderServiceTest, ATakeThatEndsOnItsOwnIsToldOnceBeforeTheStop) {
    fake->devices = {micA};
    fake->stopPath = takePath;
    QStringList told;
    // The handler collects what the service passes on; it is cleared at the end because the
    // singleton outlives the test.
    RecorderService::instance().setTakeEndedHandler([&](const QString& reason) { told << reason; });
    ASSERT_TRUE(QCoro::waitFor(RecorderService::instance().start(std::nullopt, takePath)));
    // A successful start must have registered the service's handler with the capture.
    ASSERT_TRUE(fake->endedHandler);
    CapturedOutput out;
    fake->failure = QStringLiteral("the disk is full");
    // Firing the capture's handler twice checks that the service passes the reason on only once.
    fake->endedHandler(QStringLiteral("the disk is full"));
    fake->endedHandler(QStringLiteral("the disk is full"));
    EXPECT_EQ(told, QStringList{QStringLiteral("the disk is full")});
    EXPECT_EQ(QCoro::waitFor(RecorderService::instance().stop()), takePath);
    // After the stop, further calls to the handler are dropped.
    fake->endedHandler(QStringLiteral("late"));
    EXPECT_EQ(told, QStringList{QStringLiteral("the disk is full")});
    // Only one warning appears even though lastFailure still reports the reason when stop runs.
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("WARNING: Recording ended early: the disk is full"),
                                        QStringLiteral("INFO: Recording stopped: ") + takePath}));
    RecorderService::instance().setTakeEndedHandler({});
}

TEST_F(RecorderServiceTest, AmplitudeStreamIsTheCapturesAtOneHundredMilliseconds) {
    // Asking for the stream makes exactly one request to the capture, at a 100 ms interval, and
    // hands back that same shared object.
    const auto stream = RecorderService::instance().getAmplitudeStream();
    EXPECT_EQ(stream, fake->stream);
    EXPECT_EQ(fake->streamIntervals, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
}

} // namespace
