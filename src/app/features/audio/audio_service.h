#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/engine.h"
#include "base/log.h"

// The one gateway between the application and the playback engine. Every operation is safe
// before `init`: it then returns its neutral value at once. Engine failures are logged at
// SEVERE and turned into the neutral value, except the start (logged, then thrown on),
// `dispose` and `getLength`.
class AudioService {
public:
    static AudioService& instance();

    // Starts the engine and picks an output device. A failed start is logged and thrown on;
    // the next load, play or take then tries the start again.
    QCoro::Task<void> init();
    std::vector<engine::PlaybackDevice> listOutputDevices();
    bool changeOutputDevice(const engine::PlaybackDevice& device);
    // As changeOutputDevice, but the device is closed and opened on a worker thread: a slow
    // device never holds up the window. Switches run one after another.
    QCoro::Task<bool> switchOutputDevice(engine::PlaybackDevice device);
    // Decodes on a worker thread. Starts the engine first if its start failed.
    QCoro::Task<std::optional<engine::AudioSource>> loadFile(QString path);
    // Starts the engine first if its start failed.
    QCoro::Task<std::optional<engine::VoiceHandle>> play(engine::AudioSource source, bool paused, double volume,
                                                         double pan = 0.0);
    QCoro::Task<void> stop(engine::VoiceHandle handle);
    // Reopens a lost output before something that will sound; a failure is left to that
    // operation's own lines. An engine whose start failed is started again, without waiting.
    void prepareOutput();
    // The voice adjustments do nothing for a handle whose voice has ended or was stopped.
    void setPause(engine::VoiceHandle handle, bool paused);
    void seek(engine::VoiceHandle handle, std::chrono::microseconds position);
    void setVolume(engine::VoiceHandle handle, double volume);
    void setPan(engine::VoiceHandle handle, double pan);
    void dispose();
    std::chrono::microseconds getLength(engine::AudioSource source);
    // The engine object, or nullptr before `init`.
    engine::Engine* engine() const { return _engine.get(); }
    // Called on the UI thread, once per loss of the output, with the engine's error. The voices
    // have ended then; the next play reopens the output.
    void setOutputLostHandler(std::function<void(QString)> handler);
    // Run on the UI thread each time the engine comes up on a later try, after a failed start
    // (the metronome builds its clicks then). One hook per owner.
    void setStartedHook(const void* owner, std::function<QCoro::Task<void>()> hook);
    void removeStartedHook(const void* owner);

    // Which backend the next `init` starts the engine with (tests use the null backend).
    // An empty function restores the real output.
    static void setBackendFactory(std::function<std::unique_ptr<engine::Backend>()> factory);
    // Drops the engine so that the instance is as before `init` (tests).
    void resetForTesting();

private:
    AudioService();
    QString backendName() const;
    // Starts the engine on a worker; the failure's text, or nothing.
    QCoro::Task<std::optional<QString>> startEngine();
    // One more try to start the engine if its start had failed.
    QCoro::Task<void> startIfFailed();
    QCoro::Task<void> restart(std::shared_ptr<QPromise<bool>> done);
    // Runs `call` on the engine and gives its result. Before `init`, or when it throws (logged at
    // SEVERE after `failure`), gives the neutral value instead: nothing, false, empty.
    template <typename Call>
    auto guarded(const char* failure, Call&& call) -> std::invoke_result_t<Call&, engine::Engine&>;

    Logger _log;
    // Where a loss reported on the engine's watcher thread is handed to the UI thread.
    QObject* _uiContext = nullptr;
    std::function<void(QString)> _outputLost;
    // Shared with the worker threads that start the engine and decode files.
    std::shared_ptr<engine::Engine> _engine;
    // The last start failed, and nothing since has given up on the engine.
    bool _startFailed = false;
    // Set while a later try runs: every caller meanwhile waits for that one.
    std::optional<QFuture<bool>> _restarting;
    std::vector<std::pair<const void*, std::function<QCoro::Task<void>()>>> _startedHooks;
    // The switch running on a worker, if any; the next one waits for it.
    struct Switch {
        QFuture<std::optional<QString>> done;
        std::uint64_t id;
    };
    std::optional<Switch> _switching;
    std::uint64_t _switchCount = 0;
};
