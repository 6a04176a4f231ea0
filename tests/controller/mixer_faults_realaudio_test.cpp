// The controller on the real output and capture while the sound server dies under it and the
// disk fills: the screen stops as soon as the sound does, the take is kept and loaded, nothing
// spins, and the next play reopens the output on the server that came back.
//
// Runs on a PulseAudio server of its own, in a runtime folder of its own, so that killing it
// disturbs no other test.

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <sndfile.h>
#include <sys/resource.h>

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

constexpr int kRate = 44100;
constexpr double kToneHz = 660.0;
constexpr double kToneAmplitude = 0.5;
const QString kSink = QStringLiteral("faults_null");

bool writeTone(const QString& path, double seconds) {
    return tone::write(path, seconds, kRate, kToneHz, kToneAmplitude);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A server with a null sink whose monitor is the default source, and a reader on that monitor
// that keeps it moving and hears what plays. Killed and started again in the same folder.
class Server {
public:
    Server() : _runtime(makeTempDir(QStringLiteral("morlaven_faults_pulse_"))) {
        QDir().mkpath(_runtime + QStringLiteral("/pulse"));
        QObject::connect(&_reader, &QProcess::readyReadStandardOutput, &_reader, [this] { read(); });
    }
    ~Server() {
        kill();
        QDir(_runtime).removeRecursively();
    }
    // Everything this process and its children connect to from now on.
    void becomeDefault() {
        qputenv("XDG_RUNTIME_DIR", _runtime.toUtf8());
        qputenv("PULSE_RUNTIME_PATH", (_runtime + QStringLiteral("/pulse")).toUtf8());
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + _runtime + QStringLiteral("/pulse/native")).toUtf8());
    }

    bool start() {
        _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _server.start(QStringLiteral("pulseaudio"),
                      {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--disallow-exit"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                       QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                       QStringLiteral("module-native-protocol-unix"), QStringLiteral("-L"),
                       QStringLiteral("module-null-sink sink_name=") + kSink +
                           QStringLiteral(" rate=44100 channels=2 sink_properties=device.description=FaultsNull"),
                       QStringLiteral("-L"), QStringLiteral("module-always-sink")});
        if (!_server.waitForStarted(5000) || !spinUntil([] { return audioServerAnswers(); }, 5000)) {
            return false;
        }
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), kSink});
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), kSink + QStringLiteral(".monitor")});
        _heard.clear();
        _reader.start(QStringLiteral("parec"),
                      {QStringLiteral("--raw"), QStringLiteral("--format=float32le"), QStringLiteral("--rate=44100"),
                       QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                       kSink + QStringLiteral(".monitor")});
        if (!_reader.waitForStarted(5000)) {
            return false;
        }
        // The null sink stalls right after start: wait until its monitor moves.
        return spinUntil([this] { return _heard.size() > static_cast<std::size_t>(kRate); }, 10000);
    }

    void kill() {
        for (QProcess* p : {&_server, &_reader}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Left channel heard on the monitor so far.
    std::size_t heardFrames() const { return _heard.size(); }
    // The loudest 50 ms of the tone heard since frame `from`.
    double loudestToneSince(std::size_t from) const {
        double best = 0.0;
        constexpr std::size_t window = kRate / 20;
        for (std::size_t at = from; at + window <= _heard.size(); at += window / 2) {
            best = std::max(best, tone::amplitudeAt(_heard, at, at + window, kToneHz, kRate));
        }
        return best;
    }

private:
    void read() {
        _pending += _reader.readAllStandardOutput();
        const qsizetype frames = _pending.size() / 8;
        for (qsizetype f = 0; f < frames; ++f) {
            float left = 0.0F;
            std::memcpy(&left, _pending.constData() + f * 8, sizeof left);
            _heard.push_back(left);
        }
        _pending.remove(0, frames * 8);
    }

    QString _runtime;
    QProcess _server;
    QProcess _reader;
    QByteArray _pending;
    std::vector<float> _heard;
};

class FaultsRealAudio : public ::testing::Test {
protected:
    void SetUp() override {
        _saved = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("PULSE_RUNTIME_PATH"), qgetenv("PULSE_SERVER")};
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() || !audioServerAnswers()) {
            if (audioServerRequired()) {
                FAIL() << "PulseAudio is needed, and this run requires it (MORLAVEN_REQUIRE_AUDIO)";
            }
            GTEST_SKIP() << "No PulseAudio; run inside scripts/ci-audio";
        }
        server = std::make_unique<Server>();
        server->becomeDefault();
        ASSERT_TRUE(server->start()) << "a private PulseAudio server did not start";

        dir = makeTempDir();
        tonePath = dir + QStringLiteral("/tone.wav");
        ASSERT_TRUE(writeTone(tonePath, 6.0));
        AudioService::setBackendFactory({});
        QCoro::waitFor(AudioService::instance().init());
        engine = AudioService::instance().engine();
        ASSERT_TRUE(engine != nullptr && engine->isInitialized());
        ASSERT_EQ(engine->backendName(), "RtAudio/PulseAudio");
        engine->setMessageSink([this](engine::MessageLevel level, const std::string& text) {
            std::lock_guard lock(mutex);
            messages.emplace_back(level, text);
        });
        QCoro::waitFor(MetronomeService::instance().init());
        dirs = real_audio::useRealCapture(dir, tonePath, QStringLiteral("tone.wav"));
        mixer = std::make_unique<MixerNotifier>();

        auto load = mixer->loadTrackFile(0);
        ASSERT_TRUE(spinUntil([&] { return load.isReady(); }));
        ASSERT_TRUE(mixer->state().tracks[0].source) << "track 1 did not load";
        mixer->toggleRecArm(1);
    }

    void TearDown() override {
        mixer.reset();
        appPlugins().pathProvider.reset();
        appPlugins().filePicker.reset();
        RecorderService::instance().setRecorderForTesting(nullptr);
        MetronomeService::instance().dispose();
        AudioService::instance().resetForTesting();
        server.reset();
        if (!dir.isEmpty()) {
            QDir(dir).removeRecursively();
        }
        const auto restore = [](const char* name, const QByteArray& value) {
            value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
        };
        restore("XDG_RUNTIME_DIR", _saved[0]);
        restore("PULSE_RUNTIME_PATH", _saved[1]);
        restore("PULSE_SERVER", _saved[2]);
    }

    bool stopped() const { return !mixer->state().isPlaying && !mixer->state().isRecording; }
    std::vector<std::string> lines(engine::MessageLevel level) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [l, text] : messages) {
            if (l == level) {
                out.push_back(text);
            }
        }
        return out;
    }
    void record(int ms) {
        auto start = mixer->toggleRecord();
        ASSERT_TRUE(spinUntil([&] { return start.isReady(); }, 5000));
        ASSERT_TRUE(mixer->state().isRecording) << "the capture did not start";
        spinFor(ms);
        ASSERT_TRUE(mixer->state().isRecording);
    }
    // Kills the server, and waits until the screen stops; gives how long that took.
    qint64 killAndWaitForStop() {
        QElapsedTimer sinceLoss;
        sinceLoss.start();
        const double cpuBefore = cpuSeconds();
        server->kill();
        EXPECT_TRUE(spinUntil([&] { return stopped(); }, 1000)) << "the screen still plays a second after the loss";
        const qint64 toStop = sinceLoss.elapsed();
        // Waits in the event loop (not spinning it), so that the time counted is the process's work.
        QEventLoop idle;
        QTimer::singleShot(static_cast<int>(std::max<qint64>(0, 2000 - sinceLoss.elapsed())), &idle, &QEventLoop::quit);
        idle.exec();
        // A thread spinning on the dead server would burn about the whole two seconds.
        cpuAfterLoss = cpuSeconds() - cpuBefore;
        EXPECT_LT(cpuAfterLoss, 0.5) << "something spins after the loss";
        return toStop;
    }
    // Starts the server again and plays; gives how long the play took (with the reopen).
    qint64 restartAndPlay(std::size_t& heardFrom) {
        EXPECT_TRUE(server->start()) << "the server did not come back";
        heardFrom = server->heardFrames();
        QElapsedTimer playing;
        playing.start();
        auto play = mixer->togglePlay();
        const qint64 took = playing.elapsed();
        EXPECT_TRUE(spinUntil([&] { return play.isReady(); }, 5000));
        EXPECT_TRUE(mixer->state().isPlaying);
        return took;
    }

    std::array<QByteArray, 3> _saved;
    double cpuAfterLoss = 0.0;
    std::unique_ptr<Server> server;
    QString dir;
    QString tonePath;
    engine::Engine* engine = nullptr;
    std::shared_ptr<FakeDirectories> dirs;
    std::unique_ptr<MixerNotifier> mixer;
    std::mutex mutex;
    std::vector<std::pair<engine::MessageLevel, std::string>> messages;
};

