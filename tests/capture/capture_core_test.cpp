// The ring, the recording and the fake input with real threads and no Qt in between, so that
// ThreadSanitizer sees every hand-over between the audio, disk and control threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/fake_input_backend.h"
#include "capture/frame_ring.h"
#include "capture/recording.h"
#include "core_waits.h"
#include "take_file.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

struct RingCase {
    std::size_t minFrames;
    unsigned channels;
    std::size_t writeBlock;
    std::size_t readBlock;
};

class RingTraffic : public ::testing::TestWithParam<RingCase> {};

// Frames come out in order and whole across many wrap-arounds, whatever the block sizes.
TEST_P(RingTraffic, KeepsOrderAcrossWrapArounds) {
    const RingCase c = GetParam();
    capture::FrameRing ring(c.minFrames, c.channels);
    ASSERT_GE(ring.capacity(), c.minFrames);
    std::vector<float> block(c.writeBlock * c.channels);
    std::vector<float> out(c.readBlock * c.channels);
    std::size_t written = 0;
    std::size_t read = 0;
    const std::size_t total = ring.capacity() * 7 + 3;
    while (read < total) {
        const std::size_t want = std::min(c.writeBlock, total - written);
        for (std::size_t f = 0; f < want; ++f) {
            for (unsigned ch = 0; ch < c.channels; ++ch) {
                block[f * c.channels + ch] = static_cast<float>(written + f) + 0.25f * static_cast<float>(ch);
            }
        }
        written += ring.write(block.data(), want);
        ASSERT_EQ(ring.readable() + ring.writable(), ring.capacity());
        const std::size_t got = ring.read(out.data(), c.readBlock);
        for (std::size_t f = 0; f < got; ++f) {
            for (unsigned ch = 0; ch < c.channels; ++ch) {
                ASSERT_EQ(out[f * c.channels + ch], static_cast<float>(read + f) + 0.25f * static_cast<float>(ch))
                    << "frame " << read + f;
            }
        }
        read += got;
    }
    EXPECT_EQ(written, total);
}

INSTANTIATE_TEST_SUITE_P(Blocks, RingTraffic,
                         ::testing::Values(RingCase{8, 2, 3, 5}, RingCase{8, 1, 8, 8}, RingCase{100, 2, 64, 17},
                                           RingCase{1000, 4, 999, 1}, RingCase{16, 2, 1, 16}));

TEST(RingTraffic, SilenceAndRefusalWhenFull) {
    capture::FrameRing ring(4, 2);
    const float frames[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(ring.write(frames, 3), 3u);
    EXPECT_EQ(ring.writeSilence(5), 1u);
    EXPECT_EQ(ring.write(frames, 1), 0u);
    float out[8] = {};
    EXPECT_EQ(ring.read(out, 8), 4u);
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0}));
    EXPECT_EQ(ring.read(out, 8), 0u);
}

float toneAt(std::uint64_t n, unsigned ch) {
    const float v = sineAt(n, 441.0, 0.5, 44100.0);
    return ch == 0 ? v : -v;
}

// A recording fed by the fake's own thread in real time while levels are read on this one.
TEST(RecordingThreads, EveryDeliveredFrameReachesTheFile) {
    const TempFolder dir;
    const std::string path = dir.file("threads.wav");
    std::atomic<std::uint64_t> delivered{0};
    capture::FakeInputBackend input;
    input.setGenerator(
        [&](float* out, std::size_t frames, unsigned channels, std::uint64_t position) {
            for (std::size_t f = 0; f < frames; ++f) {
                for (unsigned ch = 0; ch < channels; ++ch) {
                    out[f * channels + ch] = toneAt(position + f, ch);
                }
            }
            delivered.store(position + frames);
        },
        64);
    auto meter = std::make_shared<capture::LevelMeter>();
    capture::RecordingOptions options;
    options.headerInterval = 20ms;
    const capture::InputFormat format = input.open("", nullptr);
    input.close();

    capture::Recording recording(path, format, {}, options, meter, [&](const std::string&) { input.abort(); });
    input.open("", &recording);
    recording.startDisk();
    input.start();
    auto cursor = meter->cursorNow();
    double loudest = -160.0;
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) {
        loudest = std::max(loudest, meter->read(cursor).current);
        std::this_thread::sleep_for(5ms);
    }
    input.close();
    const capture::RecordingResult result = recording.finish();

    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.framesWritten, delivered.load());
    EXPECT_EQ(result.silencedFrames, 0u);
    EXPECT_NEAR(loudest, -6.0206, 0.01);
    const TakeFile take = readTake(path);
    ASSERT_EQ(static_cast<std::uint64_t>(take.frames()), delivered.load());
    for (std::int64_t i = 0; i < take.frames(); ++i) {
        ASSERT_NEAR(take.at(i, 1), toneAt(static_cast<std::uint64_t>(i), 1), 1e-4) << "frame " << i;
    }
}

