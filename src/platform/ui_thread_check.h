#pragma once

// The check that a function meant for the UI thread runs there, compiled in with the other
// thread checks (clock/thread_checks.h). Before the application object exists every thread
// passes: there is no UI thread yet.

#include <QCoreApplication>
#include <QThread>

#include "clock/thread_checks.h"

namespace platform::threads {

inline void assertUiThread([[maybe_unused]] const char* where) noexcept {
#if MORLAVEN_THREAD_CHECKS
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        fail("UI-thread function called from another thread", where);
    }
#endif
}

} // namespace platform::threads

// One line at the top of a function that only the UI thread may call.
#define MORLAVEN_ASSERT_UI_THREAD() ::platform::threads::assertUiThread(Q_FUNC_INFO)
