/*
 * Runs the count-in wait through a shared Wait record that either the clock's timer or a cancel
 * finishes, resuming the suspended record start with true or false.
 */
#include "features/mixer/presentation/count_in_wait.h"

#include <QTimer>
#include <utility>

#include "features/mixer/presentation/mixer_provider.h"

void CountInWait::Wait::finish(bool fired) {
    // Only the first finish counts; a later call leaves the result and the waiter as they are.
    if (result) {
        return;
    }
    result = fired;
    if (auto h = std::exchange(waiter, {})) {
        h.resume();
    }
}

bool CountInWait::Awaiter::await_resume() const noexcept {
    const bool fired = *wait->result;
    if (fired) {
        // A cancelled wait was let go of by the cancel already.
        owner->_timer.reset();
        owner->_wait.reset();
    }
    return fired;
}

CountInWait::CountInWait() = default;
CountInWait::~CountInWait() = default;

CountInWait::Awaiter CountInWait::start(MixerClock& clock, std::chrono::milliseconds duration) {
    auto wait = std::make_shared<Wait>();
    _wait = wait;
    // The lambda holds its own reference, so the Wait lives on after a later start or cancel
    // resets _wait.
    _timer = clock.startTimer(duration, false, [wait] { wait->finish(true); });
    return Awaiter{this, std::move(wait)};
}

void CountInWait::cancel(QObject* context) {
    _timer.reset();
    if (auto wait = std::exchange(_wait, nullptr)) {
        QTimer::singleShot(0, context, [wait] { wait->finish(false); });
    }
}
