/*
 * Wraps the playback engine for the UI thread. init creates the engine with a backend from an
 * optional factory, starts it on a worker thread and picks an output device by name. Most
 * operations go through guarded, which turns a missing engine or a thrown exception into a
 * default-constructed result plus a SEVERE line. A failed start is remembered in _startFailed;
 * loading and playing first call startIfFailed, which routes concurrent retries through one
 * QPromise and runs the started hooks after a retry succeeds. Slow work (starting, switching
 * devices, decoding) runs through QtConcurrent on a shared_ptr copy of the engine, and results are
 * logged back on the UI thread after each co_await.
 */
#include "features/audio/audio_service.h"
#include "platform/ui_thread_check.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include <qcoro/qcorofuture.h>

namespace {

using BackendFactory = std::function<std::unique_ptr<engine::Backend>()>;

// A function-local static, so setBackendFactory can be called before any AudioService exists. An
// empty function means the RtAudio backend.
BackendFactory& backendFactory() {
    static BackendFactory factory;
    return factory;
}

std::unique_ptr<engine::Backend> makeBackend() {
    if (backendFactory()) {
        return backendFactory()();
    }
    return engine::Engine::makeRtAudioBackend();
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The line of a switch of the output that worked, whether made here or on a worker.
QString outputChangedLine(const engine::PlaybackDevice& device, const std::string& backend) {
    return QStringLiteral("Changed output device to: ") + QString::fromStdString(device.name) + QStringLiteral(" via ") +
           QString::fromStdString(backend);
}

constexpr const char* kOutputChangeFailed = "Error changing output device: ";

bool nameContainsAny(const QString& lowerName, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (lowerName.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

// Prefers the machine's own output, then a display's, then anything that is not an input.
const engine::PlaybackDevice& pickOutputDevice(const std::vector<engine::PlaybackDevice>& devices) {
    // Returns a pointer into `devices`. Names are lowercased first, so the word tests ignore case.
    const auto firstWhere = [&](auto&& test) -> const engine::PlaybackDevice* {
        for (const auto& device : devices) {
            if (test(QString::fromStdString(device.name).toLower())) {
                return &device;
            }
        }
        return nullptr;
    };
    const engine::PlaybackDevice* chosen = firstWhere([](const QString& name) {
        return nameContainsAny(name, {"built-in", "internal", "speaker", "headphones", "mac", "rep"});
    });
    if (chosen == nullptr) {
        chosen = firstWhere([](const QString& name) { return nameContainsAny(name, {"hdmi", "displayport"}); });
    }
    if (chosen == nullptr) {
        chosen = firstWhere([](const QString& name) { return !nameContainsAny(name, {"microphone", "input"}); });
    }
    // The front device is used only when every name mentions an input word, so the list must not
    // be empty. For ["USB Microphone", "HDMI Out"], no first-tier word matches and the second tier
    // picks "HDMI Out".
    return chosen != nullptr ? *chosen : devices.front();
}

} // namespace

template <typename Call>
auto AudioService::guarded(const char* failure, Call&& call) -> std::invoke_result_t<Call&, engine::Engine&> {
    // With no engine, or after an exception, control reaches the value-initialised return. That is
    // false for bool, an empty vector, nullopt, or a plain return for void.
    if (_engine) {
        try {
            return call(*_engine);
        } catch (const std::exception& e) {
            _log.severe(QString::fromUtf8(failure) + errorText(e));
        }
    }
    return std::invoke_result_t<Call&, engine::Engine&>();
}

AudioService::AudioService() : _log(QStringLiteral("AudioService")) {}

AudioService& AudioService::instance() {
    // Allocated once and never deleted, so no destructor runs for it at process exit.
    static AudioService* service = new AudioService();
    return *service;
}

void AudioService::setBackendFactory(std::function<std::unique_ptr<engine::Backend>()> factory) {
    backendFactory() = std::move(factory);
}

void AudioService::resetForTesting() {
    // deinit runs first. The reset only drops this reference, since worker tasks may hold their
    // own copies of the engine.
    if (_engine) {
        _engine->deinit();
    }
    _engine.reset();
    _startFailed = false;
}

// Dereferences _engine without a check. Its caller here runs inside guarded, where the engine
// exists.
QString AudioService::backendName() const { return QString::fromStdString(_engine->backendName()); }

void AudioService::setOutputLostHandler(std::function<void(QString)> handler) { _outputLost = std::move(handler); }

void AudioService::setStartedHook(const void* owner, std::function<QCoro::Task<void>()> hook) {
    // Removing any earlier entry first keeps at most one hook per owner.
    removeStartedHook(owner);
    _startedHooks.emplace_back(owner, std::move(hook));
}

void AudioService::removeStartedHook(const void* owner) {
    std::erase_if(_startedHooks, [owner](const auto& entry) { return entry.first == owner; });
}

QCoro::Task<void> AudioService::init() {
    MORLAVEN_ASSERT_UI_THREAD();
    // A retry through restart calls init again with the engine already made. Only the start and
    // the device pick repeat; the loss handler is installed once.
    if (!_engine) {
        _engine = std::make_shared<engine::Engine>(makeBackend());
        if (_uiContext == nullptr) {
            // Lives as long as the service, on the thread that started the engine.
            _uiContext = new QObject();
        }
        QObject* context = _uiContext; // never deleted: the service lives for the whole run
        // The handler runs on the engine's thread. It copies the error text and queues the call to
        // _uiContext's thread, where _outputLost is read.
        _engine->setLossHandler([this, context](const std::string& error) {
            const QString text = QString::fromStdString(error);
            QMetaObject::invokeMethod(
                context,
                [this, text] {
                    if (_outputLost) {
                        _outputLost(text);
                    }
                },
                Qt::QueuedConnection);
        });
    }
    const std::optional<QString> startError = co_await startEngine();
    if (startError) {
        throw engine::EngineError(startError->toStdString());
    }

    try {
        const std::vector<engine::PlaybackDevice> devices = listOutputDevices();
        // An empty list, including one that guarded returned after a failed listing, ends init
        // without a pick.
        if (devices.empty()) {
            co_return;
        }
        const engine::PlaybackDevice& chosen = pickOutputDevice(devices);
        _log.info(QStringLiteral("Auto-selecting output device: ") + QString::fromStdString(chosen.name) +
                  QStringLiteral(" (ID: ") + QString::number(chosen.id) + QStringLiteral(")"));
        // A failed change is logged inside guarded and returns false; it does not make init throw.
        changeOutputDevice(chosen);
    } catch (const std::exception& e) {
        _log.warning(QStringLiteral("Failed to auto-select output device: ") + errorText(e));
    }
}

QCoro::Task<std::optional<QString>> AudioService::startEngine() {
    // A local copy keeps the engine alive through the worker's run, even if resetForTesting drops
    // _engine meanwhile.
    const std::shared_ptr<engine::Engine> eng = _engine;
    // Opening a device can take a while: done on a worker so the window keeps drawing.
    // The future is its own statement: GCC 12 destroys lambda temporaries of a co_await
    // expression twice.
    QFuture<std::optional<QString>> starting = QtConcurrent::run([eng]() -> std::optional<QString> {
        try {
            eng->init();
            return std::nullopt;
        } catch (const std::exception& e) {
            return errorText(e);
        }
    });
    const std::optional<QString> startError = co_await starting;
    const QString backend = QString::fromStdString(eng->backendName());
    // Only the engine that is still current may set _startFailed and log.
    if (eng != _engine) {
        co_return startError; // dropped meanwhile (tests): the service's state is not this one's
    }
    // A failed start sets the flag, so the next loadFile or play calls startIfFailed and tries
    // again.
    _startFailed = startError.has_value();
    if (startError) {
        _log.severe(backend + QStringLiteral(" init failed: ") + *startError);
    } else {
        _log.info(backend + QStringLiteral(" initialized"));
    }
    co_return startError;
}

QCoro::Task<void> AudioService::startIfFailed() {
    MORLAVEN_ASSERT_UI_THREAD();
    if (_restarting) {
        // One try at a time: whoever asks meanwhile goes on once it is over.
        const QFuture<bool> running = *_restarting;
        co_await running;
        co_return;
    }
    if (!_engine || !_startFailed) {
        co_return;
    }
    // restart adds the result and finishes this promise after the retry and the hooks, which is
    // what resumes the waiters.
    auto done = std::make_shared<QPromise<bool>>();
    done->start();
    _restarting = done->future();
    co_await restart(done);
}

QCoro::Task<void> AudioService::restart(std::shared_ptr<QPromise<bool>> done) {
    bool started = false;
    try {
        // init throws EngineError when the start fails. The catch below leaves started false, and
        // the hooks are skipped.
        co_await init();
        started = true;
    } catch (const std::exception&) {
        // Logged by the start; the action that asked gives its own line.
    }
    if (started) {
        // Copied: a hook may add or remove hooks.
        const auto hooks = _startedHooks;
        for (const auto& entry : hooks) {
            try {
                co_await entry.second();
            } catch (const std::exception& e) {
                _log.warning(QStringLiteral("After the audio engine started: ") + errorText(e));
            }
        }
    }
    // Cleared before finishing, so a waiter that resumes sees no retry running and can begin a new
    // one.
    _restarting.reset();
    done->addResult(started);
    done->finish();
}

std::vector<engine::PlaybackDevice> AudioService::listOutputDevices() {
    MORLAVEN_ASSERT_UI_THREAD();
    return guarded("Error listing output devices: ", [this](engine::Engine& eng) {
        std::vector<engine::PlaybackDevice> devices = eng.listPlaybackDevices();
        _log.info(QStringLiteral("Found ") + QString::number(devices.size()) + QStringLiteral(" output devices via ") +
                  backendName());
        return devices;
    });
}

bool AudioService::changeOutputDevice(const engine::PlaybackDevice& device) {
    MORLAVEN_ASSERT_UI_THREAD();
    return guarded(kOutputChangeFailed, [this, &device](engine::Engine& eng) {
        eng.changeDevice(device);
        _log.info(outputChangedLine(device, eng.backendName()));
        return true;
    });
}

QCoro::Task<bool> AudioService::switchOutputDevice(engine::PlaybackDevice device) {
    MORLAVEN_ASSERT_UI_THREAD();
    if (!_engine) {
        co_return false;
    }
    // One switch after another: a second one waits for the device the first is opening.
    while (_switching) {
        // Re-checked after each wait because another switch may take the slot meanwhile. Take
        // switches A, B and C: B and C both wait on A. B resumes, clears A's entry and installs
        // itself. C then finds B's id, leaves it, and loops to wait on B.
        const Switch previous = *_switching;
        co_await previous.done;
        if (_switching && _switching->id == previous.id) {
            _switching.reset(); // over, whoever resumes first
        }
    }
    const std::shared_ptr<engine::Engine> eng = _engine;
    // Only the engine (behind its own lock) and copies go to the worker; the log lines are
    // written here, on the UI thread.
    QFuture<std::optional<QString>> switching = QtConcurrent::run([eng, device]() -> std::optional<QString> {
        try {
            eng->changeDevice(device);
            return std::nullopt;
        } catch (const std::exception& e) {
            return errorText(e);
        }
    });
    // The counter only grows, so a finished switch clears its own entry and never a later one's.
    const std::uint64_t mine = ++_switchCount;
    _switching = Switch{switching, mine};
    const std::optional<QString> error = co_await switching;
    if (_switching && _switching->id == mine) {
        _switching.reset();
    }
    if (error) {
        _log.severe(QString::fromUtf8(kOutputChangeFailed) + *error);
        co_return false;
    }
    _log.info(outputChangedLine(device, eng->backendName()));
    co_return true;
}

QCoro::Task<std::optional<engine::AudioSource>> AudioService::loadFile(QString path) {
    MORLAVEN_ASSERT_UI_THREAD();
    if (!_engine) {
        co_return std::nullopt;
    }
    co_await startIfFailed();
    struct Loaded {
        std::optional<engine::AudioSource> source;
        QString error;
    };
    const std::shared_ptr<engine::Engine> eng = _engine;
    // QFile::encodeName gives the path in the local file-system encoding, as the std::string the
    // engine takes.
    const std::string nativePath = QFile::encodeName(path).toStdString();
    QFuture<Loaded> loading = QtConcurrent::run([eng, nativePath]() -> Loaded {
        try {
            return Loaded{eng->loadFile(nativePath), {}};
        } catch (const std::exception& e) {
            return Loaded{std::nullopt, errorText(e)};
        }
    });
    // The worker returns either a source or the error text. Logging and the result are both
    // handled here, on the UI thread.
    const Loaded loaded = co_await loading;
    if (!loaded.source) {
        _log.severe(QStringLiteral("Error loading file '") + path + QStringLiteral("': ") + loaded.error);
    }
    co_return loaded.source;
}

QCoro::Task<std::optional<engine::VoiceHandle>> AudioService::play(engine::AudioSource source, bool paused,
                                                                   double volume, double pan) {
    MORLAVEN_ASSERT_UI_THREAD();
    if (!_engine) {
        co_return std::nullopt;
    }
    co_await startIfFailed();
    // guarded calls the lambda before returning, so the captured references stay in scope. The
    // engine takes volume and pan before paused.
    co_return guarded("Error playing file: ", [&](engine::Engine& eng) -> std::optional<engine::VoiceHandle> {
        return eng.play(source, volume, pan, paused);
    });
}

QCoro::Task<void> AudioService::stop(engine::VoiceHandle handle) {
    MORLAVEN_ASSERT_UI_THREAD();
    // Runs synchronously, so the coroutine finishes without suspending.
    guarded("Error stopping handle: ", [handle](engine::Engine& eng) { eng.stop(handle); });
    co_return;
}

void AudioService::prepareOutput() {
    MORLAVEN_ASSERT_UI_THREAD();
    if (!_engine) {
        return;
    }
    if (_startFailed || _restarting) {
        // Never waited for here: a take records without the output.
        [[maybe_unused]] auto pending = startIfFailed();
        return;
    }
    // Errors from reopening are dropped here. The play or load that follows reports its own
    // failure.
    try {
        _engine->reopenOutput();
    } catch (const std::exception&) {
    }
}

void AudioService::setPause(engine::VoiceHandle handle, bool paused) {
    MORLAVEN_ASSERT_UI_THREAD();
    guarded("Error setting pause: ", [&](engine::Engine& eng) {
        // The handle is checked first, so an ended voice is skipped without reaching the engine or
        // logging.
        if (eng.getIsValidVoiceHandle(handle)) {
            eng.setPause(handle, paused);
        }
    });
}

void AudioService::seek(engine::VoiceHandle handle, std::chrono::microseconds position) {
    MORLAVEN_ASSERT_UI_THREAD();
    guarded("Error seeking: ", [&](engine::Engine& eng) {
        if (eng.getIsValidVoiceHandle(handle)) {
            eng.seek(handle, position);
        }
    });
}

void AudioService::setVolume(engine::VoiceHandle handle, double volume) {
    MORLAVEN_ASSERT_UI_THREAD();
    guarded("Error setting volume: ", [&](engine::Engine& eng) {
        if (eng.getIsValidVoiceHandle(handle)) {
            eng.setVolume(handle, volume);
        }
    });
}

void AudioService::setPan(engine::VoiceHandle handle, double pan) {
    MORLAVEN_ASSERT_UI_THREAD();
    guarded("Error setting pan: ", [&](engine::Engine& eng) {
        if (eng.getIsValidVoiceHandle(handle)) {
            eng.setPan(handle, pan);
        }
    });
}

void AudioService::dispose() {
    MORLAVEN_ASSERT_UI_THREAD();
    // Clearing the flag keeps startIfFailed and prepareOutput from starting the engine again after
    // deinit.
    _startFailed = false; // the quit: nothing starts it again
    if (_engine) {
        _engine->deinit();
    }
}

std::chrono::microseconds AudioService::getLength(engine::AudioSource source) {
    // Not routed through guarded, so an exception from the engine reaches the caller.
    if (!_engine) {
        return std::chrono::microseconds(0);
    }
    return _engine->getLength(source);
}
