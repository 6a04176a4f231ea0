// Streaming from disk: a streamed file sounds exactly like the same file decoded whole, loops
// without a seam, and voices seeked or resumed together start on one frame once all have their
// frames, also on a device that does not wait for the reader.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "audio_fixtures.h"
#include "engine/engine.h"
#include "clock/transport_sync.h"

using engine::AudioSource;
using engine::Engine;
using engine::VoiceHandle;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kPastFade = 300; // frames: a voice that starts mid-sound fades in over 5 ms

std::unique_ptr<Engine> startedEngine(unsigned rate, std::size_t wholeBytes) {
    auto eng = std::make_unique<Engine>(Engine::makeNullBackend(rate, 256));
    eng->setWholeFileLimit(wholeBytes);
    eng->init();
    return eng;
}

// Renders the voice in blocks of 300 frames until it ends; interleaved stereo.
std::vector<float> playToEnd(Engine& eng, AudioSource source, bool looping = false, std::size_t limitFrames = 0) {
    const VoiceHandle h = eng.play(source);
    eng.setLooping(h, looping);
    std::vector<float> all;
    while (eng.getIsValidVoiceHandle(h) && (limitFrames == 0 || all.size() < 2 * limitFrames)) {
        const std::vector<float> block = fixtures::render(eng, 300);
        all.insert(all.end(), block.begin(), block.end());
        if (all.size() > 2U * 48000 * 60) {
            ADD_FAILURE() << "voice never ended";
            break;
        }
    }
    if (limitFrames != 0) {
        all.resize(2 * limitFrames);
    }
    return all;
}

// A signal that differs on every frame and channel: a rising ramp left, a chirp right.
std::vector<float> rich(std::size_t frames, unsigned channels) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i);
        out[i * channels] = static_cast<float>(0.4 * std::sin(t * 0.031) + 0.2 * std::sin(t * t * 1e-6));
        if (channels == 2) {
            out[i * channels + 1] = static_cast<float>(0.3 * std::sin(t * 0.047 + 1.0));
        }
    }
    return out;
}

struct StreamCase {
    const char* name;
    unsigned fileRate;
    unsigned deviceRate;
    unsigned channels;
    double tolerance; // 0: bit-identical
};

class StreamedAsWholeTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedAsWholeTest, AStreamedFileRendersAsTheWholeDecodedFile) {
    const StreamCase c = GetParam();
    fixtures::TempFolder folder;
    const std::string path = folder.file("take.wav");
    const std::size_t frames = c.fileRate * 3 + 77; // several rings' worth, and an odd end
    fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.fileRate, c.channels, rich(frames, c.channels));

    auto whole = startedEngine(c.deviceRate, std::size_t{1} << 30);
    auto streamed = startedEngine(c.deviceRate, 0);
    const AudioSource ws = whole->loadFile(path);
    const AudioSource ss = streamed->loadFile(path);
    EXPECT_EQ(streamed->getLength(ss), whole->getLength(ws));
    const std::vector<float> expected = playToEnd(*whole, ws);
    const std::vector<float> got = playToEnd(*streamed, ss);
    EXPECT_EQ(whole->streamStats().framesDecoded, 0U) << "a file under the limit is decoded whole";
    EXPECT_GT(streamed->streamStats().framesDecoded, 0U);
    ASSERT_EQ(got.size(), expected.size()) << "the voice ends on the same frame";
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (c.tolerance == 0.0) {
            ASSERT_EQ(got[i], expected[i]) << "sample " << i;
        } else {
            ASSERT_NEAR(got[i], expected[i], c.tolerance) << "sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamedAsWholeTest,
                         ::testing::Values(StreamCase{"stereo48", 48000, 48000, 2, 0.0},
                                           StreamCase{"mono44", 44100, 44100, 1, 0.0},
                                           StreamCase{"stereo44to48", 44100, 48000, 2, 1e-6},
                                           StreamCase{"mono48to44", 48000, 44100, 1, 1e-6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamTest, ALoopingStreamRepeatsWithoutASeam) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("tone.wav");
    const std::size_t frames = 44100 / 2 + 13;
    fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, rich(frames, 2));
    auto whole = startedEngine(48000, std::size_t{1} << 30);
    auto streamed = startedEngine(48000, 0);
    const std::size_t loops = 3;
    const std::vector<float> once = playToEnd(*whole, whole->loadFile(path));
    const auto length = static_cast<std::size_t>(std::llround(static_cast<double>(frames) * 48000.0 / 44100.0));
    ASSERT_GE(once.size(), 2 * length);
    const std::vector<float> got = playToEnd(*streamed, streamed->loadFile(path), true, loops * length + 100);
    for (std::size_t i = 0; i < got.size() / 2; ++i) {
        ASSERT_NEAR(got[2 * i], once[2 * (i % length)], 1e-6) << "frame " << i;
        ASSERT_NEAR(got[2 * i + 1], once[2 * (i % length) + 1], 1e-6) << "frame " << i;
    }
}

