#pragma once

#include <QObject>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

class MixerClock;
class MixerTimer;

// The count-in's waiting: the record start awaits it, and it ends when its time is up or when a
// stop cancels it. At most one wait runs.
class CountInWait {
    struct Wait {
        std::coroutine_handle<> waiter;
        std::optional<bool> result;
        void finish(bool fired);
    };

public:
    // True when the time was up, false when the wait was cancelled.
    struct Awaiter {
        CountInWait* owner;
        std::shared_ptr<Wait> wait;
        bool await_ready() const noexcept { return wait->result.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
        bool await_resume() const noexcept;
    };

    CountInWait();
    ~CountInWait();
    CountInWait(const CountInWait&) = delete;
    CountInWait& operator=(const CountInWait&) = delete;

    // Starts waiting `duration` on `clock`. Await the result as a named variable: a temporary with
    // a destructor inside co_await is destroyed twice by GCC 12.
    Awaiter start(MixerClock& clock, std::chrono::milliseconds duration);
    // Ends the running wait as cancelled. Its waiter resumes later from `context`'s event loop,
    // after the caller is through; nothing when no wait runs.
    void cancel(QObject* context);

private:
    std::unique_ptr<MixerTimer> _timer;
    std::shared_ptr<Wait> _wait;
};
