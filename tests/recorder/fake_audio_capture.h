/*
 * Stands in for the platform audio capture in recorder tests. Public fields set the answer or
 * failure message each call gives, and counters plus recorded arguments let a test check what the
 * service asked for. Each coroutine sleeps one millisecond before answering, so callers resume
 * through the event loop, and then throws std::runtime_error with the set message when one is
 * present. The take-ended handler the service registers is kept so a test can fire it as the
 * capture would.
 */
#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "platform/audio_capture.h"

// A capture service whose answers and failures a test sets; remembers what it was asked.
// Every call yields to the event loop once, as the real one does.
class FakeAudioCapture : public platform::AudioCapture {
public:
    // Returned by hasPermission unless permissionError is set, in which case the error wins.
    bool permission = true;
    // Each of these error fields, when set, makes its method throw after its delay; hasPermission,
    // listInputDevices and stop still bump their counters first.
    std::optional<std::string> permissionError;
    QList<platform::InputDevice> devices;
    std::optional<std::string> listError;
    std::optional<std::string> startError;
    std::optional<std::string> stopError;
    // What stop returns; nullopt stands for a stop that yields no file.
    std::optional<QString> stopPath;
    // Reported by lastFailure, which is a plain read with no delay and no counter.
    std::optional<QString> failure;

    int permissionCalls = 0;
    int listCalls = 0;
    int stopCalls = 0;
    // One entry for each start that did not throw; a failing start leaves no trace, since start
    // has no call counter.
    std::vector<std::pair<platform::RecordConfig, QString>> starts;
    std::vector<std::chrono::milliseconds> streamIntervals;
    // The same stream object is handed out on every onAmplitudeChanged call, so tests can compare
    // it by identity.
    std::shared_ptr<platform::AmplitudeStream> stream = std::make_shared<platform::AmplitudeStream>();

    QCoro::Task<bool> hasPermission() override {
        ++permissionCalls;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (permissionError) {
            throw std::runtime_error(*permissionError);
        }
        co_return permission;
    }
    QCoro::Task<QList<platform::InputDevice>> listInputDevices() override {
        ++listCalls;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (listError) {
            throw std::runtime_error(*listError);
        }
        co_return devices;
    }
    QCoro::Task<void> start(platform::RecordConfig config, QString path) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (startError) {
            throw std::runtime_error(*startError);
        }
        starts.emplace_back(config, path);
    }
    QCoro::Task<std::optional<QString>> stop() override {
        ++stopCalls;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (stopError) {
            throw std::runtime_error(*stopError);
        }
        co_return stopPath;
    }
    std::shared_ptr<platform::AmplitudeStream> onAmplitudeChanged(std::chrono::milliseconds interval) override {
        streamIntervals.push_back(interval);
        return stream;
    }
    std::optional<QString> lastFailure() const override { return failure; }
    // What the gateway asked to be told of a take's own end; tests call it as the capture would.
    std::function<void(QString)> endedHandler;
    void setTakeEndedHandler(std::function<void(QString)> handler) override { endedHandler = std::move(handler); }
};
