#pragma once

// Waits for the tests of the real-time core, which have no event loop to spin: plain sleeps.

#include <chrono>
#include <functional>
#include <thread>

// Polls `done` until it holds or `timeoutMs` passes; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Sleeps for about `ms` milliseconds.
inline void waitFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
