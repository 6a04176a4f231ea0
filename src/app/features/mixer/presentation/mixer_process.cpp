// The controller of the application: on the device services and the system clock.

#include "features/mixer/presentation/mixer_process.h"

#include <QTimer>
#include <exception>

#include "features/audio/audio_service.h"
#include "features/audio/metronome_service.h"
#include "features/audio/recorder_service.h"
#include "features/mixer/presentation/mixer_provider.h"

namespace {

// The controller's view of the device services it was given.
class ProcessServices final : public MixerServices {
public:
    // Keeps references, not copies, so the three services must outlive this object and every
    // controller that holds it.
    ProcessServices(AudioService& audio, RecorderService& recorder, MetronomeService& metronome)
        : _audio(audio), _recorder(recorder), _metronome(metronome) {}
    // Cuts the tick connection so that a metronome beat after destruction cannot reach a handler
    // whose controller is gone.
    ~ProcessServices() override { QObject::disconnect(_tick); }
    ProcessServices(const ProcessServices&) = delete;
    ProcessServices& operator=(const ProcessServices&) = delete;

    QCoro::Task<std::optional<engine::AudioSource>> loadFile(QString path) override {
        return _audio.loadFile(std::move(path));
    }
    QCoro::Task<std::optional<engine::VoiceHandle>> play(engine::AudioSource source, bool paused, double volume,
                                                         double pan) override {
        return _audio.play(source, paused, volume, pan);
    }
    QCoro::Task<void> stopVoice(engine::VoiceHandle handle) override { return _audio.stop(handle); }
    void prepareOutput() override { _audio.prepareOutput(); }
    void setPause(engine::VoiceHandle handle, bool paused) override { _audio.setPause(handle, paused); }
    void seek(engine::VoiceHandle handle, Duration position) override { _audio.seek(handle, position); }
    void setVolume(engine::VoiceHandle handle, double volume) override { _audio.setVolume(handle, volume); }
    void setPan(engine::VoiceHandle handle, double pan) override { _audio.setPan(handle, pan); }
    Duration getLength(engine::AudioSource source) override { return _audio.getLength(source); }
    double takeVoicePeak(engine::VoiceHandle handle) override {
        // A meter never fails: without a running engine there is no sound.
        try {
            engine::Engine* e = _audio.engine();
            // A null engine, or one not yet initialized, reads as silence, so meters can be polled
            // before the output starts or after it is disposed.
            return e != nullptr && e->isInitialized() ? double{e->takeVoicePeak(handle)} : 0.0;
        } catch (const std::exception&) {
            return 0.0;
        }
    }
    double takeMasterPeak() override {
        // Same guards as takeVoicePeak, for the master output.
        try {
            engine::Engine* e = _audio.engine();
            return e != nullptr && e->isInitialized() ? double{e->takeMasterPeak()} : 0.0;
        } catch (const std::exception&) {
            return 0.0;
        }
    }
    void disposeAudio() override { _audio.dispose(); }
    std::vector<engine::PlaybackDevice> listOutputDevices() override { return _audio.listOutputDevices(); }
    bool changeOutputDevice(const engine::PlaybackDevice& device) override { return _audio.changeOutputDevice(device); }
    QCoro::Task<bool> switchOutputDevice(engine::PlaybackDevice device) override {
        return _audio.switchOutputDevice(std::move(device));
    }

    QCoro::Task<bool> startRecording(std::optional<platform::InputDevice> device, QString path) override {
        return _recorder.start(std::move(device), std::move(path));
    }
    QCoro::Task<std::optional<QString>> stopRecording() override { return _recorder.stop(); }
    std::shared_ptr<platform::AmplitudeStream> amplitudeStream() override { return _recorder.getAmplitudeStream(); }
    QCoro::Task<QList<platform::InputDevice>> listInputDevices() override { return _recorder.listInputDevices(); }

