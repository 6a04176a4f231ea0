/*
 * Runs a take's blocking control calls on worker threads while the calling coroutines track a
 * phase on the service's own thread. CaptureCore is shared by the service, its level streams and
 * any call in flight. It owns the input backend, the Recording and the meter, and its mutex
 * serialises opening, starting, stopping and queries. Input frames and device events go from the
 * backend through a SinkSlot, which points at the Recording only once that exists. An early end
 * reported by the Recording reaches takeEnded through EndRelay, tagged with the take's number so
 * that the end of an older take is ignored.
 */
#include "capture_service/capture_service.h"

#include <QFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>
#include <mutex>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "clock/thread_checks.h"

namespace capture {

namespace {

// The input is opened before the take's ring exists; frames reach the take through this.
class SinkSlot : public InputSink {
public:
    // A latency reported before the take was attached reaches it now.
    void set(InputSink* target) {
        // Release store pairs with the acquire loads in the forwarding methods, so the audio
        // thread only calls a Recording that is fully built.
        _target.store(target, std::memory_order_release);
        platform::threads::LockGuard lock(_latencyMutex);
        if (target != nullptr && _latency) {
            target->onInputLatency(*_latency);
        }
        // Dropping the saved latency on detach keeps the next take from receiving the previous
        // device's figure.
        if (target == nullptr) {
            _latency.reset();
        }
    }
    // Runs on the audio thread without locking; frames arriving before attach or after detach are
    // dropped.
    void onFrames(const float* interleaved, std::size_t frames, std::int64_t arrivedNs) noexcept override {
        if (InputSink* t = _target.load(std::memory_order_acquire)) {
            t->onFrames(interleaved, frames, arrivedNs);
        }
    }
    // Readings before the take is attached are left out: more follow.
    void onInputReading(const platform::DeviceReading& reading) noexcept override {
        if (InputSink* t = _target.load(std::memory_order_acquire)) {
            t->onInputReading(reading);
        }
    }
    // The latency is kept even with no target, so that set can replay it once the take is
    // attached.
    void onInputLatency(std::int64_t latencyNs) noexcept override {
        platform::threads::LockGuard lock(_latencyMutex);
        _latency = latencyNs;
        if (InputSink* t = _target.load(std::memory_order_acquire)) {
            t->onInputLatency(latencyNs);
        }
    }
    void onInputLost(const char* reason) noexcept override {
        if (InputSink* t = _target.load(std::memory_order_acquire)) {
            t->onInputLost(reason);
        }
    }

private:
    std::atomic<InputSink*> _target{nullptr};
    // Not the audio thread's: latencies come from the control side.
    std::mutex _latencyMutex;
    std::optional<std::int64_t> _latency;
};

// An empty error means the start went through; start tests it to choose between recording and
// throwing.
struct Outcome {
    std::string error;
};

} // namespace

// Lets the disk thread post to the service's thread for as long as the service exists.
struct EndRelay {
    std::mutex mutex;
    QObject* context = nullptr;
    std::function<void(std::uint64_t, QString)> deliver;

    // Holding the mutex orders this against the service's destructor clearing context: once that
    // has happened, posts are dropped instead of queued.
    void post(std::uint64_t take, const std::string& reason) {
        platform::threads::LockGuard lock(mutex);
        if (context == nullptr) {
            return;
        }
        // The handler is copied so that the queued call on the service's thread does not read the
        // relay's fields.
        auto deliverNow = deliver;
        const QString text = QString::fromStdString(reason);
        QMetaObject::invokeMethod(context, [deliverNow, take, text] { deliverNow(take, text); }, Qt::QueuedConnection);
    }
};

// Shared with the worker threads, so that it outlives a call in flight.
struct CaptureCore {
    std::unique_ptr<InputBackend> backend;
    RecordingOptions options;
    std::shared_ptr<LevelMeter> meter = std::make_shared<LevelMeter>();
    SinkSlot slot;
    // Serialises the control calls; never taken by the audio or the disk thread.
    std::mutex mutex;
    std::unique_ptr<Recording> recording;
    // Read by LevelStream timers without the mutex; true only between a successful backend start
    // and stopLocked.
    std::atomic<bool> recordingNow{false};

