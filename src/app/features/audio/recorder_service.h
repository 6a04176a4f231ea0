#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "base/log.h"
#include "platform/audio_capture.h"

// The one gateway between the application and the capture service.
class RecorderService {
public:
    static RecorderService& instance();

    // Asks whether recording is permitted; a failing query is thrown on.
    QCoro::Task<void> init();
    QCoro::Task<QList<platform::InputDevice>> listInputDevices();
    QCoro::Task<bool> start(std::optional<platform::InputDevice> device, QString path);
    QCoro::Task<std::optional<QString>> stop();
    // One level sample every 100 ms while recording; drop it to cancel.
    std::shared_ptr<platform::AmplitudeStream> getAmplitudeStream();

    // Called on the UI thread when the running take ended on its own (input or server gone, disk
    // full), after the reason is logged. `stop` still finishes it.
    void setTakeEndedHandler(std::function<void(QString)> handler);

    // Replaces the capture service (tests).
    void setRecorderForTesting(std::shared_ptr<platform::AudioCapture> recorder);

private:
    RecorderService();
    // The registered capture service; throws PluginMissing when the host registered none.
    platform::AudioCapture& recorder();

    void takeEnded(const QString& reason);

    Logger _log;
    std::shared_ptr<platform::AudioCapture> _recorder;
    std::function<void(QString)> _takeEnded;
    // A take runs (between a successful start and its stop), and whether its early end was told.
    bool _takeRunning = false;
    bool _endTold = false;
};
