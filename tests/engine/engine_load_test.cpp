// Loading: every format libsndfile reads, resampling to the device rate, memory images,
// one source per path, disposal, bad files and an engine that is not running.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "audio_fixtures.h"
#include "engine/engine.h"

using engine::AudioSource;
using engine::Engine;
using engine::EngineError;
using engine::MessageLevel;
using engine::VoiceHandle;
using namespace std::chrono_literals;

namespace {

// Returns a null-backend engine at the given rate, with 256-frame blocks, that has already been
// started, because an engine that was never started throws on every load and play (see
// NotRunningTest). The engine is on the heap so each test owns it through the pointer.
std::unique_ptr<Engine> startedEngine(unsigned rate) {
    auto eng = std::make_unique<Engine>(Engine::makeNullBackend(rate, 256));
    eng->init();
    return eng;
}

// Renders a voice of the source until it ends; returns its frames (interleaved stereo).
std::vector<float> playToEnd(Engine& eng, AudioSource source) {
    // The loop runs until the handle goes invalid, which happens once the voice has played its
    // last frame.
    const VoiceHandle h = eng.play(source);
    std::vector<float> all;
    while (eng.getIsValidVoiceHandle(h)) {
        const std::vector<float> block = fixtures::render(eng, 512);
        all.insert(all.end(), block.begin(), block.end());
        // The cap is 30 seconds of 48 kHz stereo (2,880,000 floats), so a voice that never ends
        // fails the test instead of hanging it.
        if (all.size() > 48000U * 2 * 30) {
            ADD_FAILURE() << "voice never ended";
            break;
        }
    }
    // Drop the silent tail of the last block.
    std::size_t frames = all.size() / 2;
    // The last 512-frame render usually runs past the end of the sound, so trailing frames whose
    // two channels are both exactly zero are cut. A signal that itself ends in exact-zero frames
    // would lose them as well, so the signals used here must not.
    while (frames > 0 && all[2 * frames - 1] == 0.0F && all[2 * frames - 2] == 0.0F) {
        --frames;
    }
    all.resize(frames * 2);
    return all;
}

// A case's name is both the temporary file name and the test-name suffix. The format is a
// libsndfile container ORed with a sample encoding.
struct FormatCase {
    const char* name;
    int format;
    double tolerance; // largest allowed sample difference
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, DecodesToTheWrittenSignal) {
    const FormatCase c = GetParam();
    fixtures::TempFolder folder;
    const unsigned rate = 44100;
    // 8820 frames at 44100 Hz is 0.2 s. File and device share the rate, so a lossless file comes
    // back frame for frame.
    const std::size_t frames = 8820; // 0.2 s
    const std::vector<float> signal = fixtures::sine(441.0, 0.5, rate, frames, 2);
    const std::string path = folder.file(std::string("f_") + c.name);
    fixtures::writeSound(path, c.format, rate, 2, signal);

    auto eng = startedEngine(rate);
    const AudioSource s = eng->loadFile(path);
    ASSERT_TRUE(s);
    const double lengthMs = static_cast<double>(eng->getLength(s).count()) / 1000.0;
    // A case counts as lossy when its tolerance is above 0.01. The two compressed codecs use 0.5,
    // and u8's 1/64 (about 0.0156) also passes that bar, so u8 takes the loudness path rather than
    // the sample-by-sample path.
    const bool lossy = c.tolerance > 0.01;
    // Lossy decoders may pad or trim the stream, so their length may be off by up to 60 ms.
    // Lossless lengths must match to a microsecond.
    EXPECT_NEAR(lengthMs, 200.0, lossy ? 60.0 : 0.001);
    const std::vector<float> out = playToEnd(*eng, s);
    if (!lossy) {
        ASSERT_EQ(out.size(), signal.size());
        for (std::size_t i = 0; i < signal.size(); ++i) {
            ASSERT_NEAR(out[i], signal[i], c.tolerance) << "sample " << i;
        }
    } else {
        // Lossy codecs: the same tone, about as loud.
        double energy = 0.0;
        for (float v : out) {
            energy += static_cast<double>(v) * v;
        }
        const double rms = std::sqrt(energy / static_cast<double>(out.size()));
        // A sine of amplitude A has an RMS of A/√2. For A = 0.5 that is about 0.354, allowed to
        // drift by 0.05.
        EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05);
    }
}

