// The engine driven from several threads at once, the way the application does: an audio thread
// rendering without pause, the UI thread starting and changing voices, workers loading files.
// Run under ThreadSanitizer as well.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "audio_fixtures.h"
#include "clock/thread_checks.h"
#include "engine/engine.h"

using engine::AudioSource;
using engine::Engine;
using engine::VoiceHandle;
using namespace std::chrono_literals;

namespace {

// Owns a thread that renders 256-frame stereo blocks through renderNull for as long as the object
// lives, counting each finished block so a test can wait until the audio side has actually moved
// on.
class AudioThread {
public:
    explicit AudioThread(Engine& eng)
        : _thread([this, &eng] {
              std::vector<float> block(2 * 256);
              // The acquire load pairs with the release store in the destructor, so the loop ends
              // within one block of the stop request.
              while (!_quit.load(std::memory_order_acquire)) {
                  eng.renderNull(block.data(), 256);
                  _blocks.fetch_add(1, std::memory_order_acq_rel);
                  // Yields instead of sleeping, so rendering never pauses and the control threads
                  // still get time.
                  std::this_thread::yield();
              }
          }) {}
    // Stops and joins before the members go away; the Engine must outlive this object, which is
    // why each test ends its scope before calling deinit.
    ~AudioThread() {
        _quit.store(true, std::memory_order_release);
        _thread.join();
    }
    // Waits until the audio thread has rendered `n` more blocks.
    void waitBlocks(int n) {
        // Counts from the current total: with 10 blocks done and n = 2, it returns once the count
        // reaches 12. It spins without a timeout.
        const long target = _blocks.load(std::memory_order_acquire) + n;
        while (_blocks.load(std::memory_order_acquire) < target) {
            std::this_thread::yield();
        }
    }

private:
    std::atomic<bool> _quit{false};
    std::atomic<long> _blocks{0};
    // Declared after the atomics, so they are initialised before the thread's lambda first reads
    // them.
    std::thread _thread;
};

TEST(ThreadTest, VoicesStartStopAndChangeWhileTheAudioThreadRenders) {
    fixtures::TempFolder folder;
    const std::string path = folder.file("a.wav");
    fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, fixtures::ramp(2000, 2));
    Engine eng(Engine::makeNullBackend(48000, 256));
    eng.init();
    const AudioSource source = eng.loadFile(path);
    std::vector<VoiceHandle> handles;
    {
        AudioThread audio(eng);
        for (int round = 0; round < 300; ++round) {
            // Every third voice starts paused, so the setPause(false) below is sometimes a real
            // resume and sometimes a no-op on a playing voice.
            const VoiceHandle h = eng.play(source, 0.5, 0.0, round % 3 == 0);
            handles.push_back(h);
            eng.setVolume(h, 0.25);
            eng.setPan(h, -0.5);
            eng.seek(h, 1ms);
            eng.setPause(h, false);
            if (round % 5 == 0) {
                eng.setLooping(h, true);
            }
            // Each even round stops an earlier handle exactly once (round 2 stops handle 1, round
            // 4 stops handle 2). Round 0 stops the voice just made, so the peak call below also
            // runs on a stopped handle.
            if (round % 2 == 0) {
                eng.stop(handles[static_cast<std::size_t>(round / 2)]);
            }
            eng.takeVoicePeak(h);
            eng.takeMasterPeak();
        }
        for (VoiceHandle h : handles) {
            eng.stop(h);
        }
        for (VoiceHandle h : handles) {
            EXPECT_FALSE(eng.getIsValidVoiceHandle(h));
        }
        // The first wait and take discard any peak from blocks mixed before the stops took effect.
        // The second wait then measures only blocks rendered after every voice was stopped.
        audio.waitBlocks(2);
        eng.takeMasterPeak();
        audio.waitBlocks(2);
        EXPECT_EQ(eng.takeMasterPeak(), 0.0F) << "every voice is silent once stopped";
    }
    // Runs only after the audio thread has been joined, so no render overlaps teardown.
    eng.deinit();
}

