#pragma once

// Checks of the thread rules, compiled in when MORLAVEN_THREAD_CHECKS is 1 (the test build) and
// empty otherwise. Code that runs on an audio thread marks itself with a real-time scope; inside
// one, an allocation (with the hook of realtime_alloc_hook.h linked in) or one of our locks aborts
// with a message naming what was done. Free of Qt, so that the real-time core can use it.

#include <mutex>

#ifndef MORLAVEN_THREAD_CHECKS
#define MORLAVEN_THREAD_CHECKS 0
#endif

#if MORLAVEN_THREAD_CHECKS
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#endif

namespace platform::threads {

#if MORLAVEN_THREAD_CHECKS

// Depth of real-time scopes on this thread. A plain int: the check itself must not allocate.
inline thread_local int realtimeDepth = 0;

// Writes the message without allocating (the heap may be what was misused) and aborts.
[[noreturn]] inline void fail(const char* rule, const char* what) noexcept {
    const char* parts[] = {"Thread check failed: ", rule, ": ", what ? what : "", "\n"};
    for (const char* part : parts) {
        [[maybe_unused]] const ssize_t n = ::write(2, part, std::strlen(part));
    }
    std::abort();
}

inline bool inRealtime() noexcept { return realtimeDepth > 0; }

inline void assertNotRealtime(const char* what) noexcept {
    if (realtimeDepth > 0) {
        fail("not allowed on a real-time thread", what);
    }
}

// Marks the code of an audio callback for as long as it lives.
class RealtimeScope {
public:
    RealtimeScope() noexcept { ++realtimeDepth; }
    ~RealtimeScope() { --realtimeDepth; }
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;
};

#else

inline bool inRealtime() noexcept { return false; }
inline void assertNotRealtime(const char*) noexcept {}

class RealtimeScope {
public:
    RealtimeScope() noexcept = default;
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;
};

#endif

// std::lock_guard that first makes sure it is not taken on an audio thread.
template <typename Mutex>
class LockGuard {
public:
    explicit LockGuard(Mutex& mutex) : _mutex(mutex) {
        assertNotRealtime("lock");
        _mutex.lock();
    }
    ~LockGuard() { _mutex.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& _mutex;
};

// std::unique_lock, checked the same way when it locks.
template <typename Mutex>
class UniqueLock : public std::unique_lock<Mutex> {
public:
    explicit UniqueLock(Mutex& mutex) : std::unique_lock<Mutex>((assertNotRealtime("lock"), mutex)) {}
};

} // namespace platform::threads

// One line at the top of an audio callback.
#define MORLAVEN_REALTIME_SCOPE() [[maybe_unused]] const ::platform::threads::RealtimeScope morlavenRealtimeScope{}
