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

// Gain ramps and fades last 5 ms: 240 frames at 48 kHz.
constexpr std::size_t kFade = 240;

// Every test here renders offline through a 48 kHz null backend with 256-frame blocks, so kFade's
// 240 frames are exactly 5 ms.
class MixTest : public ::testing::Test {
protected:
    MixTest() : eng(Engine::makeNullBackend(48000, 256)) { eng.init(); }

    AudioSource load(const std::vector<float>& samples, unsigned channels, unsigned rate = 48000) {
        // The counter gives each sound its own path. Loading a path a second time would return the
        // earlier source with a warning instead of the new samples.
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

// Gains apply from a voice's first frame, with no ramp in, which is why exact equality holds from
// frame 0.
TEST_P(PanLawTest, StereoAndMonoFollowTheBalanceLaw) {
    const GainCase c = GetParam();
    const std::vector<float> stereo = fixtures::ramp(64, 2);
    const std::vector<float> mono = fixtures::ramp(64, 1);
    for (unsigned channels : {2U, 1U}) {
        // A mono sound is copied to both sides and then goes through the same pan law as stereo.
        const std::vector<float>& samples = channels == 2 ? stereo : mono;
        const VoiceHandle h = eng.play(load(samples, channels), c.volume, c.pan);
        const std::vector<float> out = fixtures::render(eng, 64);
        for (std::size_t i = 0; i < 64; ++i) {
            const float l = samples[i * channels];
            const float r = channels == 2 ? samples[i * channels + 1] : l;
            ASSERT_EQ(out[2 * i], l * static_cast<float>(c.left)) << "frame " << i << " channels " << channels;
            ASSERT_EQ(out[2 * i + 1], r * static_cast<float>(c.right)) << "frame " << i << " channels " << channels;
        }
        // The 64-frame sound ends exactly as the 64-frame render does, so its handle is already
        // invalid.
        EXPECT_FALSE(eng.getIsValidVoiceHandle(h)) << "the voice ended with its last frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PanLawTest,
                         ::testing::Values(GainCase{1.0, 0.0, 1.0, 1.0}, GainCase{0.5, 0.0, 0.5, 0.5},
                                           GainCase{1.0, 1.0, 0.0, 1.0}, GainCase{1.0, -1.0, 1.0, 0.0},
                                           GainCase{0.8, -0.5, 0.8, 0.8 * 0.5}, GainCase{1.0, 0.25, 0.75, 1.0},
                                           GainCase{0.0, 0.0, 0.0, 0.0}, GainCase{1.5, 0.0, 1.5, 1.5}));

TEST_F(MixTest, VoicesAddUpAndChangesRampOverFiveMilliseconds) {
    const std::vector<float> samples = fixtures::ramp(1000, 2);
    const AudioSource s = load(samples, 2);
    const VoiceHandle a = eng.play(s, 1.0);
    // Voice b is hard left at half volume, so the left output is s + 0.5s and the right output is
    // voice a alone.
    const VoiceHandle b = eng.play(s, 0.5, -1.0);
    std::vector<float> out = fixtures::render(eng, 10);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(out[2 * i], samples[2 * i] + samples[2 * i] * 0.5F);
        EXPECT_EQ(out[2 * i + 1], samples[2 * i + 1]);
    }
    eng.setVolume(a, 0.25);
    eng.setPan(b, 1.0);
    // Frame k of the ramp is k / 240 of the way (from 1); block boundaries play no part.
    out.clear();
    // These blocks add up to 300 frames, and their uneven sizes put block edges in the middle of
    // the 240-frame ramp.
    for (std::size_t frames : {7U, 100U, 133U, 60U}) {
        const std::vector<float> block = fixtures::render(eng, frames);
        out.insert(out.end(), block.begin(), block.end());
    }
    for (std::size_t k = 0; k < kFade; ++k) {
        const std::size_t i = 10 + k;
        // Output frame k is already (k + 1)/240 of the way to the target, so frame 239 lands
        // exactly on it. For example, at k = 119, f is 0.5 and a's gain is 0.625.
        const double f = static_cast<double>(k + 1) / static_cast<double>(kFade);
        const auto a = static_cast<float>(1.0 + (0.25 - 1.0) * f);
        const auto bLeft = static_cast<float>(0.5 + (0.0 - 0.5) * f);
        const auto bRight = static_cast<float>(0.0 + (0.5 - 0.0) * f);
        ASSERT_EQ(out[2 * k], samples[2 * i] * a + samples[2 * i] * bLeft) << "ramp frame " << k;
        ASSERT_EQ(out[2 * k + 1], samples[2 * i + 1] * a + samples[2 * i + 1] * bRight) << "ramp frame " << k;
    }
    // Once the ramp is done, b gives nothing on the left and 0.5 on the right, while a plays at
    // 0.25 on both sides.
    for (std::size_t k = kFade; k < 300; ++k) {
        const std::size_t i = 10 + k;
        EXPECT_EQ(out[2 * k], samples[2 * i] * 0.25F);
        EXPECT_EQ(out[2 * k + 1], samples[2 * i + 1] * 0.25F + samples[2 * i + 1] * 0.5F);
    }
}

// Every change to a sounding voice, heard in an offline render.
struct ChangeCase {
    const char* name;
    double volume; // at the start
    double pan;
    bool paused;
    // A captureless lambda converts to this plain function pointer, which keeps the case a simple
    // aggregate.
    void (*change)(Engine&, VoiceHandle);
    double left; // the gains once the change is through
    double right;
    std::size_t settle;    // frames from the change until the output is exactly the new gains
    std::int64_t position; // the sound's frame at output frame i, less i, after the change
    bool valid;            // whether the handle stays valid
};

class ChangeTest : public MixTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, RampsWithoutAClickAndSettlesOnTheNewGains) {
    const ChangeCase c = GetParam();
    constexpr std::size_t before = 1000;
    constexpr std::size_t after = 1500;
    const std::vector<float> sine = fixtures::sine(440.0, 0.5, 48000, 48000, 1);
    // ownStep is the largest jump between neighbouring samples of the sine itself, about 2π × 440
    // × 0.5 / 48000 ≈ 0.029. It is the baseline for judging clicks.
    float ownStep = 0.0F;
    for (std::size_t i = 1; i < sine.size(); ++i) {
        ownStep = std::max(ownStep, std::fabs(sine[i] - sine[i - 1]));
    }
    const VoiceHandle h = eng.play(load(sine, 1), c.volume, c.pan, c.paused);
    // The paused cases seek before the change, so the later resume starts in the middle of the
    // sound rather than at its first frame.
    if (c.paused) {
        eng.seek(h, 250'568us); // frame 12027, near a crest
    }
    std::vector<float> out = fixtures::render(eng, before);
    // Reading the peaks clears them, so the later reads cover only the frames after the change.
    eng.takeVoicePeak(h);
    eng.takeMasterPeak();
    c.change(eng, h);
    EXPECT_EQ(eng.getIsValidVoiceHandle(h), c.valid) << "the API sees the change at once";
    // Blocks of another size than the ramp's.
    for (std::size_t done = 0; done < after; done += 100) {
        const std::vector<float> block = fixtures::render(eng, 100);
        out.insert(out.end(), block.begin(), block.end());
    }
    float step = 0.0F;
    for (std::size_t i = 1; i < before + after; ++i) {
        step = std::max({step, std::fabs(out[2 * i] - out[2 * i - 2]), std::fabs(out[2 * i + 1] - out[2 * i - 1])});
    }
    // The meters read the ramped output.
    float loudest = 0.0F;
    // The scan starts at the first sample after the change, because the peaks were cleared there.
    for (std::size_t i = 2 * before; i < out.size(); ++i) {
        loudest = std::max(loudest, std::fabs(out[i]));
    }
    EXPECT_EQ(eng.takeMasterPeak(), loudest);
    if (c.valid) {
        EXPECT_EQ(eng.takeVoicePeak(h), loudest);
    }
    RecordProperty("largest_step", std::to_string(step));
    // A change may at most double the sine's own largest step. A gain that jumped instead of
    // ramping would go over this bound.
    EXPECT_LE(step, 2.0F * ownStep) << c.name;
    // From the settle frame on, the output must be the sine at output frame i shifted by the
    // case's position, times the new gains, exactly.
    for (std::size_t i = before + c.settle; i < before + after; ++i) {
        const float s = sine[static_cast<std::size_t>(static_cast<std::int64_t>(i) + c.position)];
        ASSERT_EQ(out[2 * i], s * static_cast<float>(c.left)) << c.name << " frame " << i;
        ASSERT_EQ(out[2 * i + 1], s * static_cast<float>(c.right)) << c.name << " frame " << i;
    }
}

// For seek, 501708 µs at 48 kHz is 24081.98 frames, which rounds to 24082. That frame is heard
// from output frame 1000 + 240, after the fade-out, so position is 24082 - 1240. For resume,
// 250568 µs gives frame 12027 at output frame 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeTest,
    ::testing::Values(
        ChangeCase{"mute", 1.0, 0.0, false, [](Engine& e, VoiceHandle h) { e.setVolume(h, 0.0); }, 0.0, 0.0, kFade, 0, true},
        ChangeCase{"unmute", 0.0, 0.0, false, [](Engine& e, VoiceHandle h) { e.setVolume(h, 1.0); }, 1.0, 1.0, kFade, 0, true},
        ChangeCase{"fader", 1.0, 0.0, false, [](Engine& e, VoiceHandle h) { e.setVolume(h, 0.2); }, 0.2, 0.2, kFade, 0, true},
        ChangeCase{"pan", 1.0, -1.0, false, [](Engine& e, VoiceHandle h) { e.setPan(h, 1.0); }, 0.0, 1.0, kFade, 0, true},
        // The master reaches a voice folded into its volume (here 0.8 at master 1, then 0).
        ChangeCase{"master", 0.8, 0.0, false, [](Engine& e, VoiceHandle h) { e.setVolume(h, 0.8 * 0.0); }, 0.0, 0.0, kFade, 0, true},
        ChangeCase{"stop", 1.0, 0.0, false, [](Engine& e, VoiceHandle h) { e.stop(h); }, 0.0, 0.0, kFade, 0, false},
        ChangeCase{"pause", 1.0, 0.0, false, [](Engine& e, VoiceHandle h) { e.setPause(h, true); }, 0.0, 0.0, kFade, 0, true},
        // Fades out where it was, then in from frame 24082, near a trough.
        ChangeCase{"seek", 1.0, 0.0, false, [](Engine& e, VoiceHandle h) { e.seek(h, 501'708us); }, 1.0, 1.0, 2 * kFade,
                   24082 - static_cast<std::int64_t>(1000 + kFade), true},
        // Resumed mid-sound it fades in.
        ChangeCase{"resume", 1.0, 0.0, true, [](Engine& e, VoiceHandle h) { e.setPause(h, false); }, 1.0, 1.0, kFade,
                   12027 - 1000, true}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(MixTest, AStoppedVoiceFadesOutWithoutHoldingItsSlotOrItsSound) {
    const std::vector<float> sine = fixtures::sine(440.0, 0.5, 48000, 4800, 2);
    const AudioSource s = load(sine, 2);
    const VoiceHandle first = eng.play(s);
    fixtures::render(eng, 100);
    eng.stop(first);
    // A stop invalidates the handle at once, although the voice keeps sounding while it fades.
    EXPECT_FALSE(eng.getIsValidVoiceHandle(first));
    EXPECT_EQ(eng.takeVoicePeak(first), 0.0F) << "the fading voice is out of the handle's reach";
    // A voice started at its sound's first frame is exact from that frame, fade-out or not.
    const VoiceHandle second = eng.play(s, 1.0, 1.0); // right only
    const std::vector<float> out = fixtures::render(eng, 2 * kFade);
    EXPECT_TRUE(eng.getIsValidVoiceHandle(second));
    for (std::size_t i = 0; i < 2 * kFade; ++i) {
        // The fade-out gain on frame i is 1 - (i + 1)/240. Frame 0 is already at 239/240, and
        // frame 239 reaches zero.
        const float fade = i < kFade ? static_cast<float>(1.0 - static_cast<double>(i + 1) / static_cast<double>(kFade)) : 0.0F;
        ASSERT_EQ(out[2 * i], sine[2 * (100 + i)] * fade) << "the stopped voice fades out, frame " << i;
        // During the fade the right channel still carries the stopped voice, so only frames from
        // kFade on show the new voice alone.
        if (i >= kFade) {
            ASSERT_EQ(out[2 * i + 1], sine[2 * i + 1]) << "only the new voice, frame " << i;
        }
    }
    // A non-zero first frame shows the stopped voice really fades instead of being cut.
    EXPECT_NE(out[0], 0.0F);
    // Freeing the sound ends a fade-out still under way.
    const VoiceHandle third = eng.play(s);
    fixtures::render(eng, 10);
    eng.stop(third);
    eng.disposeSource(s);
    const std::vector<float> freed = fixtures::render(eng, 10);
    // Disposing the source silences its fading voice at once.
    EXPECT_TRUE(std::all_of(freed.begin(), freed.end(), [](float v) { return v == 0.0F; }));
}

TEST_F(MixTest, PausedVoiceIsSilentAndResumesFromItsStart) {
    const std::vector<float> samples = fixtures::ramp(100, 2);
    const VoiceHandle h = eng.play(load(samples, 2), 1.0, 0.0, true);
    const std::vector<float> silent = fixtures::render(eng, 500);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0F; }));
    EXPECT_TRUE(eng.getIsValidVoiceHandle(h)) << "a paused voice never ends";
    eng.setPause(h, false);
    const std::vector<float> out = fixtures::render(eng, 4);
    // A paused voice that has not yet played resumes from frame 0 with no fade-in, so the samples
    // match exactly. Index 6 is the left channel of frame 3.
    EXPECT_EQ(out[0], samples[0]);
    EXPECT_EQ(out[6], samples[6]);
}

TEST_F(MixTest, SeekMovesToTheFrameOfThePosition) {
    const std::vector<float> samples = fixtures::ramp(48000, 2);
    const VoiceHandle h = eng.play(load(samples, 2), 1.0, 0.0, true);
    eng.seek(h, 250ms); // frame 12000 at 48 kHz
    eng.setPause(h, false);
    // Mid-sound it fades in; the ramp's last frame is at full gain.
    std::vector<float> out = fixtures::render(eng, kFade);
    // The first frame of a fade-in in the middle of the sound plays at 1/240 of full gain.
    EXPECT_EQ(out[0], samples[2 * 12000] * static_cast<float>(1.0 / kFade));
    EXPECT_EQ(out[2 * (kFade - 1)], samples[2 * (12000 + kFade - 1)]);
    // While sounding, it fades out, moves, and fades in.
    eng.seek(h, 1001us); // 48.048 frames rounds to 48
    out = fixtures::render(eng, 2 * kFade);
    // The last frame of the fade-out is at gain zero, and the fade-in from frame 48 starts on the
    // next frame.
    EXPECT_EQ(out[2 * (kFade - 1)], 0.0F);
    EXPECT_EQ(out[2 * kFade], samples[2 * 48] * static_cast<float>(1.0 / kFade));
    EXPECT_EQ(out[2 * (2 * kFade - 1)], samples[2 * (48 + kFade - 1)]);
    // The sound lasts 1 s, so a 2 s seek fades out and then ends the voice. The frame after the
    // 240-frame fade is silent.
    eng.seek(h, 2s);
    out = fixtures::render(eng, kFade + 4);
    EXPECT_EQ(out[2 * (kFade + 3)], 0.0F);
    EXPECT_FALSE(eng.getIsValidVoiceHandle(h)) << "seeking past the end ends the voice";
}

TEST_F(MixTest, LoopingRepeatsUntilStoppedAndAPlainVoiceEnds) {
    const std::vector<float> samples = fixtures::ramp(100, 1);
    const AudioSource s = load(samples, 1);
    // The looped voice is hard right and the plain voice hard left, so each channel can be checked
    // on its own.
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
    eng.seek(looped, 1s); // 48000 frames wrap into the 100-frame loop, reached after a fade-out
    // 48000 % 100 is 0, so after the 240-frame fade-out the loop fades in from frame 0. Output
    // frame 479 then plays sound frame (48000 + 239) % 100 = 39 at full gain.
    EXPECT_EQ(fixtures::render(eng, 2 * kFade)[2 * (2 * kFade - 1) + 1], samples[(48000 + kFade - 1) % 100]);
    eng.stop(looped);
    EXPECT_FALSE(eng.getIsValidVoiceHandle(looped));
    const std::vector<float> after = fixtures::render(eng, kFade + 10);
    EXPECT_NE(after[1], 0.0F) << "it fades out";
    // The stop fades the looped voice out. From output frame 239 on, every sample is zero.
    EXPECT_TRUE(std::all_of(after.begin() + 2 * (kFade - 1), after.end(), [](float v) { return v == 0.0F; }));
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
    // Calls made with the stale handle must have no effect on the voice that now holds its slot.
    eng.setVolume(old, 0.0);
    eng.setPause(old, true);
    eng.stop(old);
    EXPECT_TRUE(eng.getIsValidVoiceHandle(current));
    EXPECT_EQ(fixtures::render(eng, 1)[0], 1.0F / 4096.0F) << "a stale handle must not touch the new voice";
}

TEST_F(MixTest, FullPoolRefusesAnotherVoice) {
    const AudioSource s = load(fixtures::ramp(10, 2), 2);
    // 1024 paused voices fill the pool, so the next play throws.
    for (int i = 0; i < 1024; ++i) {
        eng.play(s, 1.0, 0.0, true);
    }
    EXPECT_THROW(eng.play(s), engine::EngineError);
}

TEST_F(MixTest, AFadingVoiceNeverKeepsANewOneFromStarting) {
    const AudioSource s = load(fixtures::sine(440.0, 0.5, 48000, 4800, 2), 2);
    std::vector<VoiceHandle> fading;
    for (int i = 0; i < 4; ++i) {
        fading.push_back(eng.play(s));
    }
    fixtures::render(eng, 50);
    // Stopping frees each slot at once, although the four voices are still fading out.
    for (const VoiceHandle h : fading) {
        eng.stop(h);
    }
    // The whole pool is free at once, the four fading slots included.
    for (std::size_t i = 0; i < 1024; ++i) {
        // Every play must return a non-zero handle.
        ASSERT_NE(eng.play(s, 1.0, 0.0, true), 0U) << "voice " << i;
    }
    EXPECT_THROW(eng.play(s), engine::EngineError);
    // This render lets the four fade-outs run while the pool is full.
    fixtures::render(eng, 10);
}

TEST_F(MixTest, PeaksHoldTheLoudestSampleSinceTheLastRead) {
    // 200 floats make 100 stereo frames at 0.1. Index 50 is the left channel of frame 25.
    std::vector<float> samples(200, 0.1F);
    samples[50] = -0.8F; // frame 25, left
    const AudioSource s = load(samples, 2);
    const VoiceHandle a = eng.play(s, 0.5);
    const VoiceHandle b = eng.play(s, 1.0, 1.0); // left silent
    fixtures::render(eng, 60);
    // Voice a's peak is 0.8 × 0.5 = 0.4. Voice b is hard right, so only its 0.1 on the right
    // counts.
    EXPECT_FLOAT_EQ(eng.takeVoicePeak(a), 0.4F);
    EXPECT_FLOAT_EQ(eng.takeVoicePeak(b), 0.1F);
    // The master peak is taken over both mixed channels. The left has 0.4 from a plus 0 from b,
    // which beats the right's 0.05 + 0.1.
    EXPECT_FLOAT_EQ(eng.takeMasterPeak(), 0.4F + 0.0F);
    EXPECT_EQ(eng.takeVoicePeak(a), 0.0F) << "a read clears the peak";
    EXPECT_EQ(eng.takeMasterPeak(), 0.0F);
    fixtures::render(eng, 10);
    // The next 10 frames hold no spike, so the loudest is the right channel: 0.05 from a plus 0.1
    // from b.
    EXPECT_FLOAT_EQ(eng.takeMasterPeak(), 0.1F + 0.05F);
    // Handle 0 reads as zero.
    EXPECT_EQ(eng.takeVoicePeak(0), 0.0F);
}

TEST_F(MixTest, FramesRenderedCountsFromInit) {
    fixtures::render(eng, 300);
    fixtures::render(eng, 20);
    // The count adds up over renders of any size: 300 + 20 = 320. A deinit followed by init starts
    // it again from zero.
    EXPECT_EQ(eng.framesRendered(), 320U);
    eng.deinit();
    eng.init();
    EXPECT_EQ(eng.framesRendered(), 0U);
}

} // namespace