TEST(StreamTest, ASeekLandsOnTheFrameOfThePositionAfterAConversion) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("take.wav");
    fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, rich(44100 * 4, 2));
    auto whole = startedEngine(48000, std::size_t{1} << 30);
    auto streamed = startedEngine(48000, 0);
    const std::vector<float> all = playToEnd(*whole, whole->loadFile(path));
    const AudioSource s = streamed->loadFile(path);
    const VoiceHandle h = streamed->play(s, 1.0, 0.0, true);
    for (const std::int64_t ms : {2500, 1001, 0, 3333}) {
        streamed->seek(h, std::chrono::milliseconds(ms));
        streamed->setPause(h, false);
        const std::vector<float> out = fixtures::render(*streamed, 2000);
        const auto first = static_cast<std::size_t>(std::llround(static_cast<double>(ms) * 48.0));
        // Past the fade-in of a voice that starts mid-sound.
        for (std::size_t i = ms == 0 ? 0 : kPastFade; i < 2000; ++i) {
            ASSERT_NEAR(out[2 * i], all[2 * (first + i)], 1e-5) << "at " << ms << " ms, frame " << i;
        }
        streamed->setPause(h, true);
        fixtures::render(*streamed, 1000); // its fade-out ends: paused
    }
}

TEST(StreamTest, AHeaderOfOneFrameASecondStreamsWithinBounds) {
    // 10 KB of 16-bit stereo at 1 Hz: 2500 s, which whole at 48 kHz would take about 1 GB.
    fixtures::TempFolder folder;
    const std::string path = folder.file("slow.wav");
    SF_INFO info{};
    info.samplerate = 1;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<std::int16_t> samples(2 * 2500, 8000);
    sf_writef_short(file, samples.data(), 2500);
    sf_close(file);

    auto eng = startedEngine(48000, std::size_t{2} << 20);
    const AudioSource s = eng->loadFile(path);
    EXPECT_EQ(eng->getLength(s), 2500s);
    const VoiceHandle h = eng->play(s);
    eng->seek(h, 1200s);
    const std::vector<float> out = fixtures::render(*eng, 48000);
    EXPECT_NEAR(out[2 * 24000], 8000.0F / 32768.0F, 1e-3) << "a steady level stays steady";
    EXPECT_LT(eng->streamStats().framesDecoded, 100000U) << "only what is played, and a ring ahead, is converted";
    EXPECT_TRUE(eng->getIsValidVoiceHandle(h));
}

using fixtures::PulledDevice;

using fixtures::rampAt;

// A mono 48 kHz ramp take of the given length, in the folder.
std::string rampTake(const fixtures::TempFolder& folder, const std::string& name, std::size_t seconds) {
    return fixtures::rampFile(folder, name, 48000, 48000 * seconds);
}

