// The life of streamed voices: a stopped voice's feed outlives its fade-out, however small the
// device's blocks; a start on a stalled disk waits once for all its voices and publishes the
// frame the audio thread really starts them on.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <random>
#include <thread>

#include "audio_fixtures.h"
#include "engine/engine.h"
#include "clock/transport_sync.h"

using engine::AudioSource;
using engine::Engine;
using engine::VoiceHandle;
using namespace std::chrono_literals;

namespace {

using fixtures::rampAt;
using fixtures::peakOf;
using fixtures::rampFile;

struct BlockCase {
    unsigned rate;
    std::size_t block;
};

class StopFadeTest : public ::testing::TestWithParam<BlockCase> {};

// Stop, one block, then more calls that collect what the audio thread let go of, while the
// fade-out still reads the feed: the feed must still be there, and the fade the ramp's.
TEST_P(StopFadeTest, AStoppedVoiceFadesOutFromItsFeedAcrossBlocks) {
    const auto [rate, block] = GetParam();
    fixtures::TempFolder folder;
    Engine eng(Engine::makeNullBackend(rate, static_cast<unsigned>(block)));
    eng.setWholeFileLimit(0);
    eng.init();
    const AudioSource source = eng.loadFile(rampFile(folder, "r.wav", rate, 16384));
    const std::size_t fade = (rate + 100) / 200;
    const std::size_t played = 2 * block;
    const VoiceHandle voice = eng.play(source);
    fixtures::render(eng, played);
    eng.stop(voice);
    std::vector<float> out = fixtures::render(eng, block);
    for (int again = 0; again < 3; ++again) {
        eng.stop(voice);
        const VoiceHandle other = eng.play(source, 1.0, 0.0, true);
        std::this_thread::sleep_for(10ms); // the reader lets go of retired feeds between rounds
        eng.stop(other);
    }
    const std::vector<float> rest = fixtures::render(eng, fade + block);
    out.insert(out.end(), rest.begin(), rest.end());
    for (std::size_t k = 1; k <= fade; ++k) {
        const double expected = rampAt(played + k - 1) * (1.0 - static_cast<double>(k) / static_cast<double>(fade));
        ASSERT_NEAR(out[2 * (k - 1)], expected, 1e-5) << "fade frame " << k;
    }
    for (std::size_t i = fade; i < out.size() / 2; ++i) {
        ASSERT_EQ(out[2 * i], 0.0F) << "frame " << i << " after the fade";
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, StopFadeTest,
                         ::testing::Values(BlockCase{48000, 64}, BlockCase{48000, 128}, BlockCase{48000, 256},
                                           BlockCase{192000, 512}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.block);
                         });

TEST(LifetimeStressTest, PlayStopSeekVolumeAndLoopWhileSmallBlocksRender) {
    fixtures::TempFolder folder;
    // A device of 64-frame blocks whose audio thread is a test thread.
    auto* device = new fixtures::PulledDevice;
    Engine eng{std::unique_ptr<engine::Backend>(device)};
    eng.setWholeFileLimit(0);
    eng.init();
    const AudioSource a = eng.loadFile(rampFile(folder, "a.wav", 48000, 48000));
    const AudioSource b = eng.loadFile(rampFile(folder, "b.wav", 48000, 6000));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int n = 0; n < 20000 && !done.load(std::memory_order_acquire); ++n) {
            device->pull(64);
            if (n % 8 == 0) {
                std::this_thread::yield();
            }
        }
    });
    std::mt19937 random(7);
    std::vector<VoiceHandle> voices;
    for (int round = 0; round < 1500; ++round) {
        const unsigned what = random() % 6;
        if (voices.empty() || what == 0) {
            voices.push_back(eng.play(round % 2 == 0 ? a : b, 0.5, 0.0, round % 3 == 0));
            eng.setPause(voices.back(), false);
            continue;
        }
        const std::size_t pick = random() % voices.size();
        const VoiceHandle v = voices[pick];
        switch (what) {
        case 1:
            eng.stop(v);
            voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(pick));
            break;
        case 2:
            eng.seek(v, std::chrono::microseconds(random() % 900'000));
            break;
        case 3:
            eng.setVolume(v, 0.1 * (random() % 10));
            break;
        case 4:
            eng.setLooping(v, random() % 2 == 0);
            break;
        default:
            eng.setPause(v, random() % 2 == 0);
            break;
        }
        if (voices.size() > 12) {
            eng.stop(voices.front());
            voices.erase(voices.begin());
        }
    }
    for (VoiceHandle v : voices) {
        eng.stop(v);
    }
    done.store(true, std::memory_order_release);
    audio.join();
    // Once the last fade-out has run, nothing sounds and every feed can go.
    for (int n = 0; n < 10; ++n) {
        device->pull(64);
    }
    EXPECT_EQ(peakOf(device->pull(64)), 0.0F);
    const VoiceHandle fresh = eng.play(a);
    eng.stop(fresh);
    for (VoiceHandle v : voices) {
        EXPECT_FALSE(eng.getIsValidVoiceHandle(v));
    }
}