    void startMetronome() override { _metronome.start(); }
    void stopMetronome() override { _metronome.stop(); }
    void disposeMetronome() override { _metronome.dispose(); }
    bool isMetronomeRunning() const override { return _metronome.isPlaying(); }
    // The flag is a public field of the metronome service, written and read directly.
    void setMetronomeVisualOnly(bool visualOnly) override { _metronome.visualOnly = visualOnly; }
    bool metronomeVisualOnly() const override { return _metronome.visualOnly; }
    void setMetronomeBpm(int bpm) override { _metronome.setBpm(bpm); }
    int metronomeBpm() const override { return _metronome.bpm(); }
    void setMetronomeBeatsPerBar(int beats) override { _metronome.setBeatsPerBar(beats); }
    void setMetronomeVolume(double volume) override { _metronome.setVolume(volume); }
    void setMetronomeTickHandler(std::function<void()> onTick) override {
        // Replaces rather than adds: the previous connection is cut first, so at most one tick
        // handler is connected, and an empty function leaves none.
        QObject::disconnect(_tick);
        _tick = {};
        if (onTick) {
            // The metronome service is also the context object, so Qt drops the connection when
            // the service is destroyed.
            _tick = QObject::connect(&_metronome, &MetronomeService::onTick, &_metronome, std::move(onTick));
        }
    }

    void setFaultHandlers(std::function<void(QString)> takeEnded, std::function<void(QString)> outputLost) override {
        // Each handler goes to the service that detects that fault: the recorder for a take that
        // ended, the audio service for a lost output.
        _recorder.setTakeEndedHandler(std::move(takeEnded));
        _audio.setOutputLostHandler(std::move(outputLost));
    }

private:
    AudioService& _audio;
    RecorderService& _recorder;
    MetronomeService& _metronome;
    QMetaObject::Connection _tick;
};

class QtTimer final : public MixerTimer {
public:
    QtTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> onFire) : _timer(new QTimer()) {
        // The QTimer has no parent, so this object owns it. It fires once unless repeat is set,
        // and PreciseTimer asks Qt for millisecond accuracy instead of the coarse default.
        _timer->setSingleShot(!repeat);
        _timer->setTimerType(Qt::PreciseTimer);
        // No context object is given, so only the disconnect in the destructor ends the callback.
        // The callback is moved into the lambda and lives as long as the connection.
        QObject::connect(_timer, &QTimer::timeout, [fire = std::move(onFire)] { fire(); });
        _timer->start(interval);
    }
    ~QtTimer() override {
        // May run inside the timer's own timeout: let Qt delete it once the signal is done.
        _timer->stop();
        // Disconnecting before deleteLater means that no later timeout reaches a callback whose
        // captured state may already be gone.
        _timer->disconnect();
        _timer->deleteLater();
    }

private:
    QTimer* _timer;
};

class SystemClock final : public MixerClock {
public:
    // Local time, not UTC, as MixerClock::now promises.
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    std::unique_ptr<MixerTimer> startTimer(std::chrono::milliseconds interval, bool repeat,
                                           std::function<void()> onFire) override {
        return std::make_unique<QtTimer>(interval, repeat, std::move(onFire));
    }
};

MixerServicesFactory& provided() {
    // A function-local static that is built empty on first use, so it exists before any static
    // controller asks for it.
    static MixerServicesFactory make;
    return make;
}

} // namespace

std::shared_ptr<MixerServices> makeMixerServices(AudioService& audio, RecorderService& recorder,
                                                 MetronomeService& metronome) {
    // Each call builds a new wrapper, and each wrapper connects its own metronome tick handler.
    return std::make_shared<ProcessServices>(audio, recorder, metronome);
}

std::shared_ptr<MixerClock> makeSystemClock() { return std::make_shared<SystemClock>(); }

// Replaces any earlier factory. Only controllers built after this call use it.
void provideMixerServices(MixerServicesFactory make) { provided() = std::move(make); }

std::shared_ptr<MixerServices> providedMixerServices() {
    // An empty std::function tests false, so the process-wide instances are used until a factory
    // has been provided.
    if (provided()) {
        return provided()();
    }
    return makeMixerServices(AudioService::instance(), RecorderService::instance(), MetronomeService::instance());
}

// Delegates to the two-argument constructor, so the fault and tick handlers are wired the same way
// either way.
MixerNotifier::MixerNotifier() : MixerNotifier(providedMixerServices(), makeSystemClock()) {}

MixerNotifier& mixerProvider() {
    // Lives for the whole run; never disposed.
    static MixerNotifier* notifier = new MixerNotifier();
    return *notifier;
}
