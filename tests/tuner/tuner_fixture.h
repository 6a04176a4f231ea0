#pragma once

// Shared pieces of the tuner tests: a temporary folder provider, the null-backend engine and
// a look at what the engine plays.

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTimer>
#include <cmath>
#include <deque>
#include <exception>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "engine/engine.h"
#include "features/audio/audio_service.h"
#include "platform/app_directories.h"
#include "base/plugin_registrant.h"

namespace tunertest {

// Hands out one folder as the temporary directory. Lookups can be made to take a while, one
// delay per lookup in order, so that requests overlap.
class FakeDirectories : public platform::AppDirectories {
public:
    explicit FakeDirectories(QString temp) : tempPath(std::move(temp)) {}

    QCoro::Task<QString> applicationSupport() override { co_return tempPath; }
    QCoro::Task<QString> documents() override { co_return tempPath; }
    QCoro::Task<QString> temporary() override {
        ++lookups;
        if (fail) {
            throw std::runtime_error("temporary folder unavailable");
        }
        int delay = 0;
        if (!delaysMs.empty()) {
            delay = delaysMs.front();
            delaysMs.pop_front();
        }
        if (delay > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delay);
            co_await timer;
        }
        co_return tempPath;
    }

    QString tempPath;
    std::deque<int> delaysMs;
    bool fail = false;
    int lookups = 0;
};

constexpr unsigned kRate = 44100;

// Starts the shared AudioService on a null backend at 44100 Hz, so the tone files play
// without resampling.
inline void startNullEngine() {
    AudioService::setBackendFactory([] { return engine::Engine::makeNullBackend(kRate, 256); });
    AudioService::instance().resetForTesting();
    QCoro::waitFor(AudioService::instance().init());
}

// Left channel of the next `frames` frames the null engine renders.
inline std::vector<double> renderLeft(std::size_t frames) {
    std::vector<float> stereo(frames * 2);
    AudioService::instance().engine()->renderNull(stereo.data(), frames);
    std::vector<double> left(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = stereo[i * 2];
    }
    return left;
}

// Amplitude of the sine of `frequency` in `signal` (Goertzel over the whole block).
inline double toneAmplitude(const std::vector<double>& signal, double frequency) {
    const double w = 2.0 * M_PI * frequency / kRate;
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = 0; n < signal.size(); ++n) {
        re += signal[n] * std::cos(w * static_cast<double>(n));
        im -= signal[n] * std::sin(w * static_cast<double>(n));
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(signal.size());
}

namespace detail {
inline QCoro::Task<void> catchInto(QCoro::Task<void> task, std::exception_ptr* error, bool* done) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
} // namespace detail

// Waits for `task` and rethrows what it ended with (QCoro::waitFor would never return then).
inline void waitRethrowing(QCoro::Task<void> task) {
    std::exception_ptr error;
    bool done = false;
    detail::catchInto(std::move(task), &error, &done);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

inline double peak(const std::vector<double>& signal) {
    double p = 0.0;
    for (double v : signal) {
        p = std::max(p, std::abs(v));
    }
    return p;
}

} // namespace tunertest
