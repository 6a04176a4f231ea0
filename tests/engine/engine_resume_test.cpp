// Resuming voices: to the sample, together, and told to the transport clock; and the output's
// frames placed on the shared clock.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <thread>

#include "audio_fixtures.h"
#include "engine/engine.h"
#include "clock/frame_timeline.h"
#include "clock/transport_sync.h"

using engine::AudioSource;
using engine::Engine;
using engine::VoiceHandle;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kRate = 48000;

class ResumeTest : public ::testing::Test {
protected:
    AudioSource load(Engine& eng, const std::vector<float>& samples) {
        std::string name = "s";
        name += std::to_string(++count);
        name += ".wav";
        const std::string path = folder.file(name);
        fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, samples);
        return eng.loadFile(path);
    }
    // The starts published since `before`, in order.
    static std::vector<std::uint64_t> startsSince(std::uint64_t before) {
        std::vector<std::uint64_t> frames;
        while (auto start = platform::TransportSync::instance().firstStartAfter(before)) {
            frames.push_back(start->frame);
            before = start->sequence;
        }
        return frames;
    }

    fixtures::TempFolder folder;
    int count = 0;
};

// Left channel of interleaved stereo.
std::vector<float> left(const std::vector<float>& stereo) {
    std::vector<float> out(stereo.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = stereo[2 * i];
    }
    return out;
}

TEST_F(ResumeTest, VoicesResumedOneAfterAnotherStartOnTheSameFrame) {
    Engine eng(Engine::makeNullBackend(kRate, 256));
    eng.init();
    const std::vector<float> ramp = fixtures::ramp(1000, 1);
    const AudioSource source = load(eng, ramp);
    fixtures::render(eng, 100);
    const std::uint64_t before = platform::TransportSync::instance().sequence();
    const VoiceHandle a = eng.play(source, 1.0, 0.0, true);
    const VoiceHandle b = eng.play(source, 0.5, 0.0, true);
    eng.setPause(a, false);
    eng.setPause(b, false);
    const std::vector<float> out = left(fixtures::render(eng, 50));
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_FLOAT_EQ(out[i], ramp[i] * 1.5F) << "frame " << i;
    }
    // Once its frame is mixed, a resume starts anew at the next frame.
    const VoiceHandle c = eng.play(source, 1.0, 0.0, true);
    eng.setPause(c, false);
    const std::vector<float> later = left(fixtures::render(eng, 1));
    EXPECT_FLOAT_EQ(later[0], ramp[50] * 1.5F + ramp[0]);
    EXPECT_EQ(startsSince(before), (std::vector<std::uint64_t>{100, 150}));
}

TEST_F(ResumeTest, OnADeviceAResumeLandsOneBlockOnToTheSample) {
    auto backend = std::make_unique<fixtures::PulledDevice>();
    fixtures::PulledDevice* device = backend.get();
    Engine eng(std::move(backend));
    eng.init();
    const std::vector<float> ramp = fixtures::ramp(1000, 1);
    const AudioSource source = load(eng, ramp);
    device->pull(100);
    const std::uint64_t before = platform::TransportSync::instance().sequence();
    const VoiceHandle a = eng.play(source, 1.0, 0.0, true);
    eng.setPause(a, false); // starts on frame 100 + 64, inside the next callback
    const std::vector<float> first = left(device->pull(100));
    for (std::size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(first[i], 0.0F) << "frame " << i;
    }
    for (std::size_t i = 64; i < 100; ++i) {
        ASSERT_FLOAT_EQ(first[i], ramp[i - 64]) << "frame " << i;
    }
    // Too late for the frame, yet within the moment of the first resume: it plays as far in as
    // the voice that made it.
    const VoiceHandle b = eng.play(source, 1.0, 0.0, true);
    eng.setPause(b, false);
    const std::vector<float> second = left(device->pull(10));
    EXPECT_FLOAT_EQ(second[0], ramp[36] * 2.0F);
    EXPECT_EQ(startsSince(before), (std::vector<std::uint64_t>{164}));

    // Long after, a resume is a start of its own.
    std::this_thread::sleep_for(150ms);
    const VoiceHandle c = eng.play(source, 1.0, 0.0, true);
    eng.setPause(c, false);
    EXPECT_EQ(startsSince(before), (std::vector<std::uint64_t>{164, 210 + 64}));
}