    // Ends a take still running when the last share goes, such as a worker finishing after the
    // service is gone.
    ~CaptureCore() {
        platform::threads::LockGuard lock(mutex);
        stopLocked();
    }

    // Caller holds mutex. Order: close the input so no more frames arrive, detach the slot, then
    // finish the Recording. Returns nothing when no take runs, so a second stop is harmless.
    std::optional<RecordingResult> stopLocked() {
        if (!recording) {
            return std::nullopt;
        }
        recordingNow.store(false);
        backend->close();
        slot.set(nullptr);
        RecordingResult result = recording->finish();
        recording.reset();
        return result;
    }

    // Checks run before any device is opened; the input is opened before the Recording because the
    // Recording is built from its InputFormat.
    void start(const platform::RecordConfig& config, const std::string& path,
               std::function<void(const std::string&)> onEnded) {
        platform::threads::LockGuard lock(mutex);
        if (recording) {
            throw CaptureError("A recording is already running");
        }
        if (config.encoder != platform::AudioEncoder::wav) {
            throw CaptureError("Only WAV takes can be recorded");
        }
        if (config.sampleRate <= 0 || config.numChannels < 1 || config.numChannels > 2) {
            throw CaptureError("A take is mono or stereo at a positive rate");
        }
        // Automatic gain, echo cancellation and noise suppression are never applied: the input
        // is written as it comes. Linux has no audio interruptions to pause on.
        const std::string deviceId = config.device ? config.device->id.toStdString() : std::string();
        // The slot stands in for the Recording, which does not exist yet; frames reaching it now
        // are dropped.
        const InputFormat format = backend->open(deviceId, &slot);
        const TakeFormat take{static_cast<unsigned>(config.sampleRate), static_cast<unsigned>(config.numChannels)};
        meter->resetMax();
        try {
            // The end callback keeps a raw backend pointer so it can abort the input; the core
            // owns the backend for as long as the callback's Recording lives.
            InputBackend* input = backend.get();
            recording = std::make_unique<Recording>(path, format, take, options, meter,
                                                    [input, path, onEnded](const std::string& why) {
                qWarning("Capture: the recording into %s ended early: %s", path.c_str(), why.c_str());
                input->abort();
                if (onEnded) {
                    onEnded(why);
                }
            });
        } catch (...) {
            // A Recording that fails to build leaves the opened input closed before the error goes
            // on.
            backend->close();
            throw;
        }
        // Attached before the disk thread and the input start, so the first frames and any latency
        // already reported reach the take.
        slot.set(recording.get());
        recording->startDisk();
        try {
            backend->start();
        } catch (...) {
            // Undoes the steps in reverse: close the input, detach, finish the Recording, drop it.
            backend->close();
            slot.set(nullptr);
            recording->finish();
            recording.reset();
            // Nothing was recorded: leave no empty take behind.
            QFile::remove(QFile::decodeName(QByteArray::fromStdString(path)));
            throw;
        }
        // Set last, so level streams only report once the input actually runs.
        recordingNow.store(true);
    }
};

namespace {

// One subscription: a timer that reads the meter while a take records.
class LevelStream : public platform::AmplitudeStream {
    Q_OBJECT
public:
    // While nothing records, each tick only moves the cursor to the meter's present and emits
    // nothing; while recording, it reads from that cursor and emits the current and maximum level.
    LevelStream(std::shared_ptr<CaptureCore> core, std::chrono::milliseconds interval)
        : _core(std::move(core)), _cursor(_core->meter->cursorNow()) {
        _timer.setInterval(interval);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            if (!_core->recordingNow.load()) {
                _cursor = _core->meter->cursorNow();
                return;
            }
            const LevelMeter::Reading r = _core->meter->read(_cursor);
            emit amplitude(platform::Amplitude{r.current, r.max});
        });
        _timer.start();
    }

private:
    // The shared core keeps the meter alive even if the service is destroyed before this stream.
    std::shared_ptr<CaptureCore> _core;
    LevelMeter::Cursor _cursor;
    QTimer _timer;
};

