// Offline renders through the null backend: what each voice operation does to the samples.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "audio_fixtures.h"
#include "engine/engine.h"

using engine::AudioSource;
using engine::Engine;
using engine::VoiceHandle;
using namespace std::chrono_literals;

namespace {

class MixTest : public ::testing::Test {
protected:
    MixTest() : eng(Engine::makeNullBackend(48000, 256)) { eng.init(); }

    AudioSource load(const std::vector<float>& samples, unsigned channels, unsigned rate = 48000) {
        const std::string path = folder.file("s" + std::to_string(++count) + ".wav");
        fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, channels, samples);
        return eng.loadFile(path);
    }

    fixtures::TempFolder folder;
    Engine eng;
    int count = 0;
};

struct GainCase {
    double volume;
    double pan;
    double left;  // expected gain of the left channel
    double right; // expected gain of the right channel
};

class PanLawTest : public MixTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(PanLawTest, StereoAndMonoFollowTheBalanceLaw) {
    const GainCase c = GetParam();
    const std::vector<float> stereo = fixtures::ramp(64, 2);
    const std::vector<float> mono = fixtures::ramp(64, 1);
    for (unsigned channels : {2U, 1U}) {
        const std::vector<float>& samples = channels == 2 ? stereo : mono;
        const VoiceHandle h = eng.play(load(samples, channels), c.volume, c.pan);
        const std::vector<float> out = fixtures::render(eng, 64);
        for (std::size_t i = 0; i < 64; ++i) {
            const float l = samples[i * channels];
            const float r = channels == 2 ? samples[i * channels + 1] : l;
            ASSERT_EQ(out[2 * i], l * static_cast<float>(c.left)) << "frame " << i << " channels " << channels;
            ASSERT_EQ(out[2 * i + 1], r * static_cast<float>(c.right)) << "frame " << i << " channels " << channels;
        }
        EXPECT_FALSE(eng.getIsValidVoiceHandle(h)) << "the voice ended with its last frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PanLawTest,
                         ::testing::Values(GainCase{1.0, 0.0, 1.0, 1.0}, GainCase{0.5, 0.0, 0.5, 0.5},
                                           GainCase{1.0, 1.0, 0.0, 1.0}, GainCase{1.0, -1.0, 1.0, 0.0},
                                           GainCase{0.8, -0.5, 0.8, 0.8 * 0.5}, GainCase{1.0, 0.25, 0.75, 1.0},
                                           GainCase{0.0, 0.0, 0.0, 0.0}, GainCase{1.5, 0.0, 1.5, 1.5}));

TEST_F(MixTest, VoicesAddUpAndChangesApplyFromTheNextFrame) {
    const std::vector<float> samples = fixtures::ramp(100, 2);
    const AudioSource s = load(samples, 2);
    const VoiceHandle a = eng.play(s, 1.0);
    const VoiceHandle b = eng.play(s, 0.5, -1.0);
    std::vector<float> out = fixtures::render(eng, 10);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(out[2 * i], samples[2 * i] + samples[2 * i] * 0.5F);
        EXPECT_EQ(out[2 * i + 1], samples[2 * i + 1]);
    }
    eng.setVolume(a, 0.25);
    eng.setPan(b, 1.0);
    out = fixtures::render(eng, 10);
    for (std::size_t i = 10; i < 20; ++i) {
        const std::size_t k = i - 10;
        EXPECT_EQ(out[2 * k], samples[2 * i] * 0.25F);
        EXPECT_EQ(out[2 * k + 1], samples[2 * i + 1] * 0.25F + samples[2 * i + 1] * 0.5F);
    }
}

TEST_F(MixTest, PausedVoiceIsSilentAndResumesFromItsStart) {
    const std::vector<float> samples = fixtures::ramp(100, 2);
    const VoiceHandle h = eng.play(load(samples, 2), 1.0, 0.0, true);
    const std::vector<float> silent = fixtures::render(eng, 500);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0F; }));
    EXPECT_TRUE(eng.getIsValidVoiceHandle(h)) << "a paused voice never ends";
    eng.setPause(h, false);
    const std::vector<float> out = fixtures::render(eng, 4);
    EXPECT_EQ(out[0], samples[0]);
    EXPECT_EQ(out[6], samples[6]);
}

