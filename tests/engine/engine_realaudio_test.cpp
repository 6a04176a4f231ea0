// Real output through PulseAudio: a tone played by the engine is found on the null sink's
// monitor, and a server that dies mid-stream is reported once and leaves the engine refusing.
// Runs inside scripts/ci-audio; without a server it skips, unless MORLAVEN_REQUIRE_AUDIO is set.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <RtAudio.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <numbers>

#include "audio_fixtures.h"
#include "engine/engine.h"
#include "test_support.h"

using engine::Engine;
using engine::EngineError;
using engine::MessageLevel;

namespace {

// Chooses between failing and skipping when no audio is available: with MORLAVEN_REQUIRE_AUDIO
// set, a missing server counts as a failure.
bool audioRequired() { return qEnvironmentVariableIsSet("MORLAVEN_REQUIRE_AUDIO"); }

// FAIL() returns from the test body, so GTEST_SKIP() is reached only when audio is not required.
// The do/while(false) wrapper makes the macro one statement, so it can follow an if without
// braces. It can only be used in a function returning void.
#define SKIP_OR_FAIL(message)                                                                                          \
    do {                                                                                                               \
        if (audioRequired()) {                                                                                         \
            FAIL() << (message);                                                                                       \
        }                                                                                                              \
        GTEST_SKIP() << (message);                                                                                     \
    } while (false)

// Amplitude of one frequency in a stretch of mono samples (Goertzel).
double toneAmplitude(const float* x, std::size_t n, double frequency, double rate) {
    // The angle the tone turns per sample: for example, 1000 Hz at 44100 Hz gives about 0.1425
    // rad.
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Goertzel recurrence: s1 and s2 hold the last two filter states, so the whole stretch is
        // scanned once with no stored spectrum.
        const double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude of the frequency bin, taken from the last two states.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A spanning whole cycles gives a magnitude of about A·n/2, so this
    // returns about A. The max() keeps rounding from producing a negative power under the root. n
    // must not be zero.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// Records the left channel of PulseAudio's default source (the null sink's monitor).
class MonitorRecorder {
public:
    static constexpr unsigned kRate = 44100;

    // The buffer is sized once (2.0 s gives 88200 samples), so the callback only writes into it
    // and never allocates.
    explicit MonitorRecorder(double seconds) : _samples(static_cast<std::size_t>(seconds * kRate)) {}
    ~MonitorRecorder() { stop(); }

    void start() {
        RtAudio::StreamParameters input;
        input.deviceId = _rt.getDefaultInputDevice();
        input.nChannels = 2;
        // Passed by pointer because RtAudio may settle on a different buffer size.
        unsigned frames = 512;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = 3;
        _rt.openStream(nullptr, &input, RTAUDIO_FLOAT32, kRate, &frames, &MonitorRecorder::callback, this, &options);
        _rt.startStream();
    }

    // Aborting drops pending buffers instead of draining them. The open-stream check makes a
    // second stop, or a stop without a start, do nothing, which the destructor relies on.
    void stop() {
        if (_rt.isStreamOpen()) {
            _rt.abortStream();
            _rt.closeStream();
        }
    }

    // This acquire pairs with the callback's release store, so every sample below the returned
    // count is visible to the reading thread.
    std::size_t filled() const { return _filled.load(std::memory_order_acquire); }
    const std::vector<float>& samples() const { return _samples; }

private:
    // Keeps only the left channel: input is interleaved stereo, so frame i's left sample is at
    // index 2·i. Once the buffer is full the loop writes nothing, but the callback still returns 0
    // so the stream keeps running. Only this callback writes _filled, so its own load can be
    // relaxed.
    static int callback(void*, void* in, unsigned frames, double, RtAudioStreamStatus, void* user) {
        auto* self = static_cast<MonitorRecorder*>(user);
        const auto* data = static_cast<const float*>(in);
        std::size_t at = self->_filled.load(std::memory_order_relaxed);
        for (unsigned i = 0; i < frames && at < self->_samples.size(); ++i) {
            self->_samples[at++] = data[2 * i];
        }
        self->_filled.store(at, std::memory_order_release);
        return 0;
    }

    // Pinned to the PulseAudio API, so the default input is the server's default source.
    RtAudio _rt{RtAudio::LINUX_PULSE};
    std::vector<float> _samples;
    std::atomic<std::size_t> _filled{0};
};

TEST(RealAudioTest, APlayedToneArrivesOnTheMonitor) {
    Engine eng(Engine::makeRtAudioBackend());
    try {
        eng.init();
    } catch (const EngineError& e) {
        SKIP_OR_FAIL(std::string("no audio output to play through: ") + e.what());
    }
    EXPECT_EQ(eng.backendName(), "RtAudio/PulseAudio");
    const std::vector<engine::PlaybackDevice> devices = eng.listPlaybackDevices();
    const auto sink = std::find_if(devices.begin(), devices.end(),
                                   [](const engine::PlaybackDevice& d) { return d.name == "MorlavenNull"; });
    ASSERT_NE(sink, devices.end()) << "the null sink is listed by name";
    EXPECT_TRUE(std::none_of(devices.begin(), devices.end(),
                             [](const engine::PlaybackDevice& d) { return d.name.starts_with("Monitor of"); }))
        << "capture-only devices are not output devices";
    // The id is -1, so the engine can only find the sink by its name.
    eng.changeDevice(engine::PlaybackDevice{-1, false, "MorlavenNull"}); // found by name, not id

    fixtures::TempFolder folder;
    const std::string path = folder.file("tone.wav");
    fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, fixtures::sine(1000.0, 0.5, 44100, 44100, 2));
    const engine::AudioSource tone = eng.loadFile(path);

    // Two seconds at 44100 Hz, which is 88200 left-channel samples.
    MonitorRecorder recorder(2.0);
    recorder.start();
    // Gives the capture stream 200 ms to start before any sound is played.
    spinFor(200);
    const engine::VoiceHandle voice = eng.play(tone, 0.8);
    // Looping keeps the tone sounding until the recorder is full, whatever the file's length.
    eng.setLooping(voice, true);
    ASSERT_TRUE(spinUntil([&] { return recorder.filled() == recorder.samples().size(); }, 10000));
    recorder.stop();
    // The bounds below expect 0.4, which is the 0.8 gain applied to a 0.5 tone.
    EXPECT_GT(eng.takeVoicePeak(voice), 0.39F);
    eng.stop(voice);
    eng.deinit();

    // The loudest 0.1 s stretch carries the tone at the voice's gain, and nothing else.
    const std::vector<float>& x = recorder.samples();
    double best = 0.0;
    double other = 0.0;
    // Windows of 4410 samples (0.1 s) advance by 2205, half a window. With 88200 samples, `at`
    // runs from 0 to 83790, which gives 39 windows.
    for (std::size_t at = 0; at + 4410 <= x.size(); at += 2205) {
        const double a = toneAmplitude(x.data() + at, 4410, 1000.0, MonitorRecorder::kRate);
        if (a > best) {
            best = a;
            // Only measured in the loudest window. 1500 Hz makes 150 whole cycles in 0.1 s and
            // 1000 Hz makes 100, so the played tone leaks almost nothing into this bin; energy
            // found here comes from something other than the tone.
            other = toneAmplitude(x.data() + at, 4410, 1500.0, MonitorRecorder::kRate);
        }
    }
    // The allowed tolerance is 10 % of the expected 0.4.
    EXPECT_NEAR(best, 0.4, 0.04);
    EXPECT_LT(other, 0.01);
}

// A PulseAudio server of the test's own, so that it can be killed under the engine.
class PrivateServer {
public:
    // Both runtime directories point into a temporary folder. With -n, no default configuration is
    // loaded, so only the two listed modules run: a native-protocol socket inside that folder and
    // a 48 kHz null sink. The idle time of -1 and --disallow-exit keep the server alive with no
    // clients. start() returns before the server is up; waitReady() covers that gap.
    PrivateServer() {
        _dir = std::make_unique<fixtures::TempFolder>();
        _socket = _dir->file("native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(_dir->path()));
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), QString::fromStdString(_dir->file("pulse")));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disallow-exit"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--log-level=error"),
                        QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix socket=") + QString::fromStdString(_socket),
                        QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=doomed rate=48000")});
    }
    ~PrivateServer() { kill(); }

    // Returns true only once the process has started and its socket file exists, each within 5 s.
    bool waitReady() {
        if (!_process.waitForStarted(5000)) {
            return false;
        }
        return spinUntil([&] { return std::filesystem::exists(_socket); }, 5000);
    }
    std::string address() const { return "unix:" + _socket; }
    // QProcess::kill ends the server abruptly without a clean shutdown, which is the sudden loss
    // the test needs the engine to face.
    void kill() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