TEST_F(FaultsRealAudio, TheServerDyingMidTakeAndMidPlaybackStopsTheScreenAndTheNextPlayReopens) {
    // Mid-take: the take ends with the server and lands on its track.
    record(1500);
    CapturedOutput out;
    const qint64 takeToStop = killAndWaitForStop();
    const double takeCpu = cpuAfterLoss;
    ASSERT_TRUE(spinUntil([&] { return mixer->state().tracks[1].audioFilePath.has_value(); }, 3000));
    const Track take = mixer->state().tracks[1];
    EXPECT_TRUE(take.source) << "the take did not load";
    EXPECT_FALSE(take.isRecArmed);
    EXPECT_FALSE(mixer->state().isCountInActive);
    EXPECT_EQ(mixer->state().currentAmplitude, -160.0);
    EXPECT_FALSE(MetronomeService::instance().isPlaying());
    EXPECT_EQ(out.lines.count(QStringLiteral("Stopping recording...")), 1);
    EXPECT_TRUE(out.hasLine(QStringLiteral("Source loaded successfully set into track."))) << out.lines.join('\n').toStdString();
    for (const QString& r : out.records) {
        EXPECT_FALSE(r.startsWith(QStringLiteral("SEVERE"))) << r.toStdString();
    }
    EXPECT_EQ(lines(engine::MessageLevel::Error).size(), 1U) << "the loss is told once";

    // The take alone plays on the server that came back, after one reopen.
    mixer->toggleSolo(1);
    std::size_t heardFrom = 0;
    const qint64 firstReopen = restartAndPlay(heardFrom);
    EXPECT_EQ(lines(engine::MessageLevel::Info),
              std::vector<std::string>{"audio output reopened on: FaultsNull"});
    spinFor(1200);
    EXPECT_GT(server->loudestToneSince(heardFrom), 0.25) << "the take was not heard";
    auto stop = mixer->stop();
    ASSERT_TRUE(spinUntil([&] { return stop.isReady(); }));

    // Mid-playback: the screen stops, and the play after the comeback reopens once more. Only
    // track 1 sounds, as the take holds the same tone in another phase.
    mixer->toggleSolo(1);
    mixer->toggleMute(1);
    auto play = mixer->togglePlay();
    ASSERT_TRUE(spinUntil([&] { return play.isReady(); }));
    spinFor(500);
    ASSERT_TRUE(mixer->state().isPlaying);
    out.records.clear();
    const qint64 playToStop = killAndWaitForStop();
    for (const Track& t : mixer->state().tracks) {
        EXPECT_FALSE(t.handle) << t.id;
    }
    for (const QString& r : out.records) {
        EXPECT_FALSE(r.startsWith(QStringLiteral("SEVERE"))) << r.toStdString();
    }
    const qint64 secondReopen = restartAndPlay(heardFrom);
    EXPECT_EQ(lines(engine::MessageLevel::Info).size(), 2U);
    EXPECT_EQ(lines(engine::MessageLevel::Error).size(), 2U);
    spinFor(1000);
    EXPECT_GT(server->loudestToneSince(heardFrom), 0.4) << "track 1 was not heard";
    auto last = mixer->stop();
    ASSERT_TRUE(spinUntil([&] { return last.isReady(); }));
    std::cout << "loss to stopped screen: take " << takeToStop << " ms, playback " << playToStop
              << " ms; play with reopen: " << firstReopen << " ms, " << secondReopen << " ms; CPU in the 2 s after: "
              << takeCpu << " s, " << cpuAfterLoss << " s" << std::endl;
}

