// The engine's null output and the capture's fake input joined into a software loopback on a
// clock of their own: the input hears the output a known time after it was handed over, delivers
// it a known time after that, and both report those latencies. A take recorded while a click
// track plays must hold each click on the frame where the track has it.

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <cmath>

#include <qcoro/qcorotask.h>

#include "capture_service/capture_service.h"
#include "capture/fake_input_backend.h"
#include "click_track.h"
#include "engine/engine.h"
#include "clock/frame_timeline.h"
#include "clock/transport_sync.h"
#include "test_support.h"

namespace {

constexpr unsigned kRate = 44100;

struct LoopbackCase {
    const char* name;
    long outputLatency;      // frames from hand-over until heard, as the output reports it
    long inputLatency;       // frames from capture until delivered, as the input reports it
    long inputWarmUp;        // frames after the capture's start before the input captures anything
    std::size_t voiceDelay;  // output frames rendered between the capture's start and the voice's start
    std::size_t outputBlock; // frames per render
    std::size_t inputBlock;  // frames per delivery
};

void PrintTo(const LoopbackCase& c, std::ostream* os) { *os << c.name; }

// Everything on one made-up clock: frame f of the output is handed over at moment(f).
std::int64_t moment(double frames) {
    constexpr std::int64_t kBase = 5'000'000'000'000;
    return kBase + std::llround(frames * 1e9 / kRate);
}

class Loopback {
public:
    explicit Loopback(const LoopbackCase& c) : _case(c) {
        engine::NullBackendOptions options;
        options.sampleRate = kRate;
        options.outputLatency = std::chrono::nanoseconds(std::llround(static_cast<double>(c.outputLatency) * 1e9 / kRate));
        _engine = std::make_unique<engine::Engine>(engine::Engine::makeNullBackend(options));
        _engine->init();
        capture::FakeInputBackend::Device device{"loop", "Loopback", kRate, 2};
        device.latency = std::chrono::nanoseconds(std::llround(static_cast<double>(c.inputLatency) * 1e9 / kRate));
        auto input = std::make_unique<capture::FakeInputBackend>(std::vector<capture::FakeInputBackend::Device>{device});
        _input = input.get();
        capture::RecordingOptions recording;
        recording.ringLength = std::chrono::milliseconds(20000); // the test delivers faster than real time
        _capture = std::make_unique<capture::CaptureService>(std::move(input), recording);
        _dir = makeTempDir();
    }
    ~Loopback() {
        _capture.reset();
        _engine.reset();
        QDir(_dir).removeRecursively();
    }

    engine::Engine& engine() { return *_engine; }
    capture::CaptureService& capture() { return *_capture; }
    QString takePath() const { return _dir + QStringLiteral("/take.wav"); }

    void startCapture() {
        platform::RecordConfig config;
        config.device = platform::InputDevice{QStringLiteral("loop"), QStringLiteral("Loopback")};
        QCoro::waitFor(_capture->start(config, takePath()));
        _captureStart = static_cast<long>(_output.size() / 2);
    }
    std::uint64_t outputFrames() const { return _output.size() / 2; }

    // Renders `frames` more output and delivers whatever input that makes available.
    void run(std::size_t frames) {
        const std::size_t until = outputFrames() + frames;
        std::vector<float> block;
        while (outputFrames() < until) {
            const std::size_t n = std::min(_case.outputBlock, until - outputFrames());
            block.resize(2 * n);
            _engine->renderNull(block.data(), n, moment(static_cast<double>(outputFrames())));
            _output.insert(_output.end(), block.begin(), block.end());
            deliver();
        }
    }

private:
    // Input frame j is captured at moment(captureStart + warmUp + j): it holds the output frame
    // heard then, and it is delivered one input latency later.
    void deliver() {
        if (_captureStart < 0) {
            return;
        }
        const long first = _captureStart + _case.inputWarmUp - _case.outputLatency; // output frame in input frame 0
        std::vector<float> block;
        while (true) {
            const long newestNeeded = first + static_cast<long>(_delivered + _case.inputBlock) - 1;
            if (newestNeeded >= static_cast<long>(outputFrames())) {
                return;
            }
            block.assign(2 * _case.inputBlock, 0.0F);
            for (std::size_t i = 0; i < _case.inputBlock; ++i) {
                const long from = first + static_cast<long>(_delivered + i);
                if (from >= 0) {
                    block[2 * i] = _output[2 * static_cast<std::size_t>(from)];
                    block[2 * i + 1] = _output[2 * static_cast<std::size_t>(from) + 1];
                }
            }
            const double captured = static_cast<double>(_captureStart + _case.inputWarmUp) + static_cast<double>(_delivered);
            ASSERT_TRUE(_input->push(block.data(), _case.inputBlock, moment(captured + static_cast<double>(_case.inputLatency))));
            _delivered += _case.inputBlock;
        }
    }