TEST_F(MixTest, SeekMovesToTheFrameOfThePosition) {
    const std::vector<float> samples = fixtures::ramp(48000, 2);
    const VoiceHandle h = eng.play(load(samples, 2), 1.0, 0.0, true);
    eng.seek(h, 250ms); // frame 12000 at 48 kHz
    eng.setPause(h, false);
    std::vector<float> out = fixtures::render(eng, 2);
    EXPECT_EQ(out[0], samples[2 * 12000]);
    eng.seek(h, 1001us); // 48.048 frames rounds to 48
    out = fixtures::render(eng, 1);
    EXPECT_EQ(out[0], samples[2 * 48]);
    eng.seek(h, 2s);
    out = fixtures::render(eng, 4);
    EXPECT_EQ(out[0], 0.0F);
    EXPECT_FALSE(eng.getIsValidVoiceHandle(h)) << "seeking past the end ends the voice";
}

TEST_F(MixTest, LoopingRepeatsUntilStoppedAndAPlainVoiceEnds) {
    const std::vector<float> samples = fixtures::ramp(100, 1);
    const AudioSource s = load(samples, 1);
    const VoiceHandle looped = eng.play(s, 1.0, 1.0);
    eng.setLooping(looped, true);
    const VoiceHandle once = eng.play(s, 1.0, -1.0);
    const std::vector<float> out = fixtures::render(eng, 250);
    for (std::size_t i = 0; i < 250; ++i) {
        ASSERT_EQ(out[2 * i + 1], samples[i % 100]) << "looped frame " << i;
        ASSERT_EQ(out[2 * i], i < 100 ? samples[i] : 0.0F) << "plain frame " << i;
    }
    EXPECT_TRUE(eng.getIsValidVoiceHandle(looped));
    EXPECT_FALSE(eng.getIsValidVoiceHandle(once));
    eng.seek(looped, 1s); // 48000 frames wrap into the 100-frame loop
    EXPECT_EQ(fixtures::render(eng, 1)[1], samples[48000 % 100]);
    eng.stop(looped);
    EXPECT_FALSE(eng.getIsValidVoiceHandle(looped));
    const std::vector<float> after = fixtures::render(eng, 10);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0F; }));
}

TEST_F(MixTest, StaleHandleStaysInvalidAfterItsSlotIsReused) {
    const AudioSource s = load(fixtures::ramp(10, 2), 2);
    const VoiceHandle old = eng.play(s, 1.0, 0.0, true);
    eng.stop(old);
    std::vector<VoiceHandle> fresh;
    // Cycle through every slot so that the old one is handed out again.
    for (int i = 0; i < 2 * 1024; ++i) {
        const VoiceHandle h = eng.play(s, 1.0, 0.0, true);
        EXPECT_NE(h, old);
        eng.stop(h);
    }
    const VoiceHandle current = eng.play(s, 1.0, 0.0, false);
    EXPECT_FALSE(eng.getIsValidVoiceHandle(old));
    eng.setVolume(old, 0.0);
    eng.setPause(old, true);
    eng.stop(old);
    EXPECT_TRUE(eng.getIsValidVoiceHandle(current));
    EXPECT_EQ(fixtures::render(eng, 1)[0], 1.0F / 4096.0F) << "a stale handle must not touch the new voice";
}

TEST_F(MixTest, FullPoolRefusesAnotherVoice) {
    const AudioSource s = load(fixtures::ramp(10, 2), 2);
    for (int i = 0; i < 1024; ++i) {
        eng.play(s, 1.0, 0.0, true);
    }
    EXPECT_THROW(eng.play(s), engine::EngineError);
}

TEST_F(MixTest, PeaksHoldTheLoudestSampleSinceTheLastRead) {
    std::vector<float> samples(200, 0.1F);
    samples[50] = -0.8F; // frame 25, left
    const AudioSource s = load(samples, 2);
    const VoiceHandle a = eng.play(s, 0.5);
    const VoiceHandle b = eng.play(s, 1.0, 1.0); // left silent
    fixtures::render(eng, 60);
    EXPECT_FLOAT_EQ(eng.takeVoicePeak(a), 0.4F);
    EXPECT_FLOAT_EQ(eng.takeVoicePeak(b), 0.1F);
    EXPECT_FLOAT_EQ(eng.takeMasterPeak(), 0.4F + 0.0F);
    EXPECT_EQ(eng.takeVoicePeak(a), 0.0F) << "a read clears the peak";
    EXPECT_EQ(eng.takeMasterPeak(), 0.0F);
    fixtures::render(eng, 10);
    EXPECT_FLOAT_EQ(eng.takeMasterPeak(), 0.1F + 0.05F);
    EXPECT_EQ(eng.takeVoicePeak(0), 0.0F);
}

TEST_F(MixTest, FramesRenderedCountsFromInit) {
    fixtures::render(eng, 300);
    fixtures::render(eng, 20);
    EXPECT_EQ(eng.framesRendered(), 320U);
    eng.deinit();
    eng.init();
    EXPECT_EQ(eng.framesRendered(), 0U);
}

} // namespace