// The PCM tolerances are about two quantisation steps. For example, 1/16384 is twice the 16-bit
// step of 1/32768, and 1/4000000 is about two 24-bit steps of 1/8388608. The float and double
// encodings must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(FormatCase{"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1.0 / 64},
                      FormatCase{"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 16384},
                      FormatCase{"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0 / 4000000},
                      FormatCase{"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1e-7},
                      FormatCase{"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0},
                      FormatCase{"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0.0},
                      FormatCase{"wavex24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1.0 / 4000000},
                      FormatCase{"wavexf.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 0.0},
                      FormatCase{"rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 1.0 / 16384},
                      FormatCase{"x.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0 / 16384},
                      FormatCase{"x.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.5},
                      FormatCase{"x.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.5}),
    [](const auto& info) {
        // Test names must not contain dots, so "x.flac" becomes "x_flac".
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), '.', '_');
        return n;
    });

// Counts rising zero crossings of the left channel between two frames.
int risingCrossings(const std::vector<float>& out, std::size_t from, std::size_t to) {
    int n = 0;
    // The stride is 2 because the output is interleaved. A crossing counts when the left sample
    // before is negative and the current one is zero or above.
    for (std::size_t i = from + 1; i < to; ++i) {
        if (out[2 * (i - 1)] < 0.0F && out[2 * i] >= 0.0F) {
            ++n;
        }
    }
    return n;
}

TEST(ResampleTest, A44100FileOnA48000DeviceKeepsPitchAndLength) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("tone.wav");
    fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, fixtures::sine(1000.0, 0.5, 44100, 44100, 2));
    auto eng = startedEngine(48000);
    const AudioSource s = eng->loadFile(path);
    // The length is the file's own duration, 44100 frames at 44100 Hz, whatever the device rate.
    EXPECT_EQ(eng->getLength(s), 1s);
    const std::vector<float> out = playToEnd(*eng, s);
    const auto frames = static_cast<long>(out.size() / 2);
    EXPECT_NEAR(frames, 48000, 2);
    // 1000 Hz: one rising crossing per 48 frames, over the middle 0.8 s.
    EXPECT_NEAR(risingCrossings(out, 4800, 43200), 800, 1);
    double peak = 0.0;
    for (std::size_t i = 4800; i < 43200; ++i) {
        peak = std::max(peak, static_cast<double>(std::fabs(out[2 * i])));
    }
    EXPECT_NEAR(peak, 0.5, 0.01);
}

// File and device both run at 22050 Hz, so no resampling happens and exact equality holds.
TEST(ResampleTest, ADeviceRateFileIsTakenSampleForSample) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("same.wav");
    const std::vector<float> signal = fixtures::ramp(1000, 1);
    fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, signal);
    auto eng = startedEngine(22050);
    const std::vector<float> out = playToEnd(*eng, eng->loadFile(path));
    // The 1000 mono frames come out as 1000 stereo frames (2000 floats), with the mono sample
    // copied unchanged to both sides.
    ASSERT_EQ(out.size(), 2000U);
    EXPECT_EQ(out[2 * 999], signal[999]);
    EXPECT_EQ(out[2 * 999 + 1], signal[999]);
}

TEST(MemoryTest, AWavImageLoadsUnderItsName) {
    std::vector<std::int16_t> pcm;
    // 50 stereo frames, with the left channel rising by 600 per frame and the right channel
    // falling. The largest value, 49 × 600 = 29400, still fits in int16.
    for (int i = 0; i < 50; ++i) {
        pcm.push_back(static_cast<std::int16_t>(i * 600));
        pcm.push_back(static_cast<std::int16_t>(-i * 600));
    }
    auto eng = startedEngine(44100);
    const AudioSource s = eng->loadMem("click_7", fixtures::wavImage16(44100, 2, pcm));
    // 50 frames at 44100 Hz is about 1133.79 µs, which rounds to 1134.
    EXPECT_EQ(eng->getLength(s).count(), std::llround(50 * 1e6 / 44100));
    const std::vector<float> out = playToEnd(*eng, s);
    ASSERT_EQ(out.size(), 100U);
    // 16-bit samples are scaled by 1/32768, so 29400 becomes 29400/32768.
    EXPECT_EQ(out[2 * 49], 49 * 600 / 32768.0F);
    EXPECT_EQ(out[2 * 49 + 1], -49 * 600 / 32768.0F);
}

// Each value tests one point of the 1/32768 scale: 16384 gives 0.5, -8192 gives -0.25, 32767 stays
// just under 1, and -32768 gives exactly -1. The image is mono, so index 7 is the right channel of
// frame 3 and holds the same value as the left.
TEST(MemoryTest, ImageSamplesComeOutScaled) {
    const std::vector<std::int16_t> pcm{16384, -8192, 32767, -32768};
    auto eng = startedEngine(8000);
    const AudioSource s = eng->loadMem("x", fixtures::wavImage16(8000, 1, pcm));
    eng->play(s);
    const std::vector<float> out = fixtures::render(*eng, 4);
    EXPECT_EQ(out[0], 0.5F);
    EXPECT_EQ(out[2], -0.25F);
    EXPECT_EQ(out[4], 32767.0F / 32768.0F);
    EXPECT_EQ(out[7], -1.0F);
}

TEST(MemoryTest, BrokenImagesFailClearly) {
    auto eng = startedEngine(44100);
    std::vector<std::uint8_t> image = fixtures::wavImage16(44100, 1, std::vector<std::int16_t>(100, 1000));
    // This keeps only the first 20 bytes of a valid image.
    const std::vector<std::uint8_t> header(image.begin(), image.begin() + 20);
    EXPECT_THROW(eng->loadMem("empty", {}), EngineError);
    EXPECT_THROW(eng->loadMem("header", header), EngineError);
    std::vector<std::uint8_t> noise(4000);
    std::mt19937 rng(7);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng());
    }
    EXPECT_THROW(eng->loadMem("noise", noise), EngineError);
    // The valid image loads after three failures in a row, which shows a failed load leaves no
    // state behind that blocks later loads.
    EXPECT_NO_THROW(eng->loadMem("good", image)) << "failures leave the engine usable";
}

class SourceTest : public ::testing::Test {
protected:
    SourceTest() {
        // The sink is set in the constructor body, after the initialiser has started the engine,
        // so any message from start-up itself is not collected. Each message is stored as a
        // (level, text) pair that the tests inspect.
        eng->setMessageSink([this](MessageLevel level, const std::string& text) { messages.emplace_back(level, text); });
        path = folder.file("a.wav");
        // 4800 stereo frames at 48 kHz make a 100 ms file.
        fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, fixtures::ramp(4800, 2));
    }
    fixtures::TempFolder folder;
    std::unique_ptr<Engine> eng = startedEngine(48000);
    std::vector<std::pair<MessageLevel, std::string>> messages;
    std::string path;
};

TEST_F(SourceTest, SamePathGivesTheSameSourceWithAWarning) {
    const AudioSource a = eng->loadFile(path);
    EXPECT_TRUE(messages.empty());
    const AudioSource b = eng->loadFile(path);
    EXPECT_EQ(a, b);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].first, MessageLevel::Warning);
    EXPECT_NE(messages[0].second.find(path), std::string::npos);
    const std::vector<std::uint8_t> image = fixtures::wavImage16(48000, 1, {1, 2, 3});
    // Memory images are keyed by their name, so loading "m" twice gives the same source, and that
    // source differs from the one for the file.
    EXPECT_EQ(eng->loadMem("m", image), eng->loadMem("m", image));
    EXPECT_NE(eng->loadMem("m", image), a);
}