// An engine that streams every file, started on a device the test pulls from.
class DeviceStreamTest : public ::testing::Test {
protected:
    DeviceStreamTest() {
        eng.setWholeFileLimit(0);
        eng.init();
    }
    fixtures::TempFolder folder;
    PulledDevice* device = new PulledDevice;
    Engine eng{std::unique_ptr<engine::Backend>(device)};
};

TEST_F(DeviceStreamTest, VoicesSeekedTogetherOnADeviceStartOnOneFrameOnceBothHaveTheirFrames) {
    const std::string left = rampTake(folder, "left.wav", 3);
    const std::string right = rampTake(folder, "right.wav", 3);
    const VoiceHandle a = eng.play(eng.loadFile(left), 1.0, -1.0, true);
    const VoiceHandle b = eng.play(eng.loadFile(right), 1.0, 1.0, true);
    eng.setPause(a, false);
    eng.setPause(b, false);
    for (int i = 0; i < 20; ++i) {
        device->pull(64);
    }
    // Seek both while they play, then pull at once: the reader has not caught up yet.
    eng.seek(a, 1s);
    eng.seek(b, 2s);
    std::vector<float> out;
    for (int i = 0; i < 400; ++i) {
        const std::vector<float> block = device->pull(64);
        out.insert(out.end(), block.begin(), block.end());
        std::this_thread::sleep_for(100us);
    }
    const std::size_t frames = out.size() / 2;
    std::size_t startA = frames;
    std::size_t startB = frames;
    // Each fades in from its new position: once it has, frame k of it is frame k of the file.
    for (std::size_t i = kPastFade; i < frames; ++i) {
        if (startA == frames && out[2 * i] == rampAt(48000 + kPastFade)) {
            startA = i - kPastFade;
        }
        if (startB == frames && out[2 * i + 1] == rampAt(96000 + kPastFade)) {
            startB = i - kPastFade;
        }
    }
    ASSERT_LT(startA, frames) << "voice a never played from its new position";
    EXPECT_EQ(startA, startB) << "both start on one frame";
    EXPECT_NE(out[2 * startA], 0.0F);
    EXPECT_NE(out[2 * startA + 1], 0.0F);
    for (std::size_t i = startA + kPastFade; i < std::min(frames, startA + 2000); ++i) {
        ASSERT_EQ(out[2 * i], rampAt(48000 + (i - startA))) << "frame " << i;
        ASSERT_EQ(out[2 * i + 1], rampAt(96000 + (i - startA))) << "frame " << i;
    }
    EXPECT_EQ(eng.streamStats().underruns, 0U);
}

// A device that asks for far more than a ring holds in one go: the voice plays silence there,
// then goes on where the device is (not where it stopped), and the user hears of it once.
TEST_F(DeviceStreamTest, AVoiceThatRunsDryPlaysSilenceStaysInStepAndIsReportedOnce) {
    const std::string path = rampTake(folder, "take.wav", 40);
    std::mutex mutex;
    std::vector<std::string> warnings;
    eng.setMessageSink([&](engine::MessageLevel level, const std::string& text) {
        if (level == engine::MessageLevel::Warning) {
            std::lock_guard lock(mutex);
            warnings.push_back(text);
        }
    });
    eng.play(eng.loadFile(path), 1.0, -1.0);
    std::vector<float> out;
    const auto pullInto = [&](std::size_t frames) {
        const std::vector<float> block = device->pull(frames);
        out.insert(out.end(), block.begin(), block.end());
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((out.empty() || out[out.size() - 2] == 0.0F) && std::chrono::steady_clock::now() < deadline) {
        pullInto(64);
        std::this_thread::sleep_for(200us);
    }
    std::size_t start = 0;
    while (start < out.size() / 2 && out[2 * start] == 0.0F) {
        ++start;
    }
    ASSERT_LT(start, out.size() / 2) << "the voice never started";
    ASSERT_EQ(out[2 * start], rampAt(0));
    const std::size_t dryFrom = out.size() / 2;
    pullInto(48000 * 8); // eight seconds at once: the ring holds under one
    for (int i = 0; i < 400; ++i) {
        pullInto(64);
        std::this_thread::sleep_for(200us);
    }
    const std::size_t frames = out.size() / 2;
    std::size_t silent = 0;
    std::size_t heard = 0;
    for (std::size_t i = dryFrom; i < frames; ++i) {
        if (out[2 * i] == 0.0F) {
            ++silent;
            continue;
        }
        ++heard;
        // What is heard is the file's frame for this moment: the missed frames were skipped.
        ASSERT_EQ(out[2 * i], rampAt(i - start)) << "frame " << i;
    }
    EXPECT_GT(silent, 0U) << "the ring never ran dry";
    EXPECT_GT(heard, 0U);
    EXPECT_EQ(out[2 * (frames - 1)], rampAt(frames - 1 - start)) << "the voice came back, in step, by the end";
    EXPECT_GE(eng.streamStats().underruns, 1U);

    // A second dry spell: still one warning.
    pullInto(48000 * 8);
    for (int i = 0; i < 100; ++i) {
        pullInto(64);
        std::this_thread::sleep_for(200us);
    }
    const auto settle = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard lock(mutex);
        if (!warnings.empty()) {
            break;
        }
    }
    std::this_thread::sleep_for(50ms); // a few reader rounds more
    std::lock_guard lock(mutex);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0], "playback ran ahead of reading from disk: a voice played silence");
}

