#pragma once

// Stand-ins for the services, the clock and the platform plugins beneath the mixer controller.

#include <QDateTime>
#include <QStringList>
#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "features/mixer/presentation/mixer_provider.h"
#include "platform/app_directories.h"
#include "platform/file_dialogs.h"

// A point where a fake operation waits until the test lets it go on.
class Hold {
public:
    // Whether operations of this kind wait.
    bool on = false;
    // How many are waiting now.
    std::size_t waiting() const { return _waiters.size(); }
    // Lets the oldest waiting operation go on (it runs up to its next wait at once).
    void releaseOne();
    void releaseAll();

    struct Awaiter {
        Hold* hold;
        bool await_ready() const noexcept { return !hold->on; }
        void await_suspend(std::coroutine_handle<> h) { hold->_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    std::deque<std::coroutine_handle<>> _waiters;
};

class FakeServices final : public MixerServices {
public:
    // Every call, in order, as short text: "play 1 paused vol=0.5 pan=-1.0", "stopVoice 101", ...
    QStringList calls;
    QStringList callsStartingWith(const QString& prefix) const;

    // Audio.
    std::map<QString, engine::AudioSource> loadable; // path -> source; other paths fail to load
    std::map<std::uint32_t, Duration> lengths;       // source id -> length
    std::set<std::uint32_t> unplayable;              // sources whose play gives no handle
    std::map<engine::VoiceHandle, double> voicePeaks; // handed out once per read, then 0.0
    double masterPeak = 0.0;                          // handed out once per read, then 0.0
    engine::VoiceHandle nextHandle = 101;
    std::map<engine::VoiceHandle, double> voiceVolume; // live voices
    bool disposedAudio = false;
    Hold holdPlay, holdStopVoice, holdLoad;

    // Capture.
    bool startSucceeds = true;
    std::optional<QString> stopPath;       // what stop gives; by default the started path
    bool stopGivesNoPath = false;
    bool stopThrows = false;
    std::optional<QString> startedPath;
    std::optional<platform::InputDevice> startedDevice;
    std::shared_ptr<platform::AmplitudeStream> stream = std::make_shared<platform::AmplitudeStream>();
    QList<platform::InputDevice> inputs;
    bool listThrows = false;
    Hold holdStartRecording, holdStopRecording;

    // Metronome, with the clamped copies the real one keeps.
    bool metronomeRunning = false;
    bool visualOnly = false;
    int bpm = 120;
    int beatsPerBar = 4;
    double volume = 0.6;
    bool disposedMetronome = false;

    QCoro::Task<std::optional<engine::AudioSource>> loadFile(QString path) override;
    QCoro::Task<std::optional<engine::VoiceHandle>> play(engine::AudioSource source, bool paused, double volume,
                                                         double pan) override;
    QCoro::Task<void> stopVoice(engine::VoiceHandle handle) override;
    void prepareOutput() override { calls << QStringLiteral("prepareOutput"); }
    void setPause(engine::VoiceHandle handle, bool paused) override;
    void seek(engine::VoiceHandle handle, Duration position) override;
    void setVolume(engine::VoiceHandle handle, double volume) override;
    void setPan(engine::VoiceHandle handle, double pan) override;
    Duration getLength(engine::AudioSource source) override;
    double takeVoicePeak(engine::VoiceHandle handle) override;
    double takeMasterPeak() override;
    void disposeAudio() override;

    QCoro::Task<bool> startRecording(std::optional<platform::InputDevice> device, QString path) override;
    QCoro::Task<std::optional<QString>> stopRecording() override;
    std::shared_ptr<platform::AmplitudeStream> amplitudeStream() override { return stream; }
    QCoro::Task<QList<platform::InputDevice>> listInputDevices() override;

    void startMetronome() override;
    void stopMetronome() override;
    void disposeMetronome() override;
    bool isMetronomeRunning() const override { return metronomeRunning; }
    void setMetronomeVisualOnly(bool v) override { visualOnly = v; }
    bool metronomeVisualOnly() const override { return visualOnly; }
    void setMetronomeBpm(int value) override;
    int metronomeBpm() const override { return bpm; }
    void setMetronomeBeatsPerBar(int beats) override;
    void setMetronomeVolume(double value) override;
    std::function<void()> tick; // the controller's beat handler
    void setMetronomeTickHandler(std::function<void()> onTick) override { tick = std::move(onTick); }
    std::vector<engine::PlaybackDevice> outputs;
    std::vector<engine::PlaybackDevice> listOutputDevices() override { return outputs; }
    bool changeOutputDevice(const engine::PlaybackDevice& device) override {
        calls << QStringLiteral("changeOutputDevice ") + QString::fromStdString(device.name);
        return true;
    }

    // What the controller asked to be told of; tests call them as the services would.
    std::function<void(QString)> takeEnded;
    std::function<void(QString)> outputLost;
    void setFaultHandlers(std::function<void(QString)> onTakeEnded, std::function<void(QString)> onOutputLost) override {
        takeEnded = std::move(onTakeEnded);
        outputLost = std::move(onOutputLost);
    }
};

// Time that moves only when the test says so.
class FakeClock final : public MixerClock {
public:
    QDateTime time = QDateTime(QDate(2026, 3, 1), QTime(14, 5, 7));

    QDateTime now() const override { return time; }
    std::unique_ptr<MixerTimer> startTimer(std::chrono::milliseconds interval, bool repeat,
                                           std::function<void()> onFire) override;

    // Moves time on, firing every timer that falls due, in order of due time.
    void advance(std::chrono::milliseconds by);
    // Intervals of the timers that are running, in ms, one-shot timers only / repeating only.
    std::vector<qint64> oneShotIntervals() const;
    std::vector<qint64> repeatingIntervals() const;

private:
    struct Entry {
        qint64 due;
        qint64 interval;
        bool repeat;
        std::function<void()> fire;
        std::shared_ptr<bool> alive;
    };
    class Timer;
    qint64 _nowMs = 0;
    std::vector<std::shared_ptr<Entry>> _entries;
};

class FakeDirectories final : public platform::AppDirectories {
public:
    QString support;
    QString docs;
    bool fail = false;
    QCoro::Task<QString> applicationSupport() override;
    QCoro::Task<QString> documents() override;
    QCoro::Task<QString> temporary() override;
};

class FakeFileDialogs final : public platform::FileDialogs {
public:
    std::optional<platform::PickedFile> pick;
    bool fail = false;
    QStringList askedExtensions;
    QCoro::Task<std::optional<platform::PickedFile>> pickFile(platform::FileType type,
                                                               QStringList allowedExtensions) override;
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, platform::FileType, QStringList) override;
};

// One controller on fakes, with a temporary application-support and documents folder.
struct Rig {
    Rig();
    ~Rig();
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeDirectories> dirs = std::make_shared<FakeDirectories>();
    std::shared_ptr<FakeFileDialogs> dialogs = std::make_shared<FakeFileDialogs>();
    QString root;
    std::unique_ptr<MixerNotifier> mixer;
    std::optional<int> exitCode;
    // Published states whose flags were not the transport's, as "state: published flags".
    QStringList flagMismatches;

    const MixerState& state() const { return mixer->state(); }
    const Track& track(int id) const;
    // Puts a loaded sound of the given length on a track, as a file load would.
    void giveAudio(int id, std::uint32_t sourceId, Duration length, const QString& path = {});
    void setTracks(std::vector<Track> tracks);
    void setMaxDuration(Duration d);
    // Runs a task to its end, failing the test when it is left waiting.
    void finish(QCoro::Task<void>& task);
};

Duration seconds(double s);