TEST(ThreadTest, SourcesLoadedAndDisposedWhileTheyPlay) {
    fixtures::TempFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        std::string name = "s";
        name += std::to_string(i);
        name += ".wav";
        paths.push_back(folder.file(name));
        fixtures::writeSound(paths.back(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, fixtures::ramp(4410, 1));
    }
    Engine eng(Engine::makeNullBackend(48000, 256));
    // Swallows messages so loads and disposals racing the audio thread have a sink that does
    // nothing.
    eng.setMessageSink([](engine::MessageLevel, const std::string&) {});
    eng.init();
    AudioThread audio(eng);

    // Four workers load the same files at once: one source per path.
    std::vector<std::vector<AudioSource>> loaded(4);
    {
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            // All four workers load the same four paths at the same moment, which exercises the
            // engine's deduplication of sources.
            workers.emplace_back([&, w] {
                for (const std::string& p : paths) {
                    loaded[static_cast<std::size_t>(w)].push_back(eng.loadFile(p));
                }
            });
        }
        for (auto& t : workers) {
            t.join();
        }
    }
    for (int w = 1; w < 4; ++w) {
        EXPECT_EQ(loaded[static_cast<std::size_t>(w)], loaded[0]);
    }
    std::set<std::uint32_t> ids;
    for (AudioSource s : loaded[0]) {
        ids.insert(s.id);
    }
    EXPECT_EQ(ids.size(), 4U);

    for (int round = 0; round < 50; ++round) {
        std::vector<VoiceHandle> voices;
        for (AudioSource s : loaded[0]) {
            voices.push_back(eng.play(s));
            eng.setLooping(voices.back(), true);
        }
        // Waits until the new voices have been mixed at least once, so the disposal hits sources
        // that are really playing.
        audio.waitBlocks(1);
        const AudioSource gone = loaded[0][static_cast<std::size_t>(round) % 4];
        eng.disposeSource(gone);
        // Disposing a source invalidates the voices that play it and leaves the handle with a
        // length of zero.
        EXPECT_FALSE(eng.getIsValidVoiceHandle(voices[static_cast<std::size_t>(round) % 4]));
        EXPECT_EQ(eng.getLength(gone), 0us);
        // Reloading keeps four live sources for the next round. Stopping the old voices afterwards
        // includes the already invalid one.
        loaded[0][static_cast<std::size_t>(round) % 4] = eng.loadFile(paths[static_cast<std::size_t>(round) % 4]);
        for (VoiceHandle v : voices) {
            eng.stop(v);
        }
    }
    audio.waitBlocks(1);
}

#if MORLAVEN_THREAD_CHECKS
// The control side's locks are checked ones: a control call made on the audio thread by mistake
// aborts in the test build instead of waiting there for a lock.
TEST(ThreadDeathTest, AControlCallOnTheAudioThreadAborts) {
    // Re-executes the test binary for each death check instead of forking the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fixtures::TempFolder folder;
    const std::string path = folder.file("a.wav");
    fixtures::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, fixtures::ramp(2000, 2));
    Engine eng(Engine::makeNullBackend(48000, 256));
    eng.init();
    const VoiceHandle voice = eng.play(eng.loadFile(path), 1.0, 0.0, true);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"setVolume", [&] { eng.setVolume(voice, 0.5); }},
        {"seek", [&] { eng.seek(voice, 10ms); }},
        {"setLooping", [&] { eng.setLooping(voice, true); }},
        {"takeMasterPeak", [&] { eng.takeMasterPeak(); }},
        {"sampleRate", [&] { static_cast<void>(eng.sampleRate()); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Each control call made inside the real-time scope must abort with the checked-lock
        // message.
        EXPECT_DEATH(
            {
                MORLAVEN_REALTIME_SCOPE();
                call();
            },
            "not allowed on a real-time thread: lock");
    }
    // Outside the scope the same calls go through.
    for (const auto& entry : calls) {
        // The same calls made outside the scope succeed, so each abort above came from the scope
        // and not from the call itself.
        entry.second();
    }
    EXPECT_TRUE(eng.getIsValidVoiceHandle(voice));
}
#endif

} // namespace