// The disk thread stops the input after a loss while the control thread closes it.
TEST(RecordingThreads, LossStopsTheInputFromTheDiskThread) {
    const TempFolder dir;
    const std::string path = dir.file("lost.wav");
    capture::FakeInputBackend input;
    input.setGenerator([](float* out, std::size_t frames, unsigned channels, std::uint64_t) {
        std::fill(out, out + frames * channels, 0.25f);
    });
    std::atomic<int> failures{0};
    capture::Recording* live = nullptr;
    const capture::InputFormat format = input.open("", nullptr);
    input.close();
    capture::Recording recording(path, format, {}, {}, nullptr, [&](const std::string&) {
        ++failures;
        input.abort();
    });
    live = &recording;
    input.open("", live);
    recording.startDisk();
    input.start();
    std::this_thread::sleep_for(100ms);
    input.loseDevice("cable pulled");
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (input.abortCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    input.close();
    const capture::RecordingResult result = recording.finish();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(result.failure, std::optional<std::string>("The input device is gone: cable pulled"));
    const TakeFile take = readTake(path);
    ASSERT_TRUE(take.opened);
    EXPECT_EQ(static_cast<std::uint64_t>(take.frames()), result.framesWritten);
}

// The disk thread sleeps until it is woken: by a chunk's worth of input, by the end of the
// input, by a lost device. With a header interval of an hour it has no other reason to wake.
TEST(RecordingThreads, TheDiskThreadIsWokenByTheAudioThread) {
    const TempFolder dir;
    capture::RecordingOptions options;
    options.headerInterval = std::chrono::hours(1);
    options.ringLength = 1000ms; // 65536 frames: woken at 4096
    const std::vector<float> chunk(2 * 4096, 0.5f);
    const auto pathOf = [&](const char* name) { return dir.path() + name; };

    // A chunk wakes the sleeping thread; once it has gone back to sleep, less than a chunk stays
    // in the ring.
    capture::Recording recording(pathOf("/woken.wav"), {44100, 2}, {}, options, nullptr, nullptr);
    recording.startDisk();
    waitFor(100);
    recording.onFrames(chunk.data(), 4096, platform::steadyNowNs());
    EXPECT_TRUE(waitUntil([&] { return recording.bufferedFrames() == 0; }));
    waitFor(100);
    recording.onFrames(chunk.data(), 1000, platform::steadyNowNs());
    waitFor(100);
    EXPECT_EQ(recording.bufferedFrames(), 1000u);
    // The end of the input wakes it to write the rest.
    const capture::RecordingResult result = recording.finish();
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.framesWritten, 5096u);

    // So does a lost device, with nothing in the ring.
    std::atomic<int> failures{0};
    capture::Recording lost(pathOf("/lost.wav"), {44100, 2}, {}, options, nullptr,
                            [&](const std::string&) { ++failures; });
    lost.startDisk();
    lost.onInputLost("unplugged");
    EXPECT_TRUE(waitUntil([&] { return failures.load() == 1; }));
    EXPECT_EQ(lost.finish().failure, std::optional<std::string>("The input device is gone: unplugged"));
}

} // namespace