TEST_F(FaultsRealAudio, AFullDiskMidTakeEndsTheTakeLoadsItAndStopsTheScreen) {
    record(300);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto* savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The file system refuses to grow the take past about 0.7 s, as a full disk does.
    rlimit small = saved;
    small.rlim_cur = 44 + 4 * static_cast<rlim_t>(kRate) * 7 / 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CapturedOutput out;
    const bool ended = spinUntil([&] { return stopped(); }, 5000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    ASSERT_TRUE(ended) << "the screen still records";
    ASSERT_TRUE(spinUntil([&] { return mixer->state().tracks[1].audioFilePath.has_value(); }, 3000));
    const Track take = mixer->state().tracks[1];
    EXPECT_TRUE(take.source) << "the take did not load";
    EXPECT_GT(mixer->state().maxDuration, std::chrono::milliseconds(500));
    ASSERT_FALSE(out.records.isEmpty());
    EXPECT_TRUE(out.records.first().startsWith(QStringLiteral("WARNING: Recording ended early: Cannot write the take")))
        << out.records.first().toStdString();
    ASSERT_FALSE(out.lines.isEmpty());
    EXPECT_EQ(out.lines.first(), QStringLiteral("Stopping recording..."));
    EXPECT_TRUE(engine->isInitialized()) << "the output was not touched";
}

} // namespace
