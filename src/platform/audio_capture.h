#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace platform {

// An input as the capture service lists it: the identifier is its identity and stays the same
// across runs; the label is for people.
struct InputDevice {
    QString id;
    QString label;
    bool operator==(const InputDevice&) const = default;
};

// One level reading in dBFS; -160 stands for silence.
struct Amplitude {
    double current = -160.0;
    double max = -160.0;
};

enum class AudioEncoder { wav };

struct RecordConfig {
    AudioEncoder encoder = AudioEncoder::wav;
    int sampleRate = 44100;
    int numChannels = 2;
    int bitRate = 128000;
    std::optional<InputDevice> device;
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
    bool pauseOnInterruption = true;
};

// Emits one sample per interval while a recording runs. Dropping the last shared pointer
// cancels the subscription.
class AmplitudeStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void amplitude(platform::Amplitude sample);
};

// The platform's audio capture service.
class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    virtual QCoro::Task<bool> hasPermission() = 0;
    virtual QCoro::Task<QList<InputDevice>> listInputDevices() = 0;
    // Completes once capture into the file has begun; throws on failure. When the engine starts
    // voices after this (clock/transport_sync.h), the take is lined up with them: the input
    // from before their first frame was heard is left out.
    virtual QCoro::Task<void> start(RecordConfig config, QString path) = 0;
    // Completes once the file is complete; its path, or nothing when no recording ran.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    virtual std::shared_ptr<AmplitudeStream> onAmplitudeChanged(std::chrono::milliseconds interval) = 0;
    // Why the last recording ended on its own before stop (disk full, input gone); nothing when
    // it ran until stop. The take keeps what was written up to then.
    virtual std::optional<QString> lastFailure() const { return std::nullopt; }
    // Called on the event loop of the service's own thread (the UI thread), once, when a take
    // ends on its own before stop (input or server gone, disk full, the WAV size limit), with
    // the reason. The file then holds everything written up to then; stop still finishes it
    // and gives its path. Not called for a take that stop has already ended.
    virtual void setTakeEndedHandler(std::function<void(QString reason)> handler) { (void)handler; }
};

} // namespace platform

Q_DECLARE_METATYPE(platform::Amplitude)