TEST_F(ResumeTest, VoicesResumedTogetherMidSoundFadeInAsOne) {
    auto backend = std::make_unique<fixtures::PulledDevice>();
    fixtures::PulledDevice* device = backend.get();
    Engine eng(std::move(backend));
    eng.init();
    const std::vector<float> ramp = fixtures::ramp(2000, 1);
    const AudioSource source = load(eng, ramp);
    device->pull(100);
    const VoiceHandle a = eng.play(source, 1.0, 0.0, true);
    eng.seek(a, 10ms); // frame 480
    eng.setPause(a, false); // starts on frame 164, fading in over 240 frames
    device->pull(100);
    // Too late for frame 164: 36 frames into its sound and into its fade, like the first.
    const VoiceHandle b = eng.play(source, 1.0, 0.0, true);
    eng.seek(b, 10ms);
    eng.setPause(b, false);
    const std::vector<float> out = left(device->pull(300));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t along = 36 + i + 1; // frames of the fade played, counting this one
        const float gain = along < 240 ? static_cast<float>(static_cast<double>(along) / 240.0) : 1.0F;
        ASSERT_EQ(out[i], 2.0F * (ramp[480 + 36 + i] * gain)) << "frame " << i;
    }
}

TEST_F(ResumeTest, ResumingAPlayingVoiceChangesNothingAndAPausedOneGoesOnWhereItStopped) {
    Engine eng(Engine::makeNullBackend(kRate, 256));
    eng.init();
    const std::vector<float> ramp = fixtures::ramp(1000, 1);
    const AudioSource source = load(eng, ramp);
    const std::uint64_t before = platform::TransportSync::instance().sequence();
    const VoiceHandle playing = eng.play(source);
    fixtures::render(eng, 10);
    eng.setPause(playing, false); // not paused: nothing to start
    EXPECT_EQ(left(fixtures::render(eng, 1))[0], ramp[10]);
    // A pause fades out over 5 ms (240 frames); the resume fades in where it fell silent.
    constexpr std::size_t fade = 240;
    eng.setPause(playing, true);
    const std::vector<float> pausing = left(fixtures::render(eng, fade + 20));
    EXPECT_NE(pausing[0], 0.0F);
    EXPECT_TRUE(std::all_of(pausing.begin() + fade - 1, pausing.end(), [](float v) { return v == 0.0F; }));
    eng.setPause(playing, false);
    EXPECT_EQ(left(fixtures::render(eng, fade))[fade - 1], ramp[11 + fade + fade - 1]) << "resumes where it paused";
    EXPECT_EQ(startsSince(before), (std::vector<std::uint64_t>{11 + fade + 20}));
}

TEST_F(ResumeTest, OutputFramesArePlacedOnTheSharedClock) {
    auto backend = std::make_unique<fixtures::PulledDevice>();
    fixtures::PulledDevice* device = backend.get();
    Engine eng(std::move(backend));
    eng.init();
    ASSERT_TRUE(platform::TransportSync::instance().anyOutput());
    const std::shared_ptr<const platform::FrameTimeline> timeline = eng.outputTimeline();
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->latencyNs(), std::optional<std::int64_t>(2'000'000)) << "reported at start";
    // Blocks of 64 frames (1333333.3 ns) handed over on time, one of them 1 ms late.
    const std::int64_t base = 1'000'000'000'000;
    for (int block = 0; block < 10; ++block) {
        const std::int64_t late = block == 4 ? 1'000'000 : 0;
        device->pull(64, base + std::llround(block * 64 * 1e9 / kRate) + late);
    }
    // Frame 100 is heard the latency after its hand-over on time.
    EXPECT_EQ(timeline->deviceMomentOf(100, 0, 640), base + std::llround(100 * 1e9 / kRate) + 2'000'000);
    eng.deinit();
    EXPECT_FALSE(eng.outputTimeline());
}

} // namespace
