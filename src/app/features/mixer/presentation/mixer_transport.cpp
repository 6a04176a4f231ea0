// Transport and recording: record with count-in, playback with auto-stop, meters, seek, reset
// and the orderly quit.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "features/mixer/presentation/mixer_provider.h"
#include "base/log.h"
#include "base/plugin_registrant.h"

namespace {

// H:MM:SS.uuuuuu
QString durationText(Duration d) {
    const qint64 total = d.count();
    const qint64 micros = total % 1000000;
    const qint64 seconds = (total / 1000000) % 60;
    const qint64 minutes = (total / 60000000) % 60;
    const qint64 hours = total / 3600000000LL;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

// dBFS to a linear peak; the silence marker and below read 0.0.
double linearLevel(double dbfs) {
    if (!(dbfs > -160.0)) {
        return 0.0;
    }
    return std::min(std::pow(10.0, dbfs / 20.0), 1e6);
}

const Logger& controllerLog() {
    static const Logger log(QStringLiteral("MixerNotifier"));
    return log;
}

// A reason as the middle of a sentence: no closing full stop, and a leading capital lowered
// unless the word is all capitals ("ALSA").
QString reasonInSentence(QString reason) {
    reason = reason.trimmed();
    // The take writer passes on libsndfile's "Cannot write the take: System error : No space left
    // on device.": the system's own words are what a musician can act on.
    const QString systemError = QStringLiteral("System error : ");
    if (const qsizetype at = reason.indexOf(systemError); at >= 0) {
        reason = reason.mid(at + systemError.size()).trimmed();
    }
    while (reason.endsWith(QLatin1Char('.'))) {
        reason.chop(1);
    }
    if (reason.size() > 1 && reason[0].isUpper() && !reason[1].isUpper()) {
        reason[0] = reason[0].toLower();
    }
    return reason;
}

// The notice for a take that a fault ended: what happened, and that nothing recorded is lost.
QString takeStoppedNotice(const QString& reason) {
    return QStringLiteral("Recording stopped: ") + reasonInSentence(reason) + QStringLiteral(". The take so far is kept.");
}

platform::AppDirectories& directories() {
    auto provider = appPlugins().pathProvider;
    if (!provider) {
        throw std::runtime_error("no application directories available");
    }
    return *provider;
}

// Runs `onExit` when it goes out of scope, however the coroutine ends.
template <typename F>
struct OnExit {
    F onExit;
    ~OnExit() { onExit(); }
};
template <typename F>
OnExit(F) -> OnExit<F>;

} // namespace

QCoro::Task<void> MixerNotifier::toggleRecord() {
    if (_transport.flags().isRecording) {
        co_await _finishRecording();
    } else {
        co_await _startRecording();
    }
}

QCoro::Task<void> MixerNotifier::_startRecording() {
    // One start at a time: a record command during a count-in (or while the capture is being
    // started) would otherwise run a second count-in and a second capture.
    if (!_transport.accepts(TransportEvent::record)) {
        co_return;
    }
    const auto armed = std::find_if(_state.tracks.begin(), _state.tracks.end(),
                                    [](const Track& t) { return t.isRecArmed; });
    if (armed == _state.tracks.end()) {
        consolePrint(QStringLiteral("Cannot start recording: No tracks armed."));
        co_return;
    }
    _transport.apply(TransportEvent::record);
    _takeTrack = armed->id;
    // A take is recorded against what plays: an output lost since is opened again first.
    _services->prepareOutput();
    // Until the capture runs the start is this one's to end, however it ends. After that a later
    // start may be under way by the time this coroutine is done.
    bool starting = true;
    OnExit release{[this, &starting] {
        if (starting) {
            _transport.apply(TransportEvent::startEnded);
            _takeTrack.reset();
        }
    }};
    // Stop or play while the recording is being started cancel it.
    const auto cancelled = [this] { return _transport.state() == TransportState::cancelled; };

    // A running playback ends first; its voices would otherwise play on out of reach.
    if (_transport.voices()) {
        co_await _stopPlayback();
    }
    if (cancelled()) {
        co_return;
    }

    // A start that fails after the count-in leaves no clicks behind that the count-in began.
    bool countInClicks = false;
    OnExit quiet{[this, &starting, &countInClicks] {
        if (starting && countInClicks && _services->isMetronomeRunning()) {
            _services->stopMetronome();
        }
    }};
    if (_state.countInBeats > 0) {
        countInClicks = !_services->isMetronomeRunning();
        const bool counted = co_await _countIn();
        if (!counted || cancelled()) {
            co_return;
        }
    }

    MixerState::Changes atStart;
    atStart.currentPosition = Duration{0};
    setState(_state.copyWith(atStart));

    const QString dir = co_await directories().applicationSupport();
    if (cancelled()) {
        co_return;
    }
    if (!QDir().mkpath(dir)) {
        throw std::runtime_error("cannot create the folder " + dir.toStdString());
    }
    const QString path = _sessionFiles.newTakePath(dir, _clock->now());
    consolePrint(QStringLiteral("Starting recording to: ") + path);

    const bool started = co_await _services->startRecording(_state.selectedInputDevice, path);
    if (!started) {
        consolePrint(QStringLiteral("Recording FAILED to start."));
        co_return;
    }

    _inputPeakSinceTick.reset();
    _lastInputLevel = 0.0;
    _amplitudeSubscription = _services->amplitudeStream();
    if (_amplitudeSubscription) {
        _amplitudeConnection = QObject::connect(_amplitudeSubscription.get(), &platform::AmplitudeStream::amplitude,
                                                this, [this](platform::Amplitude sample) { _onLevelSample(sample); });
    }

    const bool stoppedMeanwhile = cancelled();
    _transport.apply(TransportEvent::captureStarted);
    starting = false;
    _publishTransport();

    if (stoppedMeanwhile) {
        // Stopped while the capture was starting: it ends at once and the take is kept as usual.
        co_await _finishRecording();
        co_return;
    }
    co_await _startPlayback();
}

QCoro::Task<bool> MixerNotifier::_countIn() {
    _transport.apply(TransportEvent::countInBegins);
    _publishTransport();

    const MetronomeMode mode = _state.metronomeMode;
    _services->setMetronomeVisualOnly(mode == MetronomeMode::visual);
    _services->startMetronome();

    // A tempo of zero or below can come from a project file; the metronome's clamped tempo is
    // then the one that clicks.
    const int tempo = _state.bpm > 0 ? _state.bpm : _services->metronomeBpm();
    const int beats = _state.countInBeats;
    const qint64 beatMs = std::llround(60000.0 / tempo);
    const qint64 waitMs = beatMs * beats;
    consolePrint(QStringLiteral("Count-In: Waiting %1 ms (%2 beats at %3 BPM)").arg(waitMs).arg(beats).arg(tempo));

    auto waiting = _countInWait.start(*_clock, std::chrono::milliseconds(waitMs));
    const bool fired = co_await waiting;
    if (!fired) {
        co_return false;
    }

    if (mode == MetronomeMode::disabled) {
        _services->stopMetronome();
    }
    _transport.apply(TransportEvent::countInEnds);
    _publishTransport();
    co_return true;
}

void MixerNotifier::_cancelRecordStart() {
    const bool countingIn = _transport.state() == TransportState::countingIn;
    _transport.apply(TransportEvent::stop);
    if (!countingIn) {
        return;
    }
    // The waiting record start ends on its own, after this stop has run.
    _countInWait.cancel(this);
    _publishTransport();
}

QCoro::Task<void> MixerNotifier::_finishRecording() {
    // A stop that comes while a take is being finished (the user's, or one after a fault) has
    // nothing more to do: the finish under way ends in idle.
    if (!_transport.apply(TransportEvent::stop)) {
        co_return;
    }
    // A failure before the take is stopped leaves it recording, for a later stop to finish. Once
    // stopped, the transport is no longer this finish's: another take may be finishing by the end.
    bool stopped = false;
    OnExit failed{[this, &stopped] {
        if (!stopped) {
            _transport.apply(TransportEvent::finishFailed);
        }
    }};
    consolePrint(QStringLiteral("Stopping recording..."));
    const std::optional<int> takeTrack = _takeTrack;
    const std::optional<QString> path = co_await _services->stopRecording();
    co_await _stopPlayback();
    consolePrint(QStringLiteral("Recording stopped. Path: ") + (path ? *path : QStringLiteral("null")));

    if (_amplitudeConnection) {
        QObject::disconnect(_amplitudeConnection);
        _amplitudeConnection = {};
    }
    _amplitudeSubscription.reset();
    _inputPeakSinceTick.reset();
    _lastInputLevel = 0.0;
    updateAmplitude(-160.0);

    _transport.apply(TransportEvent::takeStopped);
    stopped = true;
    _takeTrack.reset();
    _publishTransport();

    if (!path) {
        consolePrint(QStringLiteral("Recording path was null on stop."));
        co_return;
    }
    const auto hasTakeTrack = [this, takeTrack] {
        return takeTrack && std::any_of(_state.tracks.begin(), _state.tracks.end(),
                                        [id = *takeTrack](const Track& t) { return t.id == id; });
    };
    if (!hasTakeTrack()) {
        _reportUnplacedTake(*path);
        co_return;
    }
    const int id = *takeTrack;
    consolePrint(QStringLiteral("Loading recorded file into track %1...").arg(id));

    const std::optional<engine::AudioSource> source = co_await _services->loadFile(*path);
    consolePrint(source ? QStringLiteral("Source loaded successfully set into track.")
                        : QStringLiteral("FAILED TO LOAD SOURCE from path: ") + *path);
    // The track may have gone while the take loaded.
    if (!hasTakeTrack()) {
        _reportUnplacedTake(*path);
        co_return;
    }

    const QTime now = _clock->now().time();
    Track::Changes take;
    take.audioFilePath = *path;
    take.name = QStringLiteral("Rec: %1:%2").arg(now.minute()).arg(now.second());
    take.isRecArmed = false;
    if (source) {
        take.source = source;
    } else {
        // The track names the new take, so it must not go on sounding like the old one.
        take.clearSource = true;
        take.clearHandle = true;
        const auto held = std::find_if(_state.tracks.begin(), _state.tracks.end(),
                                       [id](const Track& t) { return t.id == id; });
        if (held->handle) {
            const engine::VoiceHandle old = *held->handle;
            _masterOnVoice.erase(old);
            co_await _services->stopVoice(old);
        }
        controllerLog().warning(QStringLiteral("The take could not be loaded; the file is kept: ") + *path);
        emit notice(QStringLiteral("The take could not be loaded. The file is kept: ") + *path);
    }
    _replaceTrack(id, take);
    _recalculateMaxDuration();
}

void MixerNotifier::_reportUnplacedTake(const QString& path) {
    _sessionFiles.handOver(path); // the notice promises the file, so the quit must not take it
    controllerLog().warning(QStringLiteral("The take's track is gone; the take is kept: ") + path);
    emit notice(QStringLiteral("The take's track is gone. The take is kept: ") + path);
}

void MixerNotifier::_onTakeEnded(const QString& reason) {
    const TransportState now = _transport.state();
    if (now == TransportState::recording) {
        emit notice(takeStoppedNotice(reason));
        stop(); // runs on by itself; the reason line came first
    } else if (now == TransportState::startingCapture) {
        emit notice(takeStoppedNotice(reason));
        // The capture ended before the start was through: the start finishes the take at once.
        _transport.apply(TransportEvent::stop);
    }
}

void MixerNotifier::_onOutputLost(const QString& error) {
    // Nothing plays any more: the screen must not say otherwise. A take under way is finished
    // too, as it was being recorded against the voices that are gone.
    const TransportFlags flags = _transport.flags();
    if (flags.isRecording) {
        emit notice(takeStoppedNotice(error));
    } else if (_transport.startingRecord()) {
        emit notice(QStringLiteral("Recording stopped: ") + reasonInSentence(error) + QStringLiteral("."));
    } else if (flags.isPlaying) {
        emit notice(QStringLiteral("Playback stopped: ") + reasonInSentence(error) + QStringLiteral("."));
    }
    if (flags.isPlaying || flags.isRecording || _transport.startingRecord()) {
        stop();
    }
}

QCoro::Task<void> MixerNotifier::togglePlay() {
    if (_transport.flags().isPlaying || _transport.startingRecord()) {
        co_await stop();
    } else {
        co_await _startPlayback();
    }
}

QCoro::Task<void> MixerNotifier::stop() {
    if (_transport.startingRecord()) {
        _cancelRecordStart();
    }
    if (_transport.flags().isRecording) {
        co_await _finishRecording();
    } else {
        co_await _stopPlayback();
    }
}

QCoro::Task<void> MixerNotifier::_startPlayback() {
    std::vector<const Track*> withSource;
    for (const Track& t : _state.tracks) {
        if (t.source) {
            withSource.push_back(&t);
        }
    }
    if (withSource.empty() && !_transport.flags().isRecording) {
        co_return;
    }
    Duration longest{0};
    for (const Track* t : withSource) {
        const Duration length = _services->getLength(*t->source);
        if (length > longest) {
            longest = length;
        }
    }
    if (!_transport.flags().isRecording && longest > Duration{0}) {
        const auto interval = std::chrono::ceil<std::chrono::milliseconds>(longest + std::chrono::milliseconds(200));
        _autoStopTimer = _clock->startTimer(interval, false, [this, longest] {
            consolePrint(QStringLiteral("Auto-stopping playback after ") + durationText(longest));
            stop();
        });
    }

    const Transport::Ticket ticket = _transport.voicesTicket();
    const std::vector<Track> tracks = _state.tracks;
    const bool anySolo = _anySoloed(tracks);
    // The same level every later gain change gives the voice.
    const double master = _state.masterVolume;
    // The voices this start brought up, by track id.
    std::vector<std::pair<int, engine::VoiceHandle>> started;
    for (const Track& track : tracks) {
        if ((_transport.flags().isRecording && _takeTrack == track.id) || !track.source) {
            continue;
        }
        const std::optional<engine::VoiceHandle> handle =
            co_await _services->play(*track.source, true, trackGain(track, anySolo) * master, track.pan);
        if (!handle) {
            continue; // this track stays silent for this playback
        }
        _masterOnVoice[*handle] = master;
        if (_state.currentPosition > Duration{0}) {
            _services->seek(*handle, _state.currentPosition);
        }
        _services->setPause(*handle, false);
        started.emplace_back(track.id, *handle);
    }

    // A stop ran while the voices were starting: it wins, and nothing may play on unreachable.
    if (!_transport.current(ticket)) {
        for (const auto& [id, handle] : started) {
            _masterOnVoice.erase(handle);
            co_await _services->stopVoice(handle);
        }
        co_return;
    }

    // The handles go into the tracks as they are now, so that changes made meanwhile stay. A voice
    // whose track is gone, or already has a voice of its own, is stopped.
    std::vector<Track> current = _state.tracks;
    std::vector<engine::VoiceHandle> orphans;
    for (const auto& [id, handle] : started) {
        const auto it = std::find_if(current.begin(), current.end(), [id = id](const Track& t) { return t.id == id; });
        if (it == current.end() || it->handle) {
            orphans.push_back(handle);
            continue;
        }
        Track::Changes withHandle;
        withHandle.handle = handle;
        *it = it->copyWith(withHandle);
    }
    _transport.apply(TransportEvent::voicesUp);
    _playFrom = _state.currentPosition;
    _playFromAt = _clock->now();
    MixerState::Changes playing;
    playing.tracks = std::move(current);
    _publishTransport(std::move(playing));

    _startMeterTimer();
    if (_state.metronomeMode != MetronomeMode::disabled && !_services->isMetronomeRunning()) {
        _services->startMetronome();
    }
    for (engine::VoiceHandle handle : orphans) {
        _masterOnVoice.erase(handle);
        co_await _services->stopVoice(handle);
    }
}

QCoro::Task<void> MixerNotifier::_stopPlayback() {
    _autoStopTimer.reset();
    _masterOnVoice.clear();
    _transport.overtakeVoiceStarts();
    // Voices that a start under way hands over meanwhile are stopped as well: the stop wins.
    std::vector<engine::VoiceHandle> stopped;
    for (;;) {
        std::vector<engine::VoiceHandle> pending;
        for (const Track& t : _state.tracks) {
            if (t.handle && std::find(stopped.begin(), stopped.end(), *t.handle) == stopped.end()) {
                pending.push_back(*t.handle);
            }
        }
        if (pending.empty()) {
            break;
        }
        for (engine::VoiceHandle handle : pending) {
            stopped.push_back(handle);
            co_await _services->stopVoice(handle);
        }
    }
    _autoStopTimer.reset();
    _transport.overtakeVoiceStarts();
    _services->stopMetronome();
    _stopMeterTimer();

    std::vector<Track> tracks = _state.tracks;
    Track::Changes noHandle;
    noHandle.clearHandle = true;
    for (Track& t : tracks) {
        t = t.copyWith(noHandle);
    }
    _transport.apply(TransportEvent::voicesDown);
    MixerState::Changes idle;
    idle.tracks = std::move(tracks);
    _publishTransport(std::move(idle));
}

void MixerNotifier::_startMeterTimer() {
    _meterTimer.reset();
    // Levels from before this start are not part of it.
    _services->takeMasterPeak();
    for (const Track& t : _state.tracks) {
        if (t.handle) {
            _services->takeVoicePeak(*t.handle);
        }
    }
    _meterTimer = _clock->startTimer(std::chrono::milliseconds(100), true, [this] { _meterTick(); });
}

void MixerNotifier::_meterTick() {
    if (!_state.isPlaying && !_state.isRecording) {
        return;
    }
    const double inputPeak = _inputPeakSinceTick.value_or(_lastInputLevel);
    _inputPeakSinceTick.reset();

    std::map<int, double> levels = _state.trackAmplitudes;
    bool anySource = false;
    for (const Track& t : _state.tracks) {
        anySource = anySource || t.source.has_value();
        double level = 0.0;
        if (_state.isRecording && _takeTrack == t.id) {
            level = inputPeak;
        } else if (t.handle) {
            // After the track's gain, before the master: a master factor folded into the voice
            // comes out again. A voice silenced by a master of 0 cannot be measured and reads 0.
            const auto folded = _masterOnVoice.find(*t.handle);
            const double factor = folded == _masterOnVoice.end() ? 1.0 : folded->second;
            const double peak = _services->takeVoicePeak(*t.handle);
            level = factor > 0.0 ? peak / factor : 0.0;
        }
        levels[t.id] = level;
    }
    const double master = _services->takeMasterPeak();
    if (anySource || _state.isPlaying) {
        MixerState::Changes meters;
        meters.trackAmplitudes = std::move(levels);
        meters.masterAmplitude = master;
        setState(_state.copyWith(meters));
    }
}

void MixerNotifier::_onLevelSample(const platform::Amplitude& sample) {
    const double level = linearLevel(sample.current);
    _lastInputLevel = level;
    _inputPeakSinceTick = std::max(_inputPeakSinceTick.value_or(0.0), level);
    updateAmplitude(sample.current);
}

void MixerNotifier::_stopMeterTimer() {
    _meterTimer.reset();
    std::map<int, double> levels;
    for (const Track& t : _state.tracks) {
        levels[t.id] = 0.0;
    }
    MixerState::Changes meters;
    meters.trackAmplitudes = std::move(levels);
    meters.masterAmplitude = 0.0;
    setState(_state.copyWith(meters));
}

void MixerNotifier::seek(double fraction) {
    if (_state.maxDuration == Duration{0}) {
        return;
    }
    const Duration position{std::llround(static_cast<double>(_state.maxDuration.count()) * fraction)};
    MixerState::Changes moved;
    moved.currentPosition = position;
    setState(_state.copyWith(moved));
    for (const Track& t : _state.tracks) {
        if (t.handle) {
            _services->seek(*t.handle, position);
        }
    }
    if (_transport.voices()) {
        _playFrom = position;
        _playFromAt = _clock->now();
    }
    emit positionSought(position);
}

Duration MixerNotifier::playPosition() const {
    if (!_transport.voices() || !_playFromAt.isValid()) {
        return _state.currentPosition;
    }
    const Duration sounding = _playFrom + std::chrono::milliseconds(_playFromAt.msecsTo(_clock->now()));
    if (_state.maxDuration > Duration{0}) {
        return std::clamp(sounding, Duration{0}, _state.maxDuration);
    }
    return std::max(sounding, Duration{0});
}

void MixerNotifier::updateAmplitude(double dbfs) {
    MixerState::Changes level;
    level.currentAmplitude = dbfs;
    setState(_state.copyWith(level));
}

QCoro::Task<void> MixerNotifier::resetAll() {
    co_await stop();
    MixerState fresh = build();
    fresh.trackAmplitudes.clear();
    setState(std::move(fresh));
    // The metronome goes back to the same settings, so that the panel and the clicks agree.
    const MixerState& s = _state;
    _services->setMetronomeBpm(s.bpm);
    _services->setMetronomeBeatsPerBar(s.beatsPerBar);
    _services->setMetronomeVolume(s.metronomeVolume);
    _services->setMetronomeVisualOnly(false);
}

QCoro::Task<void> MixerNotifier::cleanupAndExit() {
    consolePrint(QStringLiteral("Cleaning up and exiting..."));
    co_await stop();

    // Only what this run made goes: a file the user picked stays, whatever its name or folder.
    std::vector<QString> trackFiles;
    for (const Track& t : _state.tracks) {
        if (t.audioFilePath) {
            trackFiles.push_back(*t.audioFilePath);
        }
    }
    for (const QString& path : _sessionFiles.filesToDelete(trackFiles)) {
        co_await _deleteFile(path);
    }
    _sessionFiles.removeEmptyFolders();

    _autoStopTimer.reset();
    if (_amplitudeConnection) {
        QObject::disconnect(_amplitudeConnection);
        _amplitudeConnection = {};
    }
    _amplitudeSubscription.reset();
    _services->disposeMetronome();
    _services->disposeAudio();
    consolePrint(QStringLiteral("Cleanup finished. Exiting."));
    _exitProcess(0);
}

QCoro::Task<void> MixerNotifier::_deleteFile(QString path) {
    // Only a file: a folder or anything else at that path is not ours to remove.
    if (!QFileInfo(path).isFile()) {
        co_return;
    }
    QFile file(path);
    if (file.remove()) {
        consolePrint(QStringLiteral("Deleted file: ") + path);
    } else {
        consolePrint(QStringLiteral("Error deleting file ") + path + QStringLiteral(": ") + file.errorString());
    }
}