private:
    // Declared before _process, so the folder is destroyed after the process object.
    std::unique_ptr<fixtures::TempFolder> _dir;
    std::string _socket;
    QProcess _process;
};

// Makes `server` the one clients of this process reach, until it goes out of scope.
class ServerAsDefault {
public:
    // Stores the caller's PULSE_SERVER so it can be put back when this object is destroyed.
    explicit ServerAsDefault(const PrivateServer& server) : _previous(qgetenv("PULSE_SERVER")) {
        qputenv("PULSE_SERVER", QByteArray::fromStdString(server.address()));
    }
    // An unset or empty earlier value both leave the variable unset afterwards.
    ~ServerAsDefault() { _previous.isEmpty() ? qunsetenv("PULSE_SERVER") : qputenv("PULSE_SERVER", _previous); }
    // Not copyable, so the environment is restored exactly once.
    ServerAsDefault(const ServerAsDefault&) = delete;
    ServerAsDefault& operator=(const ServerAsDefault&) = delete;

private:
    QByteArray _previous;
};

TEST(RealAudioTest, AServerThatDiesIsReportedOnceAndTheEngineRefusesCleanly) {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
        SKIP_OR_FAIL("pulseaudio is not installed");
    }
    PrivateServer server;
    if (!server.waitReady()) {
        SKIP_OR_FAIL("a private PulseAudio server did not start");
    }
    const ServerAsDefault asDefault(server);

    // The message sink may be called on a thread other than the test's, so the list is only
    // touched under this lock.
    std::mutex mutex;
    std::vector<std::pair<MessageLevel, std::string>> messages;
    Engine eng(Engine::makeRtAudioBackend());
    eng.setMessageSink([&](MessageLevel level, const std::string& text) {
        std::lock_guard lock(mutex);
        messages.emplace_back(level, text);
    });
    eng.init();
    ASSERT_EQ(eng.backendName(), "RtAudio/PulseAudio");
    // 4800 mono samples at 48 kHz is 0.1 s of a constant level of 3000.
    const engine::AudioSource tone = eng.loadMem("tone", fixtures::wavImage16(48000, 1, std::vector<std::int16_t>(4800, 3000)));
    eng.setLooping(eng.play(tone), true);
    // Proves the stream really ran, for more than 0.1 s at 48 kHz, before the server is killed.
    ASSERT_TRUE(spinUntil([&] { return eng.framesRendered() > 4800; }, 5000)) << "the stream never ran";

    server.kill();
    ASSERT_TRUE(spinUntil([&] { return !eng.isInitialized(); }, 10000)) << "the loss was not noticed";
    // The extra 300 ms lets any duplicate report arrive before the messages are counted.
    spinFor(300);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(messages.size(), 1U) << "the loss is reported once";
        EXPECT_EQ(messages[0].first, MessageLevel::Error);
        EXPECT_NE(messages[0].second.find("lost"), std::string::npos) << messages[0].second;
    }
    // A frame count that stays frozen over 200 ms shows that nothing is rendering any more.
    const std::uint64_t frames = eng.framesRendered();
    spinFor(200);
    EXPECT_EQ(eng.framesRendered(), frames) << "the stream was closed";
    try {
        eng.play(tone);
        ADD_FAILURE() << "play after the loss succeeded";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("lost"), std::string::npos) << e.what();
    }
    EXPECT_THROW(eng.listPlaybackDevices(), EngineError);
    // deinit() after a loss must still go through without throwing.
    eng.deinit();
    EXPECT_FALSE(eng.isInitialized());
}

} // namespace

