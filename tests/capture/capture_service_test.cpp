/*
 * Tests CaptureService over a FakeInputBackend whose frames are pushed by hand or made by a
 * generator. The cases cover conversion to 44.1 kHz stereo 16-bit WAV, ring overrun while the disk
 * is held, stop waiting for the disk, and a take ending on its own through a lost device or a full
 * disk. They also cover start failures, device choice and listing, and level readings. Rig owns
 * the service and keeps a raw pointer to the fake it handed over. Coroutine calls are driven to
 * completion with QCoro::waitFor, and start goes through failureOf so that a thrown error becomes
 * a value.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>
#include <sys/resource.h>

#include <qcoro/qcorotask.h>

#include "capture_service/capture_service.h"
#include "capture/fake_input_backend.h"
#include "capture/level_meter.h"
#include "take_file.h"
#include "test_support.h"

namespace {

using capture::CaptureService;
using capture::FakeInputBackend;

// Outcome of a start: whether it threw, and the exception's text if it did.
struct Failure {
    bool failed = false;
    std::string what;
};

// QCoro::waitFor never returns when the task throws, so the throw is caught inside a task.
QCoro::Task<Failure> failureOf(QCoro::Task<void> task) {
    try {
        // Awaiting the task rethrows its exception here, where it can be caught.
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return Failure{true, e.what()};
    }
    co_return Failure{};
}

platform::RecordConfig configFor(const std::string& deviceId) {
    platform::RecordConfig config;
    // Only the id differs between calls; the label is always "label".
    config.device = platform::InputDevice{QString::fromStdString(deviceId), QStringLiteral("label")};
    return config;
}

// One capture over a fake input, recording into a fresh folder.
struct Rig {
    // The backend moves into the service, while fake keeps a raw pointer to it that stays valid as
    // long as service lives.
    explicit Rig(std::vector<FakeInputBackend::Device> devices = {}, capture::RecordingOptions options = {}) {
        auto backend = std::make_unique<FakeInputBackend>(std::move(devices));
        fake = backend.get();
        service = std::make_unique<CaptureService>(std::move(backend), options);
        dir = makeTempDir();
        path = dir + QStringLiteral("/take.wav");
    }
    ~Rig() {
        // The service is destroyed before the folder is removed, so any running take ends first.
        service.reset();
        QDir(dir).removeRecursively();
    }
    Failure start(const std::string& deviceId = "fake-input") {
        return QCoro::waitFor(failureOf(service->start(configFor(deviceId), path)));
    }
    std::optional<QString> stop() { return QCoro::waitFor(service->stop()); }
    // Pushes in blocks of `block` frames, as a driver would.
    void push(const std::vector<float>& interleaved, unsigned channels, std::size_t block = 480) {
        // Frames are counted as interleaved size divided by channels. The last block may be short:
        // 9000 frames in blocks of 333 give 27 full blocks and one of 9.
        const std::size_t frames = interleaved.size() / channels;
        for (std::size_t at = 0; at < frames; at += block) {
            // The assertion fails if the fake refuses a block.
            ASSERT_TRUE(fake->push(&interleaved[at * channels], std::min(block, frames - at)));
        }
    }

    FakeInputBackend* fake = nullptr;
    std::unique_ptr<CaptureService> service;
    QString dir;
    QString path;
};

// ---- rates and channels -------------------------------------------------------------------

struct FormatCase {
    const char* name;
    unsigned rate;
    unsigned channels;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class DeviceFormats : public ::testing::TestWithParam<FormatCase> {};

// Channel 0 carries 1 kHz at 0.5, channel 1 500 Hz at 0.25, further channels a loud 3 kHz
// that must not reach the take.
TEST_P(DeviceFormats, BecomeStereoAt44100) {
    const FormatCase c = GetParam();
    Rig rig({{"in", "In", c.rate, c.channels}});
    // One second of input at the device's own rate, for example 48000 × 2 floats for Stereo48000.
    std::vector<float> input(c.rate * c.channels);
    for (std::uint64_t n = 0; n < c.rate; ++n) {
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            // Channels 2 and above carry 3 kHz at 0.9. The peak and frequency checks on the two
            // kept channels would fail if that signal leaked into them.
            const double hz = ch == 0 ? 1000.0 : ch == 1 ? 500.0 : 3000.0;
            const double amp = ch == 0 ? 0.5 : ch == 1 ? 0.25 : 0.9;
            input[n * c.channels + ch] = sineAt(n, hz, amp, c.rate);
        }
    }
    ASSERT_FALSE(rig.start("in").failed);
    rig.push(input, c.channels);
    ASSERT_EQ(rig.stop(), rig.path);

    const TakeFile take = readTake(rig.path);
    ASSERT_TRUE(take.opened);
    EXPECT_EQ(take.info.samplerate, 44100);
    EXPECT_EQ(take.info.channels, 2);
    EXPECT_EQ(take.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // One second at any device rate must become about 44100 frames, give or take 2.
    EXPECT_NEAR(static_cast<double>(take.frames()), 44100.0, 2.0);

    // Away from the edges, where the rate converter settles.
    const std::int64_t from = 2205;
    // 2205 frames, 50 ms at 44100, are skipped at each end.
    const std::int64_t to = take.frames() - 2205;
    // A mono device is copied into both channels, so both carry 1 kHz at 0.5 and must match sample
    // for sample.
    const bool mono = c.channels == 1;
    EXPECT_NEAR(frequencyOf(take, 0, from, to), 1000.0, 1.0);
    EXPECT_NEAR(frequencyOf(take, 1, from, to), mono ? 1000.0 : 500.0, 1.0);
    EXPECT_NEAR(peakOf(take, 0, from, to), 0.5, 0.01);
    EXPECT_NEAR(peakOf(take, 1, from, to), mono ? 0.5 : 0.25, 0.01);
    if (mono) {
        for (std::int64_t i = 0; i < take.frames(); ++i) {
            ASSERT_EQ(take.at(i, 0), take.at(i, 1)) << "frame " << i;
        }
    }
}

// The lambda gives each case its readable name in test output.
INSTANTIATE_TEST_SUITE_P(Inputs, DeviceFormats,
                         ::testing::Values(FormatCase{"Stereo44100", 44100, 2}, FormatCase{"Stereo48000", 48000, 2},
                                           FormatCase{"Mono44100", 44100, 1}, FormatCase{"Mono8000", 8000, 1},
                                           FormatCase{"Mono22050", 22050, 1}, FormatCase{"Stereo37800", 37800, 2},
                                           FormatCase{"FourChannels96000", 96000, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureSamples, StereoAt44100IsWrittenSampleForSample) {
    Rig rig;
    std::vector<float> input(2 * 9000);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The values are a sawtooth from −1000/1024 to 1000/1024. Each written sample must match
        // its input within one 16-bit step.
        input[i] = static_cast<float>(static_cast<int>(i % 2001) - 1000) / 1024.0f;
    }
    ASSERT_FALSE(rig.start().failed);
    // Blocks of 333 frames do not divide 9000, so the last push is a short block.
    rig.push(input, 2, 333);
    rig.stop();
    const TakeFile take = readTake(rig.path);
    // At 44100 Hz stereo there is no conversion, so the sample count must be exact.
    ASSERT_EQ(take.samples.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_NEAR(take.samples[i], input[i], 1.0 / 32768.0) << "sample " << i;
    }
}

// ---- slow disk ----------------------------------------------------------------------------

// A recognisable frame: never zero, different from its neighbours.
float markAt(std::size_t frame) { return 0.1f + 0.8f * static_cast<float>(frame % 997) / 997.0f; }

TEST(CaptureSlowDisk, RingOverrunBecomesSilenceInPlace) {
    capture::RecordingOptions options;
    options.ringLength = std::chrono::milliseconds(100);
    Rig rig({}, options);
    ASSERT_FALSE(rig.start().failed);
    // The ring rounds 100 ms up to a capacity above 4410 frames.
    const std::size_t capacity = rig.service->ringCapacityFrames();
    ASSERT_GT(capacity, 4410u);

    std::vector<float> input;
    auto append = [&](std::size_t frames) {
        std::vector<float> block;
        for (std::size_t i = 0; i < frames; ++i) {
            // n is the index of the next frame. The left channel gets markAt(n) and the right its
            // negative, so every frame is both non-zero and unique to its position.
            const std::size_t n = input.size() / 2;
            input.push_back(markAt(n));
            input.push_back(-markAt(n));
            block.push_back(input[input.size() - 2]);
            block.push_back(input.back());
        }
        return block;
    };
    // With the disk held, nothing is drained. Of the three rings' worth pushed, the first fills
    // the ring and the other two cannot be stored.
    rig.service->holdDisk(true);
    rig.push(append(capacity * 3), 2, 500);
    rig.service->holdDisk(false);
    // The disk catches up before each block. The lost stretch (two rings' worth) is made up
    // for first: the first two blocks find the ring full of that silence and are lost too.
    for (int i = 0; i < 12; ++i) {
        // Each block is pushed only after the ring has drained.
        ASSERT_TRUE(spinUntil([&] { return rig.service->bufferedFrames() == 0; }));
        rig.push(append(500), 2, 500);
    }
    rig.stop();

    const auto& result = *rig.service->lastResult();
    const std::size_t frames = input.size() / 2;
    EXPECT_EQ(result.framesWritten, frames);
    EXPECT_FALSE(result.failure);
    // With capacity C, 3C + 6000 frames go in. The 2C frames lost while held, plus the two
    // 500-frame blocks that met a full ring, make 2C + 1000 silent frames.
    EXPECT_EQ(result.silencedFrames, 2 * capacity + 2 * 500);

    const TakeFile take = readTake(rig.path);
    ASSERT_EQ(static_cast<std::size_t>(take.frames()), frames);
    std::size_t silent = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float l = take.at(static_cast<std::int64_t>(i), 0);
        const float r = take.at(static_cast<std::int64_t>(i), 1);
        if (l == 0.0f && r == 0.0f) {
            ++silent;
            // The first C frames entered the ring before it filled, so none of them can be silent.
            ASSERT_GE(i, capacity) << "the first ring's worth is never lost";
            continue;
        }
        // Every kept frame sits where it was recorded.
        ASSERT_NEAR(l, input[2 * i], 1e-4) << "frame " << i;
        ASSERT_NEAR(r, input[2 * i + 1], 1e-4) << "frame " << i;
    }
    // markAt is never zero, so every all-zero frame is inserted silence, and their count must
    // equal silencedFrames.
    EXPECT_EQ(silent, result.silencedFrames);
    // Once the disk caught up, input arrives whole again: the last ten blocks are all there.
    EXPECT_NEAR(peakOf(take, 0, static_cast<std::int64_t>(frames - 5000), static_cast<std::int64_t>(frames)), 0.9, 0.01);
    for (std::size_t i = frames - 5000; i < frames; ++i) {
        ASSERT_NE(take.at(static_cast<std::int64_t>(i), 0), 0.0f) << "frame " << i;
    }
}

TEST(CaptureSlowDisk, StopWaitsForTheDiskAndKeepsEverything) {
    Rig rig;
    ASSERT_FALSE(rig.start().failed);
    // 66150 frames is 1.5 s at 44100 Hz.
    std::vector<float> input(2 * 66150);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = markAt(i / 2) * (i % 2 ? -1.0f : 1.0f);
    }
    rig.service->holdDisk(true);
    // The whole input is pushed while the disk is held, so all of it is waiting in the ring when
    // stop is called.
    rig.push(input, 2);

    bool stopped = false;
    std::optional<QString> path;
    // The continuation records when stop completes, without blocking this thread.
    auto stopping = rig.service->stop().then([&](std::optional<QString> p) {
        path = p;
        stopped = true;
    });
    spinFor(150);
    // After 150 ms stop must still be pending, because the held disk has not written anything.
    EXPECT_FALSE(stopped) << "stop returned while the disk still had a second and a half to write";
    rig.service->holdDisk(false);
    // Once the disk is released, stop must complete.
    ASSERT_TRUE(spinUntil([&] { return stopped; }));
    EXPECT_EQ(path, rig.path);

    const TakeFile take = readTake(rig.path);
    ASSERT_EQ(take.samples.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_NEAR(take.samples[i], input[i], 1e-4) << "sample " << i;
    }
    EXPECT_EQ(rig.service->lastResult()->silencedFrames, 0u);
}

// ---- the take ends on its own -------------------------------------------------------------

TEST(CaptureFailures, LostInputEndsTheTakeAndStopsTheStream) {
    Rig rig;
    // The generator fills frames on the fake's own timing with a 441 Hz sine indexed by stream
    // position.
    rig.fake->setGenerator([](float* out, std::size_t frames, unsigned channels, std::uint64_t position) {
        for (std::size_t f = 0; f < frames; ++f) {
            for (unsigned ch = 0; ch < channels; ++ch) {
                out[f * channels + ch] = sineAt(position + f, 441.0, 0.5, 44100.0);
            }
        }
    });
    ASSERT_FALSE(rig.start().failed);
    spinFor(300);
    rig.fake->loseDevice("device unplugged");
    // A non-zero abortCount means the service stopped the stream after the loss.
    ASSERT_TRUE(spinUntil([&] { return rig.fake->abortCount() > 0; }, 3000)) << "the stream was never stopped";
    // The driver's error loop has ended: nothing spins any more.
    EXPECT_FALSE(rig.fake->isRunning());
    // The loss-report count must stay unchanged for 50 ms, showing that the error loop has ended.
    const auto reports = rig.fake->lossReports();
    spinFor(50);
    EXPECT_EQ(rig.fake->lossReports(), reports);

    EXPECT_EQ(rig.stop(), rig.path);
    EXPECT_EQ(rig.service->lastFailure(), QStringLiteral("The input device is gone: device unplugged"));
    const TakeFile take = readTake(rig.path);
    ASSERT_TRUE(take.opened);
    // About 300 ms was recorded, so more than 4410 frames (100 ms) must be kept.
    ASSERT_GT(take.frames(), 4410);
    for (std::int64_t i = 0; i < take.frames(); ++i) {
        // Each kept frame must equal the sine at its own position, so nothing was dropped or
        // inserted before the loss.
        ASSERT_NEAR(take.at(i, 0), sineAt(static_cast<std::uint64_t>(i), 441.0, 0.5, 44100.0), 1e-4) << "frame " << i;
    }

    // The next take starts afresh.
    ASSERT_FALSE(rig.start().failed);
    rig.stop();
    // A take that succeeds clears the previous take's failure.
    EXPECT_EQ(rig.service->lastFailure(), std::nullopt);
}

struct FullCase {
    const char* name;
    bool fileSizeLimit; // else the take's own size limit
    const char* failure;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullDisk, KeepsWhatWasWrittenAndSaysWhy) {
    const FullCase c = GetParam();
    // 16000 frames fit. The 44-byte header plus 4 bytes per 16-bit stereo frame makes 64044 bytes.
    constexpr std::size_t fitFrames = 16000;
    capture::RecordingOptions options;
    if (!c.fileSizeLimit) {
        // In this case the same limit is set as the take's own maximum size instead of a
        // file-system limit.
        options.maxTakeBytes = 44 + 4 * fitFrames;
    }
    Rig rig({}, options);
    std::vector<float> input(2 * 44100);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = sineAt(i / 2, 441.0, 0.5, 44100.0);
    }
    ASSERT_FALSE(rig.start().failed);

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ is ignored so that writing past RLIMIT_FSIZE makes the write fail instead of ending
    // the process.
    auto* savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.fileSizeLimit) {
        // The file system refuses to grow the file past this, as a full disk does.
        rlimit small = saved;
        small.rlim_cur = 44 + 4 * fitFrames;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    // The disk thread may hit the limit and stop the input before the last block is pushed: the
    // input then refuses the rest, as a stopped driver would.
    for (std::size_t at = 0; at < input.size() / 2; at += 441) {
        // Blocks of 441 frames (10 ms) are pushed until the fake refuses one.
        if (!rig.fake->push(&input[2 * at], std::min<std::size_t>(441, input.size() / 2 - at))) {
            break;
        }
    }
    // The limit and signal handler are restored before the assertion, so they are put back even
    // when it fails.
    const bool ended = spinUntil([&] { return rig.fake->abortCount() > 0; }, 5000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    ASSERT_TRUE(ended) << "the input was not stopped";

    EXPECT_EQ(rig.stop(), rig.path);
    ASSERT_TRUE(rig.service->lastFailure());
    EXPECT_TRUE(rig.service->lastFailure()->startsWith(QString::fromLatin1(c.failure)))
        << rig.service->lastFailure()->toStdString();
    const TakeFile take = readTake(rig.path);
    ASSERT_TRUE(take.opened);
    EXPECT_EQ(take.info.channels, 2);
    // Up to 4096 frames short of the limit may be missing, but never more frames than fit.
    EXPECT_GE(take.frames(), static_cast<std::int64_t>(fitFrames) - 4096);
    EXPECT_LE(take.frames(), static_cast<std::int64_t>(fitFrames));
    for (std::int64_t i = 0; i < take.frames(); ++i) {
        // Channel 1 is compared with the input to show the kept frames are in place.
        ASSERT_NEAR(take.at(i, 1), input[static_cast<std::size_t>(2 * i + 1)], 1e-4) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDisk,
                         ::testing::Values(FullCase{"FileSystemRefuses", true, "Cannot write the take"},
                                           FullCase{"WavSizeLimit", false,
                                                    "The take reached the largest size a WAV file can hold"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A take's own end is told once, on the thread that started it, before stop; a take that stop
// ended is not told of.
TEST(CaptureFailures, ATakeThatEndsOnItsOwnIsToldOnceOnTheStartingThread) {
    // The handler records each reason, and whether every call came on the thread that started the
    // take.
    Rig rig;
    QStringList told;
    bool onStartingThread = true;
    QThread* const starter = QThread::currentThread();
    rig.service->setTakeEndedHandler([&](const QString& reason) {
        told << reason;
        onStartingThread = onStartingThread && QThread::currentThread() == starter;
    });
    ASSERT_FALSE(rig.start().failed);
    std::vector<float> input(2 * 4410, 0.25F);
    rig.push(input, 2);
    rig.fake->loseDevice("device unplugged");
    ASSERT_TRUE(spinUntil([&] { return !told.isEmpty(); }, 3000)) << "the end was never told";
    // The extra 50 ms gives a second, unwanted call time to arrive.
    spinFor(50);
    EXPECT_EQ(told, QStringList{QStringLiteral("The input device is gone: device unplugged")});
    EXPECT_TRUE(onStartingThread);
    EXPECT_EQ(rig.stop(), rig.path);
    // All 4410 frames pushed before the loss are kept.
    EXPECT_EQ(readTake(rig.path).frames(), 4410);

    // Stopped by the user: no word, even when the tail fails.
    told.clear();
    ASSERT_FALSE(rig.start().failed);
    rig.push(input, 2);
    // After a user stop, nothing may be told even 50 ms later.
    EXPECT_EQ(rig.stop(), rig.path);
    spinFor(50);
    EXPECT_TRUE(told.isEmpty());
}

// The user's stop and a full disk race: whichever comes first, the file holds whole frames and
// its header counts exactly them.
TEST(CaptureFailures, AStopRacingAFullDiskLeavesAValidFile) {
    // 2205 frames is 50 ms at 44100 Hz.
    constexpr std::size_t fitFrames = 2205;
    Rig rig;
    rig.fake->setGenerator([](float* out, std::size_t frames, unsigned channels, std::uint64_t position) {
        for (std::size_t f = 0; f < frames; ++f) {
            for (unsigned ch = 0; ch < channels; ++ch) {
                out[f * channels + ch] = sineAt(position + f, 441.0, 0.5, 44100.0);
            }
        }
    }, 64);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto* savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Two bytes past a frame: the disk fills in the middle of one.
    rlimit small = saved;
    // 44 + 8820 + 2 = 8866 bytes: room for 2205 frames plus half of one more.
    small.rlim_cur = 44 + 4 * fitFrames + 2;
    int endedByDisk = 0;
    // Across 24 rounds, stops come at 30, 32, … 76 ms, on both sides of the moment the disk fills.
    for (int round = 0; round < 24; ++round) {
        ASSERT_FALSE(rig.start().failed);
        // The limit applies only after the take has started and is lifted right after stop.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The disk fills at about 50 ms; the stop comes from 30 to 76 ms.
        spinFor(30 + 2 * round);
        const std::optional<QString> path = rig.stop();
        setrlimit(RLIMIT_FSIZE, &saved);
        endedByDisk += rig.service->lastFailure() ? 1 : 0;
        ASSERT_EQ(path, rig.path);
        QFile raw(rig.path);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        ASSERT_GE(bytes.size(), 44);
        // Reads a little-endian 32-bit field straight from the header bytes.
        const auto le32 = [&](int at) {
            return static_cast<quint32>(static_cast<unsigned char>(bytes[at])) |
                   static_cast<quint32>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                   static_cast<quint32>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
                   static_cast<quint32>(static_cast<unsigned char>(bytes[at + 3])) << 24;
        };
        // The RIFF size at offset 4 is the file size minus 8 and the data size at offset 40 is the
        // file size minus 44. A multiple of 4 data bytes means no half frame remains.
        EXPECT_EQ(le32(4), static_cast<quint32>(bytes.size() - 8)) << "round " << round;
        EXPECT_EQ(le32(40), static_cast<quint32>(bytes.size() - 44)) << "round " << round;
        EXPECT_EQ((bytes.size() - 44) % 4, 0) << "round " << round;
        const TakeFile take = readTake(rig.path);
        ASSERT_TRUE(take.opened);
        EXPECT_LE(take.frames(), static_cast<std::int64_t>(fitFrames));
        for (std::int64_t i = 0; i < take.frames(); ++i) {
            ASSERT_NEAR(take.at(i, 0), sineAt(static_cast<std::uint64_t>(i), 441.0, 0.5, 44100.0), 1e-4)
                << "round " << round << " frame " << i;
        }
    }
    std::signal(SIGXFSZ, savedHandler);
    // Both orders happened.
    EXPECT_GT(endedByDisk, 0);
    // At least one round must end by the disk and at least one by the stop.
    EXPECT_LT(endedByDisk, 24);
}

// ---- starting and stopping ----------------------------------------------------------------

TEST(CaptureStart, FailuresLeaveNoFileAndTheServiceUsable) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::string device;
        const char* message;
    };
    // Each case prepares the rig, names the device to start, and gives text the error must
    // contain.
    const std::vector<Case> cases = {
        {"unknown device", [](Rig&) {}, "nowhere", "No input device nowhere"},
        {"input refuses", [](Rig& r) { r.fake->setOpenError("device busy"); }, "fake-input", "device busy"},
        {"input does not start", [](Rig& r) { r.fake->setStartError("stream stalled"); }, "fake-input",
         "stream stalled"},
        {"folder missing", [](Rig& r) { r.path = r.dir + QStringLiteral("/gone/take.wav"); }, "fake-input",
         "Cannot create the take file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(rig);
        const Failure f = rig.start(c.device);
        ASSERT_TRUE(f.failed);
        EXPECT_NE(f.what.find(c.message), std::string::npos) << f.what;
        // A failed start leaves no file and no running input, and stop then returns nullopt.
        EXPECT_FALSE(QFile::exists(rig.path));
        EXPECT_FALSE(rig.fake->isRunning());
        EXPECT_EQ(rig.stop(), std::nullopt);

        // The errors are cleared and a new path is set, then a start must succeed on the same
        // service.
        rig.fake->setOpenError(std::nullopt);
        rig.fake->setStartError(std::nullopt);
        rig.path = rig.dir + QStringLiteral("/again.wav");
        ASSERT_FALSE(rig.start().failed);
        EXPECT_EQ(rig.stop(), rig.path);
    }
}

TEST(CaptureStart, SecondStartIsRefusedAndTheFirstGoesOn) {
    Rig rig;
    ASSERT_FALSE(rig.start().failed);
    const QString first = rig.path;
    rig.path = rig.dir + QStringLiteral("/second.wav");
    const Failure f = rig.start();
    ASSERT_TRUE(f.failed);
    // The refused second start must not create its file, and the first take keeps its path.
    EXPECT_EQ(f.what, "A recording is already running");
    EXPECT_FALSE(QFile::exists(rig.path));
    EXPECT_EQ(rig.stop(), first);
    // A second stop, with no take running, returns nullopt.
    EXPECT_EQ(rig.stop(), std::nullopt);
}

TEST(CaptureStart, OpensTheChosenDeviceOrTheDefault) {
    Rig rig({{"a", "A", 44100, 2}, {"b", "B", 48000, 1}});
    ASSERT_FALSE(rig.start("b").failed);
    EXPECT_EQ(rig.fake->openedDeviceId(), "b");
    rig.stop();
    platform::RecordConfig config;
    // An empty config opens the first listed device, "a".
    ASSERT_FALSE(QCoro::waitFor(failureOf(rig.service->start(config, rig.path))).failed);
    EXPECT_EQ(rig.fake->openedDeviceId(), "a");
    rig.stop();
}

TEST(CaptureDevices, ListingAndPermissionComeFromTheInput) {
    Rig rig({{"usb-1", "USB Mic", 48000, 1}, {"builtin", "Built-in", 44100, 2}});
    const auto devices = QCoro::waitFor(rig.service->listInputDevices());
    // Listing exposes only id and label, not rate or channel count.
    EXPECT_EQ(devices, (QList<platform::InputDevice>{{QStringLiteral("usb-1"), QStringLiteral("USB Mic")},
                                                     {QStringLiteral("builtin"), QStringLiteral("Built-in")}}));
    EXPECT_TRUE(QCoro::waitFor(rig.service->hasPermission()));
    rig.fake->setPermission(false);
    EXPECT_FALSE(QCoro::waitFor(rig.service->hasPermission()));

    // With a listing error set, listInputDevices must throw CaptureError, which the coroutine
    // below catches.
    rig.fake->setListError("server gone");
    struct Listed {
        bool failed = false;
    };
    auto attempt = [&]() -> QCoro::Task<Listed> {
        try {
            co_await rig.service->listInputDevices();
        } catch (const capture::CaptureError&) {
            co_return Listed{true};
        }
        co_return Listed{};
    };
    EXPECT_TRUE(QCoro::waitFor(attempt()).failed);
}

// ---- levels -------------------------------------------------------------------------------

TEST(CaptureLevels, DbfsOfPeaks) {
    // The expected values are 20·log10(peak), so 2.0 gives +6.02. Zero, a peak of 1e-9 (which
    // would be −180) and negative peaks all give −160.
    const std::vector<std::pair<double, double>> table = {
        {1.0, 0.0}, {0.5, -6.020599913279624}, {0.1, -20.0}, {2.0, 6.020599913279624},
        {0.0, -160.0}, {1e-9, -160.0}, {-1.0, -160.0}};
    for (const auto& [peak, dbfs] : table) {
        EXPECT_DOUBLE_EQ(capture::peakToDbfs(peak), dbfs) << peak;
    }
}

TEST(CaptureLevels, PeakOfEachIntervalAndOfTheWholeTake) {
    Rig rig;
    // Two independent streams, both read every 20 ms.
    auto first = rig.service->onAmplitudeChanged(std::chrono::milliseconds(20));
    auto second = rig.service->onAmplitudeChanged(std::chrono::milliseconds(20));
    std::vector<platform::Amplitude> a;
    std::vector<platform::Amplitude> b;
    QObject::connect(first.get(), &platform::AmplitudeStream::amplitude, [&](platform::Amplitude s) { a.push_back(s); });
    QObject::connect(second.get(), &platform::AmplitudeStream::amplitude, [&](platform::Amplitude s) { b.push_back(s); });

    spinFor(60);
    // No readings may arrive before a take starts.
    EXPECT_TRUE(a.empty()) << "levels before the recording";
    ASSERT_FALSE(rig.start().failed);

    // Waits for a reading that covers what was just pushed.
    auto readingAfter = [&](std::vector<float> block) {
        const std::size_t before = a.size();
        rig.push(block, 2);
        EXPECT_TRUE(spinUntil([&] { return a.size() > before; }));
        return a.back();
    };
    std::vector<float> half(2 * 441, 0.0f);
    // Index 301 is odd, so it is the right channel of frame 150.
    half[301] = -0.5f; // a single negative peak on the right
    const auto r1 = readingAfter(half);
    EXPECT_NEAR(r1.current, -6.0206, 1e-3);
    EXPECT_NEAR(r1.max, -6.0206, 1e-3);

    const auto r2 = readingAfter(std::vector<float>(2 * 441, 0.0f));
    // A silent block reads −160 now, while max keeps −6.02 from the earlier peak.
    EXPECT_EQ(r2.current, -160.0);
    EXPECT_NEAR(r2.max, -6.0206, 1e-3);

    const auto r3 = readingAfter(std::vector<float>(2 * 441, 0.1f));
    // A block of 0.1 reads −20 dBFS.
    EXPECT_NEAR(r3.current, -20.0, 1e-3);
    EXPECT_NEAR(r3.max, -6.0206, 1e-3);

    // The other listener saw the same peaks: readings are not taken away from each other.
    ASSERT_TRUE(spinUntil([&] { return !b.empty() && b.back().current > -30.0; }));
    EXPECT_NEAR(b.back().max, -6.0206, 1e-3);

    rig.stop();
    const std::size_t afterStop = a.size();
    spinFor(100);
    // No readings may arrive after stop.
    EXPECT_EQ(a.size(), afterStop) << "levels after the recording";

    // A new take starts a new maximum.
    ASSERT_FALSE(rig.start().failed);
    const auto r4 = readingAfter(std::vector<float>(2 * 441, 0.1f));
    // A max of −20 rather than −6.02 shows the maximum was reset for the new take.
    EXPECT_NEAR(r4.max, -20.0, 1e-3);
    rig.stop();

    // Dropping the stream ends the subscription.
    QPointer<QObject> gone = first.get();
    first.reset();
    // Dropping the handle destroys the stream object, which the QPointer confirms.
    EXPECT_TRUE(gone.isNull());
}

} // namespace
