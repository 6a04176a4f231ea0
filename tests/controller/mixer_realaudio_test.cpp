// The controller on real parts: the engine over its null backend (its output pumped into the
// PulseAudio null sink in real time), the real metronome, and the real capture recording the
// sink's monitor. A take recorded while track 1 plays must hold track 1's sound.

#include <algorithm>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <qcoro/qcorotask.h>

#include "capture_service/capture_plugin.h"
#include "controller_fakes.h"
#include "engine/engine.h"
#include "features/audio/audio_service.h"
#include "features/audio/metronome_service.h"
#include "features/audio/recorder_service.h"
#include "base/plugin_registrant.h"
#include "real_audio.h"
#include "test_support.h"
#include "tone_support.h"

namespace {

// One rate serves the tone file, the null backend, the pacat stream and the expected take: the
// test asserts the take comes back at this rate, so all four must agree.
constexpr int kRate = 44100;
constexpr double kToneHz = 660.0;
constexpr double kToneAmplitude = 0.5;

// The tone becomes track 1's file; a false return fails the ASSERT at the call site.
bool writeTone(const QString& path, double seconds) {
    return tone::write(path, seconds, kRate, kToneHz, kToneAmplitude);
}

// Left channel of a WAV file.
std::vector<double> readLeft(const QString& path, int* rate) {
    // The SF_INFO is zeroed before the open. If the open fails, an empty vector is returned and
    // *rate is left untouched, so the caller's rate stays 0 and its ASSERT_EQ fails.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_READ, &info);
    if (f == nullptr) {
        return {};
    }
    // The samples come interleaved, frames × channels of them. For stereo, frame n's left sample
    // sits at index 2n, which the loop below picks out.
    std::vector<double> all(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_double(f, all.data(), info.frames);
    sf_close(f);
    *rate = info.samplerate;
    std::vector<double> left(static_cast<std::size_t>(info.frames));
    for (std::size_t n = 0; n < left.size(); ++n) {
        left[n] = all[n * static_cast<std::size_t>(info.channels)];
    }
    return left;
}

// Renders the null engine in real time into the PulseAudio null sink.
class SinkPump {
public:
    // pacat is fed raw interleaved float32 stereo at kRate. The clock starts here and the timer
    // fires every 5 ms, so the audio written follows wall-clock time from construction.
    explicit SinkPump(engine::Engine& engine) : _engine(engine) {
        _player.start(QStringLiteral("pacat"),
                      {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                       QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=2"),
                       QStringLiteral("--latency-msec=60")});
        // Waits up to 5 s. The test stops at once if pacat did not start.
        _started = _player.waitForStarted(5000);
        _clock.start();
        QObject::connect(&_timer, &QTimer::timeout, [this] { pump(); });
        _timer.start(5);
    }
    // The timer is stopped first so that no pump writes into a closed channel; then pacat is
    // killed and reaped.
    ~SinkPump() {
        _timer.stop();
        _player.closeWriteChannel();
        _player.kill();
        _player.waitForFinished(5000);
    }
    bool started() const { return _started; }

private:
    void pump() {
        // Frames owed since construction are elapsed ns converted to µs, times the rate, divided
        // by a million. After 5 ms that is 5000 × 44100 / 1e6 = 220 (220.5 truncated). Dividing
        // down to µs first keeps the product far from the 64-bit limit.
        const auto due = static_cast<std::uint64_t>(_clock.nsecsElapsed() / 1000 * kRate / 1'000'000);
        // A tick that arrives before a whole new frame is due writes nothing.
        if (due <= _frames) {
            return;
        }
        // Only the difference is rendered. Timer jitter therefore changes block sizes but not the
        // running total, which stays equal to due.
        const std::size_t n = due - _frames;
        // Two floats per frame for the stereo stream, zeroed before renderNull fills them.
        std::vector<float> block(n * 2);
        _engine.renderNull(block.data(), n);
        _player.write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(block.size() * sizeof(float)));
        _frames = due;
    }

    engine::Engine& _engine;
    QProcess _player;
    QTimer _timer;
    QElapsedTimer _clock;
    std::uint64_t _frames = 0;
    bool _started = false;
};

TEST(ControllerRealAudio, TakeRecordedWhileTrackOnePlaysHoldsItsSound) {
    MORLAVEN_REQUIRE_AUDIO_SERVER();
    const QString dir = makeTempDir();
    const QString tonePath = dir + QStringLiteral("/tone.wav");
    ASSERT_TRUE(writeTone(tonePath, 6.0));

    // The factory must be set before init so that the engine is built on the null backend at
    // kRate, with 256 as its second argument. SinkPump then carries its output to the sink.
    AudioService::setBackendFactory([] { return engine::Engine::makeNullBackend(kRate, 256); });
    QCoro::waitFor(AudioService::instance().init());
    engine::Engine* engine = AudioService::instance().engine();
    ASSERT_TRUE(engine != nullptr && engine->isInitialized());
    QCoro::waitFor(MetronomeService::instance().init());
    ASSERT_TRUE(MetronomeService::instance().banksLoaded());
    // dirs is kept so the take's folder can be checked later.
    const auto dirs = real_audio::useRealCapture(dir, tonePath, QStringLiteral("tone.wav"));

    {
        // The pump and the mixer live in this block, so both are gone before the teardown below
        // resets the services they use.
        SinkPump pump(*engine);
        ASSERT_TRUE(pump.started()) << "pacat did not start";
        MixerNotifier mixer;

        auto load = mixer.loadTrackFile(0);
        ASSERT_TRUE(spinUntil([&] { return load.isReady(); }));
        ASSERT_TRUE(mixer.state().tracks[0].source) << "track 1 did not load";

        ASSERT_NO_FATAL_FAILURE(real_audio::recordFromSinkMonitor(mixer));
        mixer.toggleRecArm(1);
        mixer.setMetronomeMode(MetronomeMode::audio);
        // At 240 BPM a beat lasts 250 ms, so two count-in beats take 500 ms, well inside the 5000
        // ms wait below.
        mixer.setBpm(240);
        mixer.setCountInBeats(2);

        auto start = mixer.toggleRecord();
        EXPECT_TRUE(mixer.state().isCountInActive);
        EXPECT_TRUE(MetronomeService::instance().isPlaying());
        ASSERT_TRUE(spinUntil([&] { return start.isReady(); }, 5000));
        ASSERT_TRUE(mixer.state().isRecording) << "the capture did not start";
        EXPECT_TRUE(mixer.state().tracks[0].handle);
        EXPECT_TRUE(MetronomeService::instance().isPlaying()) << "runs on from the count-in";

        // Meters measure: track 1 plays its tone, the armed track hears it through the loopback.
        double loudestTrack = 0.0;
        double loudestInput = 0.0;
        double loudestMaster = 0.0;
        // Connected only once recording runs, so the maxima come from the 2 s spin and not from
        // the count-in.
        QObject::connect(&mixer, &MixerNotifier::stateChanged, [&](const MixerState& s) {
            loudestTrack = std::max(loudestTrack, s.trackAmplitude(0));
            loudestInput = std::max(loudestInput, s.trackAmplitude(1));
            loudestMaster = std::max(loudestMaster, s.masterAmplitude);
        });
        spinFor(2000);
        EXPECT_NEAR(loudestTrack, kToneAmplitude, 0.02);
        // This bound is looser than the track meter's because the input comes back through the
        // loopback.
        EXPECT_GT(loudestInput, 0.3);
        EXPECT_GE(loudestMaster, kToneAmplitude - 0.02);
        // Ids 2 to 7 hold no audio, so their meters must read exactly 0.
        for (int id = 2; id < 8; ++id) {
            EXPECT_EQ(mixer.state().trackAmplitude(id), 0.0);
        }

        auto stop = mixer.toggleRecord();
        ASSERT_TRUE(spinUntil([&] { return stop.isReady(); }, 5000));
        const Track& take = mixer.state().tracks[1];
        ASSERT_TRUE(take.audioFilePath);
        EXPECT_TRUE(take.audioFilePath->startsWith(dirs->support + QStringLiteral("/rec_")));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Rec: [0-9]{1,2}:[0-9]{1,2}$")).match(take.name).hasMatch())
            << take.name.toStdString();
        EXPECT_TRUE(take.source) << "the take did not load";
        EXPECT_FALSE(take.isRecArmed);
        EXPECT_FALSE(mixer.state().isPlaying || mixer.state().isRecording);
        EXPECT_FALSE(MetronomeService::instance().isPlaying());
        EXPECT_GT(mixer.state().maxDuration, Duration{0});

        int rate = 0;
        const std::vector<double> left = readLeft(*take.audioFilePath, &rate);
        ASSERT_EQ(rate, kRate);
        ASSERT_GT(left.size(), static_cast<std::size_t>(kRate)) << "take shorter than a second";
        // The tone fills the later part of the take at the level it was played at.
        const std::size_t from = left.size() / 2;
        const std::size_t to = left.size() - static_cast<std::size_t>(kRate / 10);
        // Judged in 50 ms windows, so that one jump in phase (a block the capture had to fill with
        // silence when the machine was busy) cannot cancel the tone over the whole stretch.
        std::vector<double> windows;
        // That is 2205 frames per window at 44100 Hz.
        const auto window = static_cast<std::size_t>(rate / 20);
        for (std::size_t at = from; at + window <= to; at += window) {
            windows.push_back(tone::amplitudeAt(left, at, at + window, kToneHz, rate));
        }
        ASSERT_FALSE(windows.empty());
        std::sort(windows.begin(), windows.end());
        // The median of the sorted window amplitudes ignores a few windows spoiled by phase jumps.
        EXPECT_NEAR(windows[windows.size() / 2], kToneAmplitude, 0.05) << "median of " << windows.size() << " windows";
        // 990 Hz is 1.5 times the tone. Broadband noise would show there as well, so a low value
        // here means the match above comes from the tone itself.
        EXPECT_LT(tone::amplitudeAt(left, from, to, kToneHz * 1.5, rate), 0.05) << "not just noise everywhere";
    }

    // The plugins and singletons are reset so that later tests in the process start without this
    // test's backend, recorder or metronome.
    appPlugins().pathProvider.reset();
    appPlugins().filePicker.reset();
    RecorderService::instance().setRecorderForTesting(nullptr);
    MetronomeService::instance().dispose();
    AudioService::instance().resetForTesting();
    AudioService::setBackendFactory({});
    QDir(dir).removeRecursively();
}

} // namespace