// Blocking work (opening devices, joining the disk thread) runs on a worker. Callers keep the
// future in a named variable and await that: GCC 12 mishandles temporaries inside a co_await
// expression.
template <typename Work>
auto onWorker(Work work) {
    // QtConcurrent::run without a pool argument runs on the global thread pool.
    return QtConcurrent::run(std::move(work));
}

} // namespace

// deliver calls back into this service; the destructor detaches the relay's context so that later
// posts go nowhere.
CaptureService::CaptureService(std::unique_ptr<InputBackend> backend, RecordingOptions options)
    : _core(std::make_shared<CaptureCore>()), _relay(std::make_shared<EndRelay>()), _context(std::make_unique<QObject>()) {
    _relay->context = _context.get();
    _relay->deliver = [this](std::uint64_t take, const QString& reason) { takeEnded(take, reason); };
    _core->backend = std::move(backend);
    _core->options = options;
    // A hold flag always exists, so holdDisk can store into it without a null check.
    if (!_core->options.diskHold) {
        _core->options.diskHold = std::make_shared<std::atomic<bool>>(false);
    }
}

CaptureService::~CaptureService() {
    // A take still recording on a worker's share of the core can no longer reach this service.
    platform::threads::LockGuard lock(_relay->mutex);
    _relay->context = nullptr;
}

void CaptureService::setTakeEndedHandler(std::function<void(QString reason)> handler) {
    _endedHandler = std::move(handler);
}

// Example: take 3 ends late after take 4 has started; 3 differs from _take (4), so it is ignored.
void CaptureService::takeEnded(std::uint64_t take, const QString& reason) {
    if (take != _take) {
        return;
    }
    if (_phase == Phase::starting) {
        _endedWhileStarting = reason; // told once the start is through
        return;
    }
    // A take that stop is already ending needs no word.
    if (_phase != Phase::recording) {
        return;
    }
    if (_endedHandler) {
        _endedHandler(reason);
    }
}

// A running take counts as permission without asking the backend; otherwise the backend says
// whether an input can be opened. Runs on a worker under the core mutex.
QCoro::Task<bool> CaptureService::hasPermission() {
    // The copy keeps the core alive for the worker's lambda if the service is destroyed meanwhile.
    auto core = _core;
    QFuture<bool> asked = onWorker([core] {
        platform::threads::LockGuard lock(core->mutex);
        return core->recording != nullptr || core->backend->canOpenInput();
    });
    co_await asked;
    co_return asked.result();
}

QCoro::Task<QList<platform::InputDevice>> CaptureService::listInputDevices() {
    auto core = _core;
    struct Listed {
        std::vector<InputDeviceInfo> devices;
        std::string error;
    };
    // Exceptions are caught on the worker and carried back as a string, then thrown again here as
    // CaptureError on the service's thread.
    QFuture<Listed> listing = onWorker([core] {
        platform::threads::LockGuard lock(core->mutex);
        Listed out;
        try {
            out.devices = core->backend->listDevices();
        } catch (const std::exception& e) {
            out.error = e.what();
        }
        return out;
    });
    co_await listing;
    const Listed listed = listing.result();
    if (!listed.error.empty()) {
        throw CaptureError(listed.error);
    }
    QList<platform::InputDevice> devices;
    for (const auto& d : listed.devices) {
        devices.append(platform::InputDevice{QString::fromStdString(d.id), QString::fromStdString(d.label)});
    }
    co_return devices;
}

