#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

    // Starts the engine and picks an output device. A failed start is logged and thrown on.
    QCoro::Task<void> init();
    std::vector<engine::PlaybackDevice> listOutputDevices();
    bool changeOutputDevice(const engine::PlaybackDevice& device);
    // Decodes on a worker thread.
    QCoro::Task<std::optional<engine::AudioSource>> loadFile(QString path);
    QCoro::Task<std::optional<engine::VoiceHandle>> play(engine::AudioSource source, bool paused, double volume,
                                                         double pan = 0.0);
    QCoro::Task<void> stop(engine::VoiceHandle handle);
    // Reopens a lost output before something that will sound; a failure is left to that
    // operation's own lines.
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

    // Which backend the next `init` starts the engine with (tests use the null backend).
    // An empty function restores the real output.
    static void setBackendFactory(std::function<std::unique_ptr<engine::Backend>()> factory);
    // Drops the engine so that the instance is as before `init` (tests).
    void resetForTesting();

private:
    AudioService();
    QString backendName() const;

    Logger _log;
    // Where a loss reported on the engine's watcher thread is handed to the UI thread.
    QObject* _uiContext = nullptr;
    std::function<void(QString)> _outputLost;
    // Shared with the worker threads that start the engine and decode files.
    std::shared_ptr<engine::Engine> _engine;
};