TEST_F(DeviceStreamTest, VoicesResumedTogetherOnADeviceStartOnThePublishedFrame) {
    const std::string path = rampTake(folder, "take.wav", 3);
    const AudioSource s = eng.loadFile(path);
    device->pull(100);
    const std::uint64_t before = platform::TransportSync::instance().sequence();
    const VoiceHandle a = eng.play(s, 1.0, -1.0, true);
    const VoiceHandle b = eng.play(s, 1.0, 1.0, true);
    eng.seek(a, 500ms);
    eng.seek(b, 500ms);
    // The device keeps asking while the resumes wait for the reader.
    std::atomic<bool> quit{false};
    std::vector<float> out;
    std::mutex mutex;
    std::thread audio([&] {
        while (!quit.load()) {
            const std::vector<float> block = device->pull(64);
            {
                std::lock_guard lock(mutex);
                out.insert(out.end(), block.begin(), block.end());
            }
            std::this_thread::sleep_for(200us);
        }
    });
    eng.setPause(a, false);
    eng.setPause(b, false);
    // Until the device has played well past the published start; a loaded machine may give the
    // device thread little time, so this waits for frames, not for a fixed time.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<platform::PlaybackStart> published =
            platform::TransportSync::instance().firstStartAfter(before);
        std::size_t frames = 0;
        {
            std::lock_guard lock(mutex);
            frames = out.size() / 2;
        }
        if (published && published->frame >= 100 && frames > static_cast<std::size_t>(published->frame) - 100 + kPastFade + 10) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    quit.store(true);
    audio.join();
    const std::optional<platform::PlaybackStart> start = platform::TransportSync::instance().firstStartAfter(before);
    ASSERT_TRUE(start);
    EXPECT_FALSE(platform::TransportSync::instance().firstStartAfter(start->sequence)) << "one start for both";
    const std::size_t at = static_cast<std::size_t>(start->frame) - 100; // out begins at frame 100
    ASSERT_LT(at + kPastFade + 10, out.size() / 2);
    EXPECT_EQ(out[2 * (at - 1)], 0.0F);
    EXPECT_EQ(out[2 * (at - 1) + 1], 0.0F);
    EXPECT_GT(out[2 * at], 0.0F) << "both fade in from the published frame";
    EXPECT_GT(out[2 * at + 1], 0.0F);
    for (std::size_t i = kPastFade; i < kPastFade + 10; ++i) {
        EXPECT_EQ(out[2 * (at + i)], rampAt(24000 + i)) << "frame " << i;
        EXPECT_EQ(out[2 * (at + i) + 1], rampAt(24000 + i)) << "frame " << i;
    }
}

} // namespace