QCoro::Task<void> CaptureService::start(platform::RecordConfig config, QString path) {
    // The phase is set before the first await, so a second start fails and stop waits until this
    // one is through.
    if (_phase != Phase::idle) {
        throw CaptureError("A recording is already running");
    }
    _phase = Phase::starting;
    _lastFailure.reset();
    _endedWhileStarting.reset();
    // Every start takes a new number, failed ones included, so ends from any earlier take are told
    // apart.
    const std::uint64_t take = ++_take;
    auto core = _core;
    // encodeName gives the bytes the file APIs need; stop turns them back with decodeName.
    const std::string file = QFile::encodeName(path).toStdString();
    std::shared_ptr<EndRelay> relay = _relay;
    // Captures the relay and the take number, not this service, so the disk thread never reaches a
    // destroyed service.
    auto onEnded = [relay, take](const std::string& why) { relay->post(take, why); };
    QFuture<Outcome> starting = onWorker([core, config, file, onEnded] {
        try {
            core->start(config, file, onEnded);
            return Outcome{};
        } catch (const std::exception& e) {
            return Outcome{e.what()};
        } catch (...) {
            return Outcome{"The recording could not start"};
        }
    });
    co_await starting;
    const Outcome outcome = starting.result();
    if (!outcome.error.empty()) {
        // A failed start leaves the phase idle; its take number stays used, so any late end of it
        // is ignored.
        _phase = Phase::idle;
        throw CaptureError(outcome.error);
    }
    _phase = Phase::recording;
    // takeEnded checks the take and phase again when the timer fires, so a replayed end for a take
    // already being stopped is dropped.
    if (_endedWhileStarting) {
        // After the caller has learnt that the take runs.
        QTimer::singleShot(0, _context.get(), [this, take, reason = *_endedWhileStarting] { takeEnded(take, reason); });
        _endedWhileStarting.reset();
    }
}

// Polls every 5 ms while a start or another stop is in flight. Example: two stops at once; the
// second waits, then finds the phase idle and returns nothing.
QCoro::Task<std::optional<QString>> CaptureService::stop() {
    while (_phase == Phase::starting || _phase == Phase::stopping) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    if (_phase != Phase::recording) {
        co_return std::nullopt;
    }
    _phase = Phase::stopping;
    auto core = _core;
    QFuture<std::optional<RecordingResult>> stopping = onWorker([core] {
        platform::threads::LockGuard lock(core->mutex);
        return core->stopLocked();
    });
    co_await stopping;
    const std::optional<RecordingResult> result = stopping.result();
    // _lastResult is overwritten even when nothing was recording.
    _phase = Phase::idle;
    _lastResult = result;
    if (!result) {
        co_return std::nullopt;
    }
    // A failure still returns the take's path; _lastFailure is only cleared by the next start.
    if (result->failure) {
        _lastFailure = QString::fromStdString(*result->failure);
    }
    co_return QFile::decodeName(QByteArray::fromStdString(result->path));
}

std::shared_ptr<platform::AmplitudeStream> CaptureService::onAmplitudeChanged(std::chrono::milliseconds interval) {
    return std::make_shared<LevelStream>(_core, interval);
}

// The flag is atomic and shared through the options, so no mutex is needed.
void CaptureService::holdDisk(bool held) { _core->options.diskHold->store(held); }

// The mutex keeps the Recording from being reset mid-call, so this can block while a start or stop
// holds it on a worker.
std::size_t CaptureService::bufferedFrames() const {
    platform::threads::LockGuard lock(_core->mutex);
    return _core->recording ? _core->recording->bufferedFrames() : 0;
}

std::size_t CaptureService::ringCapacityFrames() const {
    platform::threads::LockGuard lock(_core->mutex);
    return _core->recording ? _core->recording->ringCapacityFrames() : 0;
}

} // namespace capture

#include "capture_service.moc"