TEST_F(SourceTest, DisposeStopsItsVoicesAndForgetsThePath) {
    const AudioSource a = eng->loadFile(path);
    const VoiceHandle h = eng->play(a);
    fixtures::render(*eng, 10);
    eng->disposeSource(a);
    EXPECT_FALSE(eng->getIsValidVoiceHandle(h));
    // A disposed source reports zero length instead of throwing, but playing it throws.
    EXPECT_EQ(eng->getLength(a), 0us);
    EXPECT_THROW(eng->play(a), EngineError);
    const std::vector<float> out = fixtures::render(*eng, 10);
    // Nothing of the disposed voice is mixed after the dispose, not even a fade-out.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0F; }));
    const AudioSource again = eng->loadFile(path);
    EXPECT_NE(again, a) << "a disposed path loads afresh";
    EXPECT_EQ(eng->getLength(again), 100ms);
    // Disposing an already disposed source, or a default-constructed one, must be a no-op.
    eng->disposeSource(a); // twice: ignored
    eng->disposeSource(AudioSource{});
}

TEST(BadFileTest, EachFailsWithAClearErrorAndNoCrash) {
    fixtures::TempFolder folder;
    const std::string good = folder.file("good.wav");
    fixtures::writeSound(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, fixtures::ramp(4800, 2));
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(folder.file(name), std::ios::binary) << content;
        return folder.file(name);
    };
    std::string noise(8000, '\0');
    std::mt19937 rng(3);
    for (char& c : noise) {
        c = static_cast<char>(rng());
    }
    // A directory whose name looks like a sound file must fail with its own "directory" message,
    // not a generic open failure.
    std::filesystem::create_directory(folder.file("dir.wav"));

    struct Case {
        std::string path;
        std::string words; // a part of the error text
    };
    const std::vector<Case> cases{
        {write("empty.wav", ""), "open"},
        {write("noise.wav", noise), "open"},
        {write("header.wav", bytes.substr(0, 30)), "open"},
        {folder.file("dir.wav"), "directory"},
        {folder.file("missing.wav"), "open"},
    };
    auto eng = startedEngine(48000);
    // Every case must throw EngineError, and the message must contain the case's words. A load
    // that returns normally is recorded as a failure.
    for (const Case& c : cases) {
        try {
            eng->loadFile(c.path);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << c.path << ": " << e.what();
        }
    }
    EXPECT_TRUE(eng->loadFile(good)) << "the engine still loads after failures";
}

