#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_checks.h"
#include "platform/ui_thread_check.h"

namespace {

#if MORLAVEN_THREAD_CHECKS

class ThreadChecksDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

#if !defined(__SANITIZE_THREAD__)
TEST_F(ThreadChecksDeathTest, AllocationOrReleaseInsideARealtimeScopeAborts) {
    EXPECT_DEATH(
        {
            MORLAVEN_REALTIME_SCOPE();
            auto block = std::make_unique<std::vector<float>>(512);
        },
        "Thread check failed: not allowed on a real-time thread: allocation");
    auto* kept = new int(7);
    EXPECT_DEATH(
        {
            MORLAVEN_REALTIME_SCOPE();
            delete kept;
        },
        "Thread check failed: not allowed on a real-time thread: release of memory");
    delete kept;
}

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
    auto block = std::make_unique<std::vector<float>>(512);
    platform::threads::LockGuard lock(mutex);
    MORLAVEN_ASSERT_UI_THREAD();
    EXPECT_EQ(block->size(), 512u);
}

#else

TEST(ThreadChecks, OffInThisBuild) { GTEST_SKIP() << "built without MORLAVEN_THREAD_CHECKS"; }

#endif

} // namespace
