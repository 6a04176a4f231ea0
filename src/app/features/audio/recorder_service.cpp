/*
 * Connects the UI thread to the registered audio capture service for permission checks, input
 * device lists, starting and stopping takes, and the level stream. The capture object is looked up
 * at construction and, if it was missing then, again on first use. listInputDevices, start and
 * stop catch any failure, log it and return a neutral value (an empty list, false, nothing). start
 * installs the capture's take-end callback and marks a take running. takeEnded passes on at most
 * one early end per take, and stop logs an early end only if takeEnded had not already done so.
 */
#include "features/audio/recorder_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/plugin_registry.h"
#include "platform/ui_thread_check.h"

namespace {

// Rethrows the stored exception to read its message; anything not derived from std::exception gets
// a fixed text.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

RecorderService::RecorderService() : _log(QStringLiteral("RecorderService")) {
    // The host registers the capture before App starts; if it has not, the first use asks again.
    try {
        _recorder = platform::PluginRegistry::instance().audioCapture();
    } catch (const platform::PluginMissing&) {
    }
}

RecorderService& RecorderService::instance() {
    // Allocated once and never deleted, so the instance is never destroyed while the process runs.
    static RecorderService* service = new RecorderService();
    return *service;
}

void RecorderService::setRecorderForTesting(std::shared_ptr<platform::AudioCapture> recorder) {
    _recorder = std::move(recorder);
}

// Retries the registry lookup lazily; if the registry still has none, its exception goes to the
// caller.
platform::AudioCapture& RecorderService::recorder() {
    if (!_recorder) {
        _recorder = platform::PluginRegistry::instance().audioCapture();
    }
    return *_recorder;
}

QCoro::Task<void> RecorderService::init() {
    MORLAVEN_ASSERT_UI_THREAD();
    // Not guarded: a failing query belongs to start-up's guard.
    const bool granted = co_await recorder().hasPermission();
    if (granted) {
        _log.info(QStringLiteral("Recording permission granted"));
    } else {
        _log.warning(QStringLiteral("Recording permission NOT granted"));
    }
}

// Any failure here, a failed permission query included, is logged and answered with an empty list.
QCoro::Task<QList<platform::InputDevice>> RecorderService::listInputDevices() {
    MORLAVEN_ASSERT_UI_THREAD();
    std::exception_ptr failure;
    try {
        _log.info(QStringLiteral("RecorderService: Listing input devices..."));
        // The permission answer is only logged; the device query runs even when it is false.
        const bool granted = co_await recorder().hasPermission();
        _log.info(QStringLiteral("RecorderService: Permission granted: ") + boolText(granted));
        QList<platform::InputDevice> devices = co_await recorder().listInputDevices();
        _log.info(QStringLiteral("RecorderService: Found %1 devices via plugin.").arg(devices.size()));
        for (const auto& device : devices) {
            _log.info(QStringLiteral(" - Device: ") + device.id + QStringLiteral(" (") + device.label +
                      QStringLiteral(")"));
        }
        co_return devices;
    } catch (...) {
        failure = std::current_exception();
    }
    _log.severe(QStringLiteral("Error listing input devices: ") + errorText(failure));
    co_return QList<platform::InputDevice>{};
}

QCoro::Task<bool> RecorderService::start(std::optional<platform::InputDevice> device, QString path) {
    MORLAVEN_ASSERT_UI_THREAD();
    std::exception_ptr failure;
    try {
        if (!co_await recorder().hasPermission()) {
            _log.warning(QStringLiteral("Permission denied for recording"));
            co_return false;
        }
        // Asks for permission a second time; a failure inside comes back as an empty list, not a
        // throw.
        const QList<platform::InputDevice> devices = co_await listInputDevices();
        _log.info(QStringLiteral("RecorderService: Start requested. Path: ") + path);
        const QString null = QStringLiteral("null");
        _log.info(QStringLiteral("RecorderService: Requested device: ") + (device ? device->id : null) +
                  QStringLiteral(" (") + (device ? device->label : null) + QStringLiteral(")"));
        QStringList listed;
        for (const auto& d : devices) {
            listed << d.id + QStringLiteral(":") + d.label;
        }
        _log.info(QStringLiteral("RecorderService: Available devices: ") + listed.join(QStringLiteral(", ")));

        // Example: with A and B listed, a request for C logs a warning and records on A; a request
        // for B with another label keeps the caller's label.
        std::optional<platform::InputDevice> chosen;
        if (device) {
            const bool listedId = std::any_of(devices.begin(), devices.end(),
                                              [&](const platform::InputDevice& d) { return d.id == device->id; });
            if (listedId) {
                // The caller's own value, label included.
                chosen = device;
            } else {
                _log.warning(QStringLiteral("RecorderService: Requested device ") + device->id +
                             QStringLiteral(" NOT found in available list."));
            }
        }
        if (!chosen && !devices.isEmpty()) {
            _log.info(QStringLiteral("RecorderService: No valid device selected. Using first available: ") +
                      devices.first().label);
            chosen = devices.first();
        }
        // Checked after the choice, so an empty list ends here even when a device was requested,
        // after the warning above.
        if (devices.isEmpty()) {
            _log.severe(QStringLiteral("RecorderService: NO DEVICES AVAILABLE. Cannot start recording."));
            co_return false;
        }

        platform::RecordConfig config;
        config.device = chosen;
        platform::AudioCapture& capture = recorder();
        // Installed before the capture starts; until _takeRunning is set below, takeEnded drops
        // what it reports unless an earlier take was never stopped.
        capture.setTakeEndedHandler([this](const QString& reason) { takeEnded(reason); });
        co_await capture.start(config, path);
        // Only a start that did not throw marks the take running and re-arms the single early-end
        // report.
        _takeRunning = true;
        _endTold = false;
        _log.info(QStringLiteral("Recording started to: ") + path + QStringLiteral(" with device: ") + chosen->label);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    _log.severe(QStringLiteral("Failed to start recording: ") + errorText(failure));
    co_return false;
}

QCoro::Task<std::optional<QString>> RecorderService::stop() {
    MORLAVEN_ASSERT_UI_THREAD();
    std::exception_ptr failure;
    try {
        // From here on the stop ends the take; a word of its own end is no longer passed on.
        _takeRunning = false;
        std::optional<QString> path = co_await recorder().stop();
        // Reads and clears whether takeEnded already reported this take's end, so the next take
        // starts unreported.
        const bool told = std::exchange(_endTold, false);
        // A take that ended on its own (disk full, input gone) still keeps what was written.
        if (const auto why = recorder().lastFailure(); why && !told) {
            _log.warning(QStringLiteral("Recording ended early: ") + *why);
        }
        _log.info(QStringLiteral("Recording stopped: ") + path.value_or(QStringLiteral("null")));
        co_return path;
    } catch (...) {
        failure = std::current_exception();
    }
    _log.severe(QStringLiteral("Failed to stop recording: ") + errorText(failure));
    co_return std::nullopt;
}

void RecorderService::setTakeEndedHandler(std::function<void(QString)> handler) { _takeEnded = std::move(handler); }

// Runs at most once per take and only while it runs; ends reported during or after stop are
// dropped.
void RecorderService::takeEnded(const QString& reason) {
    if (!_takeRunning || _endTold) {
        return;
    }
    _endTold = true;
    _log.warning(QStringLiteral("Recording ended early: ") + reason);
    if (_takeEnded) {
        _takeEnded(reason);
    }
}

// Only a missing capture service becomes a silent stream; other failures from the capture
// propagate.
std::shared_ptr<platform::AmplitudeStream> RecorderService::getAmplitudeStream() {
    MORLAVEN_ASSERT_UI_THREAD();
    try {
        return recorder().onAmplitudeChanged(std::chrono::milliseconds(100));
    } catch (const platform::PluginMissing&) {
        // Nothing to listen to: a stream that never speaks.
        return std::make_shared<platform::AmplitudeStream>();
    }
}