TEST(BadFileTest, ATakeCutOffInItsDataPlaysWhatIsThere) {
    fixtures::TempFolder folder;
    const std::string good = folder.file("good.wav");
    fixtures::writeSound(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, fixtures::ramp(4800, 2));
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = folder.file("cut.wav");
    // A 16-bit stereo frame takes 4 bytes. After a 44-byte header this keeps 1000 whole frames
    // plus 2 stray bytes, and the half frame must be dropped rather than rejected.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 44 + 1000 * 4 + 2); // 1000 frames and a half
    auto eng = startedEngine(48000);
    const AudioSource s = eng->loadFile(cut);
    // 1000 frames at 48 kHz is about 20833.33 µs, which rounds to 20833.
    EXPECT_EQ(eng->getLength(s).count(), std::llround(1000 * 1e6 / 48000));
}

TEST(NotRunningTest, EveryOperationFailsOrGivesNothing) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("a.wav");
    fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, fixtures::ramp(480, 1));
    Engine eng(Engine::makeNullBackend());
    // Each of these calls must throw while the engine is not running. getLength, disposeSource and
    // takeMasterPeak are tested separately because they return empty values instead of throwing.
    const std::vector<std::pair<const char*, std::function<void()>>> refused{
        {"loadFile", [&] { eng.loadFile(path); }},
        {"loadMem", [&] { eng.loadMem("m", fixtures::wavImage16(48000, 1, {1})); }},
        {"play", [&] { eng.play(AudioSource{1}); }},
        {"stop", [&] { eng.stop(1); }},
        {"setPause", [&] { eng.setPause(1, false); }},
        {"seek", [&] { eng.seek(1, 1s); }},
        {"setVolume", [&] { eng.setVolume(1, 0.5); }},
        {"setPan", [&] { eng.setPan(1, 0.5); }},
        {"setLooping", [&] { eng.setLooping(1, true); }},
        {"getIsValidVoiceHandle", [&] { eng.getIsValidVoiceHandle(1); }},
        {"listPlaybackDevices", [&] { eng.listPlaybackDevices(); }},
    };
    // Round 0 runs on an engine that was never started. Round 1 runs after the start, load, play
    // and shut-down at the end of round 0.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, call] : refused) {
            EXPECT_THROW(call(), EngineError) << name << " in round " << round;
        }
        EXPECT_EQ(eng.getLength(AudioSource{1}), 0us);
        EXPECT_NO_THROW(eng.disposeSource(AudioSource{1}));
        EXPECT_EQ(eng.takeMasterPeak(), 0.0F);
        EXPECT_FALSE(eng.isInitialized());
        // Round two: after a run and a shut-down, nothing of the run is left.
        eng.init();
        const AudioSource s = eng.loadFile(path);
        const VoiceHandle h = eng.play(s);
        // 480 frames at 48 kHz is 10 ms.
        EXPECT_EQ(eng.getLength(s), 10ms);
        eng.deinit();
        EXPECT_EQ(eng.getLength(s), 0us);
        // After deinit the source's length falls back to zero, while checking a handle throws,
        // just as it does on an engine that was never started.
        EXPECT_THROW(eng.getIsValidVoiceHandle(h), EngineError);
    }
}

TEST(NotRunningTest, AFailedStartLeavesTheEngineRefusing) {
    engine::NullBackendOptions options;
    // With startError set, the null backend fails init with exactly this text, which the test
    // expects to see unchanged in the exception.
    options.startError = "no device";
    Engine eng(Engine::makeNullBackend(options));
    try {
        eng.init();
        FAIL() << "start did not fail";
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "no device");
    }
    EXPECT_FALSE(eng.isInitialized());
    EXPECT_THROW(eng.play(AudioSource{1}), EngineError);
    // The backend's name stays readable after the failed start.
    EXPECT_EQ(eng.backendName(), "Null");
}

} // namespace
