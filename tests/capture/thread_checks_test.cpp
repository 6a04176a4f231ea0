/*
 * Death tests for the thread checks. Inside MORLAVEN_REALTIME_SCOPE, allocating, freeing memory
 * and taking the platform lock wrappers must abort with a named message, and
 * MORLAVEN_ASSERT_UI_THREAD must abort off the UI thread. A non-death test shows that the realtime
 * state belongs to one thread and that outside a scope the same operations go through. The last
 * test drives a capture::Recording's callback methods under a scope through a held disk thread
 * filling the ring, a drain and a lost device, then checks the result. Builds without
 * MORLAVEN_THREAD_CHECKS compile only a skipped placeholder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QDir>

#include "capture/recording.h"
#include "clock/thread_checks.h"
#include "platform/ui_thread_check.h"
#include "take_file.h"
#include "test_support.h"

namespace {

#if MORLAVEN_THREAD_CHECKS

class ThreadChecksDeathTest : public ::testing::Test {
protected:
    // The threadsafe style re-executes the test binary for each death check instead of only
    // forking, which gtest recommends when threads may exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

#if !defined(__SANITIZE_THREAD__)
// Left out of ThreadSanitizer builds.
TEST_F(ThreadChecksDeathTest, AllocationOrReleaseInsideARealtimeScopeAborts) {
    EXPECT_DEATH(
        {
            MORLAVEN_REALTIME_SCOPE();
            auto block = std::make_unique<std::vector<float>>(512);
        },
        "Thread check failed: not allowed on a real-time thread: allocation");
    // Allocated outside any scope, so only the delete inside the death child trips the check; the
    // child runs separately, so the parent still owns the int and frees it afterwards.
    auto* kept = new int(7);
    EXPECT_DEATH(
        {
            MORLAVEN_REALTIME_SCOPE();
            delete kept;
        },
        "Thread check failed: not allowed on a real-time thread: release of memory");
    delete kept;
}

// The inner scope's end must not clear the realtime state while the outer scope is open, so the
// vector allocated after it must still abort.
TEST_F(ThreadChecksDeathTest, NestedScopesStayRealtimeUntilTheOuterEnds) {
    EXPECT_DEATH(
        {
            MORLAVEN_REALTIME_SCOPE();
            { MORLAVEN_REALTIME_SCOPE(); }
            std::vector<int> grown(3);
        },
        "allocation");
}
#endif

TEST_F(ThreadChecksDeathTest, OurLocksAbortInsideARealtimeScope) {
    std::mutex mutex;
    EXPECT_DEATH(
        {
            MORLAVEN_REALTIME_SCOPE();
            platform::threads::LockGuard lock(mutex);
        },
        "Thread check failed: not allowed on a real-time thread: lock");
    EXPECT_DEATH(
        {
            MORLAVEN_REALTIME_SCOPE();
            platform::threads::UniqueLock lock(mutex);
        },
        "not allowed on a real-time thread: lock");
}

TEST_F(ThreadChecksDeathTest, UiFunctionCalledFromAnotherThreadAborts) {
    EXPECT_DEATH(std::thread([] { MORLAVEN_ASSERT_UI_THREAD(); }).join(),
                 "Thread check failed: UI-thread function called from another thread: .*lambda");
}

TEST(ThreadChecks, OutsideTheirScopeEverythingIsAllowed) {
    std::mutex mutex;
    // A scope belongs to its thread only.
    std::atomic<int> step{0};
    // Handshake: the thread stores 1 only if it sees itself as realtime, the main thread checks
    // its own state while the other is still in its scope, then stores 2 to release it.
    std::thread audio([&] {
        MORLAVEN_REALTIME_SCOPE();
        step.store(platform::threads::inRealtime() ? 1 : -1);
        while (step.load() != 2) {
            std::this_thread::yield();
        }
    });
    while (step.load() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(step.load(), 1);
    EXPECT_FALSE(platform::threads::inRealtime());
    step.store(2);
    audio.join();
    // After the join, allocating, locking and the UI-thread check on this thread all proceed.
    auto block = std::make_unique<std::vector<float>>(512);
    platform::threads::LockGuard lock(mutex);
    MORLAVEN_ASSERT_UI_THREAD();
    EXPECT_EQ(block->size(), 512u);
}

// The recording's side of the audio callback, on every path it can take (into the ring, into a
// full ring, waking the disk thread, a lost device), runs inside a real-time scope: any
// allocation or lock there would abort this test.
TEST(ThreadChecks, TheRecordingCallbackNeitherAllocatesNorLocks) {
    const QString dir = makeTempDir();
    const std::string path = (dir + QStringLiteral("/clean.wav")).toStdString();
    // A 50 ms ring at 44100 Hz holds 2205 frames, far fewer than 20 blocks of 512 (10240). With
    // the disk hold set, the ring fills and the rest is counted as silenced frames.
    capture::RecordingOptions options;
    options.ringLength = std::chrono::milliseconds(50);
    options.diskHold = std::make_shared<std::atomic<bool>>(true);
    auto meter = std::make_shared<capture::LevelMeter>();
    capture::Recording recording(path, {44100, 2}, {}, options, meter, nullptr);
    recording.startDisk();
    const std::vector<float> block(2 * 512, 0.25f);
    {
        MORLAVEN_REALTIME_SCOPE();
        // Held: the ring fills, the rest becomes silence to come.
        for (int i = 0; i < 20; ++i) {
            recording.onFrames(block.data(), 512, platform::steadyNowNs());
        }
        recording.onInputLatency(1'000'000);
    }
    EXPECT_GT(recording.silencedFrames(), 0u);
    options.diskHold->store(false);
    // Releasing the hold lets the disk thread drain the ring, so the second round starts with an
    // empty ring.
    ASSERT_TRUE(spinUntil([&] { return recording.bufferedFrames() == 0; }));
    {
        MORLAVEN_REALTIME_SCOPE();
        for (int i = 0; i < 20; ++i) {
            recording.onFrames(block.data(), 512, platform::steadyNowNs());
        }
        recording.onInputLost("gone");
        // A block after the loss covers that path too; the loss comes back as finish()'s failure
        // text.
        recording.onFrames(block.data(), 512, platform::steadyNowNs());
    }
    const capture::RecordingResult result = recording.finish();
    EXPECT_EQ(result.failure, std::optional<std::string>("The input device is gone: gone"));
    EXPECT_GT(result.framesWritten, 0u);
    QDir(dir).removeRecursively();
}

#else

TEST(ThreadChecks, OffInThisBuild) { GTEST_SKIP() << "built without MORLAVEN_THREAD_CHECKS"; }

#endif

} // namespace