namespace {

// A 16-bit stereo take of `seconds`, written a second at a time (a repeating tone).
void writeLongTake(const std::string& path, unsigned rate, int seconds, double frequency) {
    // ASSERT_NE here returns only from this helper; the fatal failure is still recorded for the
    // test.
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // Holds one second of interleaved frames. The take is built by writing this second again and
    // again, so memory stays at one second whatever the length.
    std::vector<std::int16_t> second(2 * static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < rate; ++i) {
        // An amplitude of 3000 is about 9 % of full scale, and the right channel is the inverted
        // left. Every frequency used is a whole number of hertz, so one second holds whole cycles
        // and the repeats join without a jump.
        const double v = 3000.0 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        second[2 * i] = static_cast<std::int16_t>(std::lround(v));
        second[2 * i + 1] = static_cast<std::int16_t>(std::lround(-v));
    }
    for (int s = 0; s < seconds; ++s) {
        // The count is in frames, so each call writes one second.
        sf_writef_short(file, second.data(), rate);
    }
    sf_close(file);
}

} // namespace

TEST(RealAudioTest, EightLongTakesStreamWithoutAnUnderrunWhileTheScreenUpdates) {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
        SKIP_OR_FAIL("pulseaudio is not installed");
    }
    PrivateServer server; // its null sink runs at 48 kHz
    if (!server.waitReady()) {
        SKIP_OR_FAIL("a private PulseAudio server did not start");
    }
    const ServerAsDefault asDefault(server);

    fixtures::TempFolder folder;
    std::vector<std::string> paths;
    for (int t = 0; t < 8; ++t) {
        paths.push_back(folder.file("take" + std::to_string(t) + ".wav"));
        // 20 minutes at 44100 Hz, stereo, 16 bit: 44100 × 4 × 1200 is about 212 MB per take, or
        // about 1.7 GB for all eight.
        writeLongTake(paths.back(), 44100, 20 * 60, 220.0 + 55.0 * t); // converted to 48 kHz as it plays
    }
    Engine eng(Engine::makeRtAudioBackend());
    eng.init();
    // The engine takes the private server's 48 kHz sink rate rather than the files' 44.1 kHz.
    ASSERT_EQ(eng.sampleRate(), 48000U);
    std::vector<engine::VoiceHandle> voices;
    for (const std::string& p : paths) {
        // The last argument starts the voice paused, as the setPause(false) calls below rely on.
        // Each voice plays at a gain of 0.1.
        voices.push_back(eng.play(eng.loadFile(p), 0.1, 0.0, true));
        // Seeks each take 7 minutes in, far from its start, before any voice is resumed.
        eng.seek(voices.back(), std::chrono::minutes(7));
    }
    const auto resuming = std::chrono::steady_clock::now();
    for (engine::VoiceHandle v : voices) {
        eng.setPause(v, false);
    }
    // Times how long the eight resumes after the seeks take, reported below.
    const double resumeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - resuming).count();
    // The screen: a full window painted at 60 frames a second on this thread meanwhile.
    QImage screen(1600, 900, QImage::Format_ARGB32_Premultiplied);
    // Runs for 60 s while the engine keeps streaming in the background.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::uint64_t framesBefore = eng.framesRendered();
    int painted = 0;
    while (std::chrono::steady_clock::now() < until) {
        QPainter painter(&screen);
        painter.fillRect(screen.rect(), QColor(20, 20, 30));
        for (int i = 0; i < 400; ++i) {
            // 400 rectangles per frame, shifted by the frame count so each picture differs.
            painter.fillRect((i * 37) % 1600, (i * 53 + painted) % 900, 40, 12, QColor(i % 255, 120, 200));
        }
        painter.end();
        ++painted;
        for (engine::VoiceHandle v : voices) {
            // Reads each voice's peak as a level meter would, on every painted frame.
            eng.takeVoicePeak(v);
        }
        // A 16 ms wait per frame gives roughly 60 frames a second.
        spinFor(16);
    }
    const engine::StreamStats stats = eng.streamStats();
    // Played time is taken from the rendered frames at the 48 kHz rate, not from the wall clock.
    const double seconds = static_cast<double>(eng.framesRendered() - framesBefore) / 48000.0;
    for (engine::VoiceHandle v : voices) {
        EXPECT_TRUE(eng.getIsValidVoiceHandle(v));
    }
    eng.deinit();
    // The reader CPU count is divided by 1e6 before it is printed and recorded as milliseconds.
    const double readerMs = static_cast<double>(stats.readerCpu.count()) / 1e6;
    std::cout << "streamed 8 voices for " << seconds << " s: reader CPU " << readerMs << " ms (" << readerMs / seconds / 8.0
              << " ms per voice-second), lowest ring fill " << stats.lowestFill * 100.0 << " %, underruns " << stats.underruns
              << ", screens painted " << painted << ", eight resumes after seeks took " << resumeMs << " ms" << std::endl;
    RecordProperty("reader_cpu_ms", std::to_string(readerMs));
    RecordProperty("lowest_fill_percent", std::to_string(stats.lowestFill * 100.0));
    // At least 55 of the 60 seconds must have been rendered.
    EXPECT_GT(seconds, 55.0) << "the device played on";
    EXPECT_EQ(stats.underruns, 0U) << "the reader kept every ring ahead";
    // The ring never ran completely dry.
    EXPECT_GT(stats.lowestFill, 0.0);
}
