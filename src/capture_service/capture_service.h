#pragma once

// The platform's capture service: lists inputs, records a take into a WAV file through a disk
// thread, and hands out input levels.

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/input_backend.h"
#include "capture/recording.h"
#include "platform/audio_capture.h"

namespace capture {

struct CaptureCore;
struct EndRelay;

class CaptureService : public platform::AudioCapture {
public:
    explicit CaptureService(std::unique_ptr<InputBackend> backend, RecordingOptions options = {});
    ~CaptureService() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<QList<platform::InputDevice>> listInputDevices() override;
    QCoro::Task<void> start(platform::RecordConfig config, QString path) override;
    QCoro::Task<std::optional<QString>> stop() override;
    std::shared_ptr<platform::AmplitudeStream> onAmplitudeChanged(std::chrono::milliseconds interval) override;
    std::optional<QString> lastFailure() const override { return _lastFailure; }
    void setTakeEndedHandler(std::function<void(QString reason)> handler) override;

    // What the last finished take came to (tests, diagnostics).
    const std::optional<RecordingResult>& lastResult() const { return _lastResult; }
    // The disk thread writes nothing while held, even while stop waits for it (tests of a
    // slow disk).
    void holdDisk(bool held);
    // Frames the running take's ring holds; 0 when nothing records.
    std::size_t ringCapacityFrames() const;
    // Input of the running take that the disk has not written yet.
    std::size_t bufferedFrames() const;

private:
    enum class Phase { idle, starting, recording, stopping };

    // On this service's thread: the take of that number ended on its own.
    void takeEnded(std::uint64_t take, const QString& reason);

    std::shared_ptr<CaptureCore> _core;
    // Carries an end seen on the disk thread to this service's thread.
    std::shared_ptr<EndRelay> _relay;
    std::unique_ptr<QObject> _context;
    std::function<void(QString)> _endedHandler;
    std::uint64_t _take = 0;
    std::optional<QString> _endedWhileStarting;
    Phase _phase = Phase::idle;
    std::optional<QString> _lastFailure;
    std::optional<RecordingResult> _lastResult;
};

} // namespace capture