// The starts published since `before`, in order.
std::vector<std::uint64_t> startsSince(std::uint64_t before) {
    std::vector<std::uint64_t> frames;
    while (auto start = platform::TransportSync::instance().firstStartAfter(before)) {
        frames.push_back(start->frame);
        before = start->sequence;
    }
    return frames;
}

// A stalled disk at the start of playback: the reader is held while every voice is resumed.
class StalledStartTest : public ::testing::Test {
protected:
    StalledStartTest() {
        eng.setWholeFileLimit(0);
        eng.init();
    }
    ~StalledStartTest() override { eng.holdReader(false); }

    fixtures::TempFolder folder;
    fixtures::PulledDevice* device = new fixtures::PulledDevice;
    Engine eng{std::unique_ptr<engine::Backend>(device)};
};

TEST_F(StalledStartTest, VoicesResumedOnAStalledDiskWaitOnceAndStartOnThePublishedFrame) {
    constexpr int kVoices = 4;
    std::vector<AudioSource> sources;
    for (int i = 0; i < kVoices; ++i) {
        sources.push_back(eng.loadFile(rampFile(folder, "t" + std::to_string(i) + ".wav", 48000, 96000)));
    }
    for (int n = 0; n < 10; ++n) {
        device->pull(64);
    }
    const std::uint64_t before = platform::TransportSync::instance().sequence();
    eng.holdReader(true);
    std::vector<VoiceHandle> voices;
    for (const AudioSource& s : sources) {
        voices.push_back(eng.play(s, 1.0, 0.0, true));
        eng.setPause(voices.back(), false);
    }
    // The whole start waited once, not once per voice, and nothing is heard while the disk stalls.
    EXPECT_EQ(eng.streamStats().primeWaits, 1U);
    const std::uint64_t first = eng.framesRendered();
    std::vector<float> out;
    for (int n = 0; n < 40; ++n) {
        const std::vector<float> block = device->pull(64);
        out.insert(out.end(), block.begin(), block.end());
    }
    eng.holdReader(false);
    std::optional<std::size_t> found;
    for (int n = 0; n < 4000 && !found; ++n) {
        std::this_thread::sleep_for(200us);
        const std::vector<float> block = device->pull(64);
        out.insert(out.end(), block.begin(), block.end());
        for (std::size_t i = out.size() / 2 - 64; i < out.size() / 2 && !found; ++i) {
            if (out[2 * i] != 0.0F) {
                found = i;
            }
        }
    }
    ASSERT_TRUE(found) << "the voices never started";
    const std::size_t heard = *found;
    EXPECT_GE(heard, std::size_t{40 * 64}) << "they started while the disk stalled";
    // All of them from their first frame, together.
    for (std::size_t k = 0; k < 32 && heard + k < out.size() / 2; ++k) {
        ASSERT_FLOAT_EQ(out[2 * (heard + k)], kVoices * rampAt(k)) << "frame " << k << " of the start";
    }
    std::vector<std::uint64_t> starts = startsSince(before);
    for (int n = 0; n < 2000 && starts.empty(); ++n) {
        std::this_thread::sleep_for(1ms); // published off the audio thread, by the reader's next round
        starts = startsSince(before);
    }
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{first + heard})) << "one start, on the frame first heard";
}

} // namespace
