/*
 * Stands in for the platform capture service in start-up tests. hasPermission resolves to the flag
 * given at construction. Device listing, start and stop resolve at once with empty results, and
 * each amplitude request returns a new stream.
 */
#pragma once

#include "platform/audio_capture.h"

// A capture service that only answers the permission question.
class FakePermission : public platform::AudioCapture {
public:
    explicit FakePermission(bool granted) : _granted(granted) {}
    QCoro::Task<bool> hasPermission() override { co_return _granted; }
    QCoro::Task<QList<platform::InputDevice>> listInputDevices() override { co_return {}; }
    QCoro::Task<void> start(platform::RecordConfig, QString) override { co_return; }
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
    std::shared_ptr<platform::AmplitudeStream> onAmplitudeChanged(std::chrono::milliseconds) override {
        return std::make_shared<platform::AmplitudeStream>();
    }

private:
    bool _granted;
};
