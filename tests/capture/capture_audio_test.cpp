/*
 * Runs the capture code against a real PulseAudio server instead of a fake input. The first test
 * plays a 1 kHz tone through pacat into a null sink, records that sink's monitor through
 * RecorderService, and checks the file's format, length, tone and the amplitude readings. The
 * second test starts a private pulseaudio with its own socket and null sink, records its monitor
 * through CaptureService with an RtAudio backend, and kills the server partway through the take.
 * PrivateServer owns that server process and points PULSE_SERVER at it. Because it is declared
 * before the capture, it is destroyed after the capture.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <cmath>

#include <qcoro/qcorotask.h>

#include "capture_service/capture_plugin.h"
#include "capture_service/capture_service.h"
#include "capture/rtaudio_input_backend.h"
#include "features/audio/recorder_service.h"
#include "take_file.h"
#include "real_audio.h"
#include "test_support.h"

namespace {

// Raw 16-bit stereo of a 1 kHz tone at half scale.
QByteArray tone(double seconds) {
    // Eight seconds gives 352800 frames. Each frame is 4 bytes because it holds two 16-bit
    // channels.
    const int frames = static_cast<int>(seconds * 44100.0);
    QByteArray bytes(frames * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(bytes.data());
    for (int n = 0; n < frames; ++n) {
        // An amplitude of 0.5 scaled by 32767 gives peaks of about 16384. The same value goes to
        // both channels, in little-endian order to match the s16le format given to pacat.
        const auto v = static_cast<qint16>(std::lround(sineAt(static_cast<std::uint64_t>(n), 1000.0, 0.5, 44100.0) * 32767.0));
        out[2 * n] = qToLittleEndian(v);
        out[2 * n + 1] = qToLittleEndian(v);
    }
    return bytes;
}

// A tone played into the null sink is recorded from its monitor through RecorderService.
TEST(CaptureRealAudio, RecordsAToneFromTheSinkMonitor) {
    MORLAVEN_REQUIRE_AUDIO_SERVER();
    const QString dir = makeTempDir();
    const QString path = dir + QStringLiteral("/rec_tone.wav");

    // From a file with a generous buffer, so that a busy machine does not starve the player.
    const QString raw = dir + QStringLiteral("/tone.raw");
    {
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Eight seconds of tone lasts longer than the 0.6 s lead-in plus about 1.5 s of recording,
        // so the player is still sounding when the take ends.
        file.write(tone(8.0));
    }
    QProcess player;
    player.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                           QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                                           QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=400"), raw});
    ASSERT_TRUE(player.waitForStarted(5000));
    // The player gets time to start feeding the sink before recording begins, which is why the
    // first 100 frames of the take are expected to hold the tone.
    spinFor(600);

    auto& recorder = RecorderService::instance();
    // A real capture backend replaces the singleton's recorder. It is handed back with nullptr
    // once the take is done.
    recorder.setRecorderForTesting(capture::makeAudioCapture());
    const auto devices = QCoro::waitFor(recorder.listInputDevices());
    // The first listed device whose id starts with "Monitor of" is taken as the null sink's
    // monitor.
    const auto monitor = std::find_if(devices.begin(), devices.end(), [](const platform::InputDevice& d) {
        return d.id.startsWith(QStringLiteral("Monitor of"));
    });
    ASSERT_NE(monitor, devices.end()) << "the null sink's monitor is not listed";

    // The subscription is made before start so that readings from the first moment of the take are
    // collected.
    auto levels = recorder.getAmplitudeStream();
    std::vector<platform::Amplitude> samples;
    QObject::connect(levels.get(), &platform::AmplitudeStream::amplitude,
                     [&](platform::Amplitude a) { samples.push_back(a); });

    ASSERT_TRUE(QCoro::waitFor(recorder.start(*monitor, path)));
    QElapsedTimer recorded;
    recorded.start();
    spinFor(1500);
    // The actual elapsed time is measured because spinFor may overrun. The take's length is then
    // allowed within 30% of this time, either way.
    const double seconds = static_cast<double>(recorded.elapsed()) / 1000.0;
    ASSERT_EQ(QCoro::waitFor(recorder.stop()), path);
    // The level stream is dropped and the player killed only after stop has returned the path.
    levels.reset();
    player.kill();
    player.waitForFinished(5000);
    recorder.setRecorderForTesting(nullptr);

    const TakeFile take = readTake(path);
    ASSERT_TRUE(take.opened);
    EXPECT_EQ(take.info.samplerate, 44100);
    EXPECT_EQ(take.info.channels, 2);
    // The take is 16-bit PCM WAV at 44100 Hz in stereo, the same format that was played.
    EXPECT_EQ(take.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const double length = static_cast<double>(take.frames()) / 44100.0;
    EXPECT_GT(length, seconds * 0.7) << "take of " << length << " s for " << seconds << " s of recording";
    EXPECT_LT(length, seconds * 1.3) << "take of " << length << " s for " << seconds << " s of recording";

    // The tone from the first frame: no block of silence that the input never heard.
    EXPECT_GT(peakOf(take, 0, 0, 100), 0.3);
    // Only the middle half of the take is used, away from its start and end.
    const std::int64_t from = take.frames() / 4;
    const std::int64_t to = take.frames() * 3 / 4;
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_NEAR(peakOf(take, ch, from, to), 0.5, 0.03) << "channel " << ch;
        EXPECT_NEAR(frequencyOf(take, ch, from, to), 1000.0, 2.0) << "channel " << ch;
    }

    ASSERT_GE(samples.size(), 5u);
    double loudest = -160.0;
    for (const auto& s : samples) {
        loudest = std::max(loudest, s.current);
    }
    // A peak of 0.5 is 20·log10(0.5) ≈ −6.02 dBFS. The loudest current reading must come within
    // 0.5 dB of that.
    EXPECT_NEAR(loudest, -6.02, 0.5);
    // The max of the last reading is the running maximum over the take, so it equals the loudest
    // current reading seen.
    EXPECT_NEAR(samples.back().max, loudest, 1e-9);
    QDir(dir).removeRecursively();
}

// A private PulseAudio server that this test may kill without disturbing anyone else.
class PrivateServer {
public:
    // A fresh runtime folder holds the socket. The -n flag skips the default script, so the only
    // modules loaded are the native protocol on that socket and a 44.1 kHz stereo null sink named
    // doomed.
    bool start() {
        _runtime = makeTempDir(QStringLiteral("morlaven_pulse_"));
        _socket = _runtime + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime);
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), _runtime + QStringLiteral("/pulse"));
        _server.setProcessEnvironment(env);
        _server.start(QStringLiteral("pulseaudio"),
                      {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--disallow-exit"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                       QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                       QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix socket=") + _socket,
                       QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=doomed rate=44100 channels=2")});
        if (!_server.waitForStarted(5000)) {
            return false;
        }
        // The caller's PULSE_SERVER is saved before it is overwritten, so the destructor can put
        // it back or unset it.
        _previous = qgetenv("PULSE_SERVER");
        _hadPrevious = qEnvironmentVariableIsSet("PULSE_SERVER");
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + _socket).toLocal8Bit());
        // The server counts as started only once it answers through the new PULSE_SERVER, within
        // 10 s.
        return spinUntil([&] { return audioServerAnswers(); }, 10000);
    }
    void kill() {
        _server.kill();
        _server.waitForFinished(5000);
    }
    // The server is killed first, then the environment is restored and the runtime folder removed.
    ~PrivateServer() {
        kill();
        if (_hadPrevious) {
            qputenv("PULSE_SERVER", _previous);
        } else {
            qunsetenv("PULSE_SERVER");
        }
        QDir(_runtime).removeRecursively();
    }

private:
    QProcess _server;
    QString _runtime;
    QString _socket;
    QByteArray _previous;
    bool _hadPrevious = false;
};

// The server goes away in the middle of a take: the take ends, what was recorded stays, the
// failure is told, and nothing floods the file or hangs.
TEST(CaptureRealAudio, LosingTheServerEndsTheTakeCleanly) {
    // Without pulseaudio the test is skipped, unless the run demands audio, in which case it
    // fails.
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
        if (audioServerRequired()) {
            FAIL() << "pulseaudio is not installed, but this run requires it (MORLAVEN_REQUIRE_AUDIO)";
        }
        GTEST_SKIP() << "pulseaudio is not installed";
    }
    PrivateServer server;
    ASSERT_TRUE(server.start()) << "the private PulseAudio server did not start";
    const QString dir = makeTempDir();
    const QString path = dir + QStringLiteral("/rec_lost.wav");

    // The RtAudio backend is driven directly by CaptureService, with no RecorderService in
    // between.
    capture::CaptureService capture(std::make_unique<capture::RtAudioInputBackend>());
    const auto devices = QCoro::waitFor(capture.listInputDevices());
    const auto monitor = std::find_if(devices.begin(), devices.end(), [](const platform::InputDevice& d) {
        return d.id.startsWith(QStringLiteral("Monitor of"));
    });
    ASSERT_NE(monitor, devices.end());
    platform::RecordConfig config;
    config.device = *monitor;
    struct Started {
        bool ok = false;
    };
    // The start is wrapped in a task that returns a value, so that waitFor has a result to assert
    // on.
    auto start = [&]() -> QCoro::Task<Started> {
        co_await capture.start(config, path);
        co_return Started{true};
    };
    ASSERT_TRUE(QCoro::waitFor(start()).ok);
    QElapsedTimer recorded;
    recorded.start();
    spinFor(800);
    // The server dies about 0.8 s into the take. The next 0.5 s gives the capture time to notice
    // the loss.
    server.kill();
    spinFor(500);
    const double seconds = static_cast<double>(recorded.elapsed()) / 1000.0;
    // Stop still returns the path even though the take has already ended on its own.
    EXPECT_EQ(QCoro::waitFor(capture.stop()), path);

    ASSERT_TRUE(capture.lastFailure());
    EXPECT_TRUE(capture.lastFailure()->startsWith(QStringLiteral("The input device is gone")))
        << capture.lastFailure()->toStdString();
    const TakeFile take = readTake(path);
    ASSERT_TRUE(take.opened);
    EXPECT_EQ(take.info.samplerate, 44100);
    // The frame count may not exceed elapsed seconds × 44100. More frames would mean the file kept
    // growing after the input was gone.
    EXPECT_LE(static_cast<double>(take.frames()), seconds * 44100.0) << "the take grew after the input was gone";
    QDir(dir).removeRecursively();
}

} // namespace
