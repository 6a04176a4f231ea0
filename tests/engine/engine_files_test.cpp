// Streamed files that change under the engine: replaced, cut short, swapped for a FIFO. The
// reader plays what was loaded or ends the voice with a warning, never writes past a ring, never
// spins or blocks; and offline renders of many streamed voices never hang.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "audio_fixtures.h"
#include "engine/engine.h"
#include "engine/sound.h"
#include "engine/stream.h"

using engine::AudioSource;
using engine::Feed;
using engine::Reader;
using engine::Engine;
using engine::MessageLevel;
using engine::VoiceHandle;
using namespace std::chrono_literals;

namespace {

// Runs `body` on a thread of its own; one that does not end within `limit` fails the whole run
// at once (its thread is stuck: there is nothing left to join).
void runBounded(std::chrono::seconds limit, const std::function<void()>& body) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread worker([&] {
        body();
        std::lock_guard lock(m);
        finished = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, limit, [&] { return finished; })) {
        std::cerr << "FAILED: the test body did not end within " << limit.count() << " s (a hang)" << std::endl;
        std::_Exit(1);
    }
    lock.unlock();
    worker.join();
}

// Collects the engine's warnings and errors.
struct Messages {
    std::mutex mutex;
    std::vector<std::string> lines;
    void attach(Engine& eng) {
        eng.setMessageSink([this](MessageLevel level, const std::string& text) {
            if (level != MessageLevel::Info) {
                std::lock_guard lock(mutex);
                lines.push_back(text);
            }
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
};

std::unique_ptr<Engine> streamingEngine(unsigned rate, std::size_t block = 256) {
    auto eng = std::make_unique<Engine>(Engine::makeNullBackend(rate, static_cast<unsigned>(block)));
    eng->setWholeFileLimit(0);
    eng->init();
    return eng;
}

// Renders the voice in blocks until it ends (at most `limit` frames); interleaved stereo.
std::vector<float> renderVoice(Engine& eng, VoiceHandle h, std::size_t limit) {
    std::vector<float> all;
    while (eng.getIsValidVoiceHandle(h) && all.size() < 2 * limit) {
        const std::vector<float> block = fixtures::render(eng, 512);
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

struct Shape {
    unsigned rate;
    unsigned channels;
    int format;
};

struct Replacement {
    const char* name;
    Shape before;
    Shape after;
};

constexpr int kFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kPcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

const Replacement kReplacements[] = {
    {"MonoToStereo", {48000, 1, kFloat}, {48000, 2, kFloat}},
    {"StereoToFour", {48000, 2, kFloat}, {48000, 4, kFloat}},
    {"ThreeToSix", {48000, 3, kFloat}, {48000, 6, kFloat}},
    {"Pcm16MonoToStereo", {48000, 1, kPcm16}, {48000, 2, kPcm16}},
    {"Rate48To24", {48000, 1, kFloat}, {24000, 1, kFloat}},
};

// How the file is replaced: a new file renamed over the path (what most programs do), or the
// same file written over in place.
enum class Swap { Rename, Overwrite };

struct SwapCase {
    Replacement replacement;
    Swap swap;
};

std::string swapName(const ::testing::TestParamInfo<SwapCase>& info) {
    return std::string(info.param.replacement.name) + (info.param.swap == Swap::Rename ? "Renamed" : "Overwritten");
}

class ReplacedFileTest : public ::testing::TestWithParam<SwapCase> {};

void writeShape(const std::string& path, const Shape& shape, double frequency, std::size_t frames) {
    fixtures::writeSound(path, shape.format, shape.rate, shape.channels,
                         fixtures::sine(frequency, 0.5, shape.rate, frames, shape.channels));
}

void replace(const fixtures::TempFolder& folder, const std::string& path, const Shape& shape, Swap swap) {
    if (swap == Swap::Rename) {
        const std::string fresh = folder.file("fresh.wav");
        writeShape(fresh, shape, 1000.0, shape.rate);
        std::filesystem::rename(fresh, path);
    } else {
        writeShape(path, shape, 1000.0, shape.rate);
    }
}

TEST_P(ReplacedFileTest, PlaysTheLoadedAudioOrSilenceWithAWarning) {
    const SwapCase c = GetParam();
    fixtures::TempFolder folder;
    const std::string path = folder.file("take.wav");
    constexpr std::size_t kFrames = 24000;
    writeShape(path, c.replacement.before, 440.0, kFrames);
    const std::vector<float> loaded = fixtures::sine(440.0, 0.5, 48000, kFrames, 1);

    runBounded(60s, [&] {
        auto eng = streamingEngine(48000);
        Messages messages;
        messages.attach(*eng);
        const AudioSource s = eng->loadFile(path);
        replace(folder, path, c.replacement.after, c.swap);
        const VoiceHandle h = eng->play(s);
        const std::vector<float> out = renderVoice(*eng, h, 4 * kFrames);
        float loudest = 0.0F;
        float worst = 0.0F;
        for (std::size_t i = 0; i < out.size() / 2; ++i) {
            loudest = std::max(loudest, std::fabs(out[2 * i]));
            const float expected = i < kFrames ? loaded[i] : 0.0F;
            worst = std::max(worst, std::fabs(out[2 * i] - expected));
        }
        if (loudest == 0.0F) {
            EXPECT_EQ(messages.count(), 1U) << "silence comes with one warning line";
        } else {
            EXPECT_EQ(out.size() / 2 / 512, (kFrames + 511) / 512) << "the loaded length";
            EXPECT_LT(worst, 1e-3F) << "the loaded audio, not the file put in its place";
        }
    });
}

std::vector<SwapCase> swapCases() {
    std::vector<SwapCase> out;
    for (const Replacement& r : kReplacements) {
        out.push_back({r, Swap::Rename});
        out.push_back({r, Swap::Overwrite});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Swaps, ReplacedFileTest, ::testing::ValuesIn(swapCases()), swapName);

TEST_P(ReplacedFileTest, LoadingTheChangedPathAgainReadsTheNewFile) {
    const SwapCase c = GetParam();
    fixtures::TempFolder folder;
    const std::string path = folder.file("take.wav");
    writeShape(path, c.replacement.before, 440.0, c.replacement.before.rate / 2);
    auto eng = streamingEngine(48000);
    const AudioSource first = eng->loadFile(path);
    EXPECT_EQ(eng->getLength(first), 500ms);
    EXPECT_EQ(eng->loadFile(path).id, first.id) << "an unchanged file is loaded once";
    replace(folder, path, c.replacement.after, c.swap);
    const AudioSource second = eng->loadFile(path);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(eng->getLength(second), 1000ms) << "the new file's length";
    EXPECT_EQ(eng->loadFile(path).id, second.id);
}

// A looping voice whose file is cut to its header while it plays, beside a voice that plays.
TEST(EmptiedFileTest, ALoopingVoiceOnAnEmptiedFileEndsOnceAndTheOtherVoicePlays) {
    fixtures::TempFolder folder;
    const std::string emptied = folder.file("emptied.wav");
    const std::string other = folder.file("other.wav");
    fixtures::writeSound(emptied, kPcm16, 48000, 1, fixtures::sine(440.0, 0.5, 48000, 48000, 1));
    fixtures::writeSound(other, kFloat, 48000, 1, fixtures::ramp(48000, 1));

    runBounded(60s, [&] {
        auto eng = streamingEngine(48000);
        Messages messages;
        messages.attach(*eng);
        const AudioSource a = eng->loadFile(emptied);
        const AudioSource b = eng->loadFile(other);
        const VoiceHandle looping = eng->play(a);
        eng->setLooping(looping, true);
        fixtures::render(*eng, 512);
        ASSERT_EQ(::truncate(emptied.c_str(), 44), 0); // a 16-bit WAV's header
        const VoiceHandle plain = eng->play(b);
        const std::vector<float> out = renderVoice(*eng, plain, 96000);
        ASSERT_EQ(out.size(), std::size_t{2} * 48128) << "the other voice plays to its end";
        // Past what the looping voice had in its ring, only the other voice sounds.
        for (std::size_t i = Feed::kCapacity + 512; i < 48000; i += 97) {
            ASSERT_FLOAT_EQ(out[2 * i], fixtures::rampAt(i)) << "frame " << i;
        }
        EXPECT_FALSE(eng->getIsValidVoiceHandle(looping)) << "ended, not looping over silence";
        EXPECT_EQ(messages.count(), 1U) << "one warning line";
        eng->deinit();
    });
}

// The same, on the reader alone: once the feed is given up, the reader goes to sleep.
TEST(EmptiedFileTest, TheReaderSleepsOnceALoopingFeedGivesNothing) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("emptied.wav");
    fixtures::writeSound(path, kPcm16, 48000, 1, fixtures::sine(440.0, 0.5, 48000, 48000, 1));

    runBounded(30s, [&] {
        Reader reader;
        std::atomic<int> warnings{0};
        reader.setMessageSink([&](MessageLevel, const std::string&) { ++warnings; });
        reader.start({});
        auto feed = std::make_shared<Feed>(engine::probeFile(path, 48000));
        feed->setLooping(true);
        reader.add(feed);
        while (feed->written() == 0) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(::truncate(path.c_str(), 44), 0);
        // Take everything it writes, as a voice would, until it gives up.
        while (!feed->exhausted()) {
            feed->setReadPosition(feed->written());
            reader.wake();
            std::this_thread::sleep_for(1ms);
        }
        const std::uint64_t slept = reader.sleeps();
        while (reader.sleeps() < slept + 3) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(warnings.load(), 1);
        reader.stop();
    });
}

// A FIFO put where a streamed file was: the reader never opens it, the other voice plays, the
// quit ends.
TEST(FifoTest, AFifoInAStreamedFilesPlaceBlocksNothing) {
    fixtures::TempFolder folder;
    const std::string swapped = folder.file("swapped.wav");
    const std::string other = folder.file("other.wav");
    fixtures::writeSound(swapped, kFloat, 48000, 1, fixtures::sine(440.0, 0.5, 48000, 24000, 1));
    fixtures::writeSound(other, kFloat, 48000, 1, fixtures::ramp(24000, 1));

    runBounded(30s, [&] {
        auto eng = streamingEngine(48000);
        const AudioSource a = eng->loadFile(swapped);
        const AudioSource b = eng->loadFile(other);
        std::filesystem::remove(swapped);
        ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
        eng->play(a);
        const VoiceHandle plain = eng->play(b);
        const std::vector<float> out = renderVoice(*eng, plain, 48000);
        ASSERT_EQ(out.size(), std::size_t{2} * 24064) << "the other voice plays to its end";
        EXPECT_FLOAT_EQ(out[2 * 12000], fixtures::rampAt(12000));
        EXPECT_THROW(eng->loadFile(swapped), engine::EngineError) << "a FIFO is never loaded";
        eng->deinit();
    });
}

// A seek while a looping voice sounds: however few of its old frames the reader had written
// before it moved on to the seek's, the fade-out ends on time and the new frames start where
// planned (the reader's timing decides how many old frames there are: repeated to meet the
// short ones).
TEST(SeekFadeTest, AFadeTowardsASeekEndsOnTimeWhateverTheReaderHasWritten) {
    constexpr std::size_t kFadeFrames = 240; // 5 ms at 48 kHz
    fixtures::TempFolder folder;
    const std::string path = folder.file("loop.wav");
    const std::vector<float> samples = fixtures::ramp(100, 1);
    fixtures::writeSound(path, kFloat, 48000, 1, samples);
    runBounded(120s, [&] {
        auto eng = streamingEngine(48000);
        const AudioSource s = eng->loadFile(path);
        for (int round = 0; round < 300; ++round) {
            const VoiceHandle h = eng->play(s, 1.0, 1.0);
            eng->setLooping(h, true);
            fixtures::render(*eng, 250);
            eng->seek(h, 1s); // 48000 frames wrap to the loop's start
            const std::vector<float> out = fixtures::render(*eng, 2 * kFadeFrames);
            ASSERT_EQ(out[2 * kFadeFrames + 1], samples[0]) << "round " << round; // a sound's start: no fade-in
            ASSERT_EQ(out[2 * (2 * kFadeFrames - 1) + 1], samples[(kFadeFrames - 1) % 100]) << "round " << round;
            eng->stop(h);
            fixtures::render(*eng, kFadeFrames + 10);
        }
        eng->deinit();
    });
}

// The same on a device: the ring runs dry while the reader is held, a seek then fades out over
// nothing, and once the reader goes on with the seek's frames the voice plays them instead of
// staying silent.
TEST(SeekFadeTest, OnADeviceAVoiceWhoseOldFramesRanOutPlaysItsSeek) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("loop.wav");
    const std::vector<float> samples = fixtures::ramp(100, 1);
    fixtures::writeSound(path, kFloat, 48000, 1, samples);
    runBounded(60s, [&] {
        auto* device = new fixtures::PulledDevice;
        Engine eng{std::unique_ptr<engine::Backend>(device)};
        eng.setWholeFileLimit(0);
        eng.init();
        const VoiceHandle h = eng.play(eng.loadFile(path), 1.0, 1.0, true);
        eng.setLooping(h, true);
        eng.setPause(h, false);
        const auto sounds = [](const std::vector<float>& block) {
            return std::any_of(block.begin(), block.end(), [](float v) { return v != 0.0F; });
        };
        bool sounded = false;
        for (int i = 0; i < 2000 && !sounded; ++i) {
            sounded = sounds(device->pull(64));
            std::this_thread::sleep_for(100us);
        }
        ASSERT_TRUE(sounded) << "the voice never started";
        eng.holdReader(true);
        bool dry = false;
        for (int i = 0; i < 2000 && !dry; ++i) { // the ring holds at most 512 blocks
            dry = !sounds(device->pull(64));
        }
        ASSERT_TRUE(dry) << "the ring never ran dry";
        eng.seek(h, 500ms);
        device->pull(64);
        eng.holdReader(false);
        bool again = false;
        for (int i = 0; i < 2000 && !again; ++i) {
            again = sounds(device->pull(64));
            std::this_thread::sleep_for(100us);
        }
        EXPECT_TRUE(again) << "the voice stays silent after its seek";
        eng.deinit();
    });
}

// Many offline renders of eight streamed voices, each converted to the device rate, with a
// fresh play, seek, resume and stop each time: every render ends.
TEST(OfflineStressTest, RepeatedPlayRenderStopCyclesOfEightStreamedVoicesNeverHang) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("long.wav");
    fixtures::writeSound(path, kPcm16, 44100, 2, fixtures::sine(220.0, 0.3, 44100, 44100 * 4, 2));

    runBounded(120s, [&] {
        auto eng = streamingEngine(48000, 512);
        const AudioSource s = eng->loadFile(path);
        std::vector<float> block(2 * 512);
        for (int cycle = 0; cycle < 300; ++cycle) {
            std::vector<VoiceHandle> voices;
            for (int v = 0; v < 8; ++v) {
                voices.push_back(eng->play(s, 0.1, 0.0, true));
            }
            for (int v = 0; v < 8; ++v) {
                eng->seek(voices[v], std::chrono::milliseconds(100 * ((cycle * 7 + v * 3) % 35)));
                eng->setPause(voices[v], false);
            }
            for (int b = 0; b < 1 + cycle % 4; ++b) {
                eng->renderNull(block.data(), 512);
            }
            if (cycle % 3 == 0) {
                eng->seek(voices[cycle % 8], 1s); // a seek while it sounds: its fade leads there
                eng->renderNull(block.data(), 512);
            }
            for (const VoiceHandle h : voices) {
                eng->stop(h);
            }
            eng->renderNull(block.data(), 512);
        }
        eng->deinit();
    });
}

} // namespace

namespace {

// A tiny file of many channels is decoded a chunk of about 1 MiB at a time, never one sized by
// frames alone (which for 1024 channels took hundreds of megabytes).
TEST(DecodeChunkTest, AChunkIsSizedByBytesAndByTheFilesLength) {
    struct Case {
        unsigned channels;
        std::int64_t headerFrames;
        std::size_t atMostFrames;
    };
    const Case cases[] = {
        {1024, 10, 11},          // the file's length bounds it
        {1024, 0, 256},          // no length known: by bytes
        {1, 0, 262144},
        {2, 48000 * 600, 131072},
        {65535, 1'000'000, 4},
    };
    for (const Case& c : cases) {
        const std::size_t frames = engine::decodeChunkFrames(c.channels, c.headerFrames);
        EXPECT_GE(frames, 1U) << c.channels << " channels";
        EXPECT_LE(frames, c.atMostFrames) << c.channels << " channels";
        EXPECT_LE(frames * c.channels * sizeof(float), std::max<std::size_t>(std::size_t{1} << 20, c.channels * sizeof(float)));
    }
}

TEST(DecodeChunkTest, AFileOfManyChannelsAndFewFramesDecodesWhole) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("wide.wav");
    std::vector<float> samples(10 * 1024);
    for (std::size_t i = 0; i < 10; ++i) {
        samples[i * 1024] = 0.1F * static_cast<float>(i + 1);
        samples[i * 1024 + 1] = -0.1F * static_cast<float>(i + 1);
    }
    fixtures::writeSound(path, kPcm16, 48000, 1024, samples);
    const engine::Sound sound = engine::decodeFile(path, 48000, std::size_t{2} << 20);
    ASSERT_EQ(sound.frames, 10U);
    ASSERT_EQ(sound.channels, 2U);
    EXPECT_NEAR(sound.samples[2 * 9], 1.0F, 1e-3F);
    EXPECT_NEAR(sound.samples[2 * 9 + 1], -1.0F, 1e-3F);
}

} // namespace