    LoopbackCase _case;
    std::unique_ptr<engine::Engine> _engine;
    capture::FakeInputBackend* _input = nullptr;
    std::unique_ptr<capture::CaptureService> _capture;
    QString _dir;
    std::vector<float> _output;
    long _captureStart = -1;
    std::size_t _delivered = 0;
};

class SyncLoopback : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(SyncLoopback, RecordedClicksLandOnThePlayedClicks) {
    const LoopbackCase c = GetParam();
    Loopback loop(c);
    const QString trackPath = makeTempDir() + QStringLiteral("/clicks.wav");
    const sync_test::ClickTrack track = sync_test::makeClickTrack(kRate, kRate * 2, 1000, 9001);
    ASSERT_TRUE(sync_test::writeClickTrack(trackPath.toStdString(), track));
    const engine::AudioSource clicks = loop.engine().loadFile(trackPath.toStdString());

    loop.run(kRate / 2); // the output has been playing a while
    const std::uint64_t before = platform::TransportSync::instance().sequence();
    loop.startCapture();
    loop.run(c.voiceDelay);
    const engine::VoiceHandle voice = loop.engine().play(clicks, 1.0, 0.0, true);
    loop.engine().setPause(voice, false);
    const std::optional<platform::PlaybackStart> started = platform::TransportSync::instance().firstStartAfter(before);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->frame, loop.outputFrames()) << "the voice starts on the next frame mixed";
    loop.run(kRate * 2);
    ASSERT_TRUE(QCoro::waitFor(loop.capture().stop()));

    unsigned rate = 0;
    const std::vector<float> left = sync_test::readLeft(loop.takePath().toStdString(), &rate);
    ASSERT_EQ(rate, kRate);
    const std::vector<std::size_t> onsets = sync_test::findOnsets(left, 0.3F, 1000);
    ASSERT_GE(onsets.size(), 5U);
    for (long offset : sync_test::offsets(onsets, track.clicks)) {
        EXPECT_LE(std::abs(offset), 1) << "a click lands " << offset << " frames off";
    }
    const auto& result = *loop.capture().lastResult();
    EXPECT_TRUE(result.againstPlayback);
    // The input frame captured as the start was heard, counted from the input's first frame.
    const long expected = static_cast<long>(started->frame) + c.outputLatency -
                          (static_cast<long>(started->frame - c.voiceDelay) + c.inputWarmUp);
    EXPECT_NEAR(static_cast<double>(result.leadingFrames), static_cast<double>(expected), 1.0);
    QDir(QFileInfo(trackPath).path()).removeRecursively();
}

// A voice that was playing before the take began (a tuner tone, say) is not a playback to line up
// with: the take begins where its input began.
TEST(SyncLoopbackAlone, WithoutAPlaybackStartedAgainstItTheTakeBeginsWithItsInput) {
    const LoopbackCase c{"alone", 1000, 200, 0, 0, 256, 256};
    Loopback loop(c);
    const QString trackPath = makeTempDir() + QStringLiteral("/clicks.wav");
    const sync_test::ClickTrack track = sync_test::makeClickTrack(kRate, kRate * 3, 1000, 9001);
    ASSERT_TRUE(sync_test::writeClickTrack(trackPath.toStdString(), track));
    const engine::VoiceHandle voice = loop.engine().play(loop.engine().loadFile(trackPath.toStdString()), 1.0, 0.0, true);
    loop.engine().setPause(voice, false);
    loop.run(kRate / 5); // the take begins between two clicks
    loop.startCapture();
    const long firstHeard = static_cast<long>(loop.outputFrames()) - c.outputLatency; // output frame in input frame 0
    loop.run(kRate * 2);
    ASSERT_TRUE(QCoro::waitFor(loop.capture().stop()));

    unsigned rate = 0;
    const std::vector<float> left = sync_test::readLeft(loop.takePath().toStdString(), &rate);
    const std::vector<std::size_t> onsets = sync_test::findOnsets(left, 0.3F, 1000);
    ASSERT_GE(onsets.size(), 4U);
    // The first click heard after the take began, and the ones after it, where the input had them.
    const auto firstAfter = std::find_if(track.clicks.begin(), track.clicks.end(),
                                         [&](std::size_t click) { return static_cast<long>(click) > firstHeard; });
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        EXPECT_EQ(static_cast<long>(onsets[i]), static_cast<long>(firstAfter[static_cast<long>(i)]) - firstHeard);
    }
    EXPECT_FALSE(loop.capture().lastResult()->againstPlayback);
    EXPECT_EQ(loop.capture().lastResult()->leadingFrames, 0);
    QDir(QFileInfo(trackPath).path()).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(
    Latencies, SyncLoopback,
    ::testing::Values(LoopbackCase{"small", 1536, 0, 0, 300, 256, 480},
                      // A monitor of the output: its latency counts back.
                      LoopbackCase{"monitor", 2000, -400, 0, 5000, 512, 512},
                      LoopbackCase{"slowStart", 512, 1024, 0, kRate / 2, 441, 128},
                      // The input captures nothing until after the start was heard: silence
                      // stands in before it.
                      LoopbackCase{"lateInput", 256, 64, 600, 100, 256, 256}),
    [](const ::testing::TestParamInfo<LoopbackCase>& info) { return std::string(info.param.name); });

} // namespace
