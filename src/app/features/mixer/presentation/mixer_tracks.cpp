// Track, mix, metronome and input device operations.

#include <QStringList>
#include <algorithm>
#include <exception>

#include "features/mixer/presentation/mixer_provider.h"
#include "base/log.h"
#include "base/plugin_registrant.h"

// Applies the user's track, mix, metronome and input-device commands to the mixer state and
// forwards each one to the audio services. Mute, solo and volume go through _mapTrack or
// _replaceTrack and then rerun _recalculateVolumes; pan goes straight to the one voice. Clearing
// or loading a track is asynchronous and recomputes the longest duration at the end. Metronome
// values are stored and passed on, with two cycle methods stepping through fixed sequences.
void MixerNotifier::toggleRecArm(int id) {
    std::vector<Track> tracks = _state.tracks;
    for (Track& t : tracks) {
        Track::Changes arm;
        // Every other track is disarmed, so at most one track stays armed, and _startRecording
        // records onto that one.
        arm.isRecArmed = t.id == id ? !t.isRecArmed : false;
        t = t.copyWith(arm);
    }
    MixerState::Changes c;
    c.tracks = std::move(tracks);
    setState(_state.copyWith(c));
}

void MixerNotifier::toggleMute(int id) {
    _mapTrack(id, [](const Track& t) {
        Track::Changes c;
        c.isMuted = !t.isMuted;
        return c;
    });
    _recalculateVolumes();
}

void MixerNotifier::toggleSolo(int id) {
    _mapTrack(id, [](const Track& t) {
        Track::Changes c;
        c.isSoloed = !t.isSoloed;
        return c;
    });
    // Soloing one track silences every unsoloed one, so all voices get new gains.
    _recalculateVolumes();
}

void MixerNotifier::updateVolume(int id, double volume) {
    Track::Changes c;
    c.volume = volume;
    _replaceTrack(id, c);
    _recalculateVolumes();
}

void MixerNotifier::updatePan(int id, double pan) {
    Track::Changes c;
    c.pan = pan;
    _replaceTrack(id, c);
    // This reads the list just published. A track without a voice keeps the pan for its next
    // playback.
    for (const Track& t : _state.tracks) {
        if (t.id == id && t.handle) {
            _services->setPan(*t.handle, pan);
        }
    }
}

void MixerNotifier::setMasterVolume(double volume) {
    MixerState::Changes c;
    c.masterVolume = volume;
    // State comes first because _recalculateVolumes reads the master from _state.
    setState(_state.copyWith(c));
    _recalculateVolumes();
}

QCoro::Task<void> MixerNotifier::clearTrack(int id) {
    const auto it = std::find_if(_state.tracks.begin(), _state.tracks.end(), [id](const Track& t) { return t.id == id; });
    if (it == _state.tracks.end()) {
        co_return;
    }
    // The voice is stopped before the track drops its handle, so that no voice keeps sounding out
    // of reach.
    if (const std::optional<engine::VoiceHandle> handle = it->handle) {
        co_await _services->stopVoice(*handle);
    }
    Track::Changes c;
    // The name goes back to the one-based default: id 0 becomes "Track 1".
    c.name = QStringLiteral("Track %1").arg(id + 1);
    c.isRecArmed = false;
    c.clearAudioFilePath = true;
    c.clearSource = true;
    c.clearHandle = true;
    _replaceTrack(id, c);
    _recalculateMaxDuration();
}

QCoro::Task<void> MixerNotifier::loadTrackFile(int id) {
    try {
        auto picker = appPlugins().filePicker;
        if (!picker) {
            // Thrown only to reach the catch below, which logs it.
            throw std::runtime_error("no file dialogs available");
        }
        const QStringList audioExtensions = QString::fromLatin1("aac midi mp3 ogg wav").split(QLatin1Char(' '));
        const std::optional<platform::PickedFile> picked =
            co_await picker->pickFile(platform::FileType::audio, audioExtensions);
        // A cancelled pick or an unloadable file leaves the track as it was.
        if (!picked) {
            co_return;
        }
        const std::optional<engine::AudioSource> source = co_await _services->loadFile(picked->path);
        if (!source) {
            co_return;
        }
        Track::Changes c;
        c.audioFilePath = picked->path;
        c.source = source;
        c.name = picked->name;
        _replaceTrack(id, c);
        _recalculateMaxDuration();
    } catch (const std::exception& e) {
        consolePrint(QStringLiteral("File picker error: ") + QString::fromUtf8(e.what()));
    }
}

void MixerNotifier::setMetronomeMode(MetronomeMode mode) {
    MixerState::Changes c;
    c.metronomeMode = mode;
    setState(_state.copyWith(c));
    if (mode == MetronomeMode::disabled) {
        _services->stopMetronome();
        return;
    }
    // Clicks start here only while the transport runs; otherwise _startPlayback or the count-in
    // starts them.
    _services->setMetronomeVisualOnly(mode == MetronomeMode::visual);
    if (_state.isPlaying || _state.isRecording) {
        _services->startMetronome();
    }
}

void MixerNotifier::setBpm(int bpm) {
    MixerState::Changes c;
    c.bpm = bpm;
    setState(_state.copyWith(c));
    _services->setMetronomeBpm(bpm);
}

void MixerNotifier::setBeatsPerBar(int beats) {
    _services->setMetronomeBeatsPerBar(beats);
    MixerState::Changes c;
    c.beatsPerBar = beats;
    setState(_state.copyWith(c));
}

void MixerNotifier::cycleTimeSignature() {
    // Steps 1, 2, 3, 4, 6 and back to 1. Any other value, such as 5 from a project, restarts at 1.
    int next = 1;
    switch (_state.beatsPerBar) {
    case 1: next = 2; break;
    case 2: next = 3; break;
    case 3: next = 4; break;
    case 4: next = 6; break;
    default: next = 1; break;
    }
    setBeatsPerBar(next);
}

void MixerNotifier::setCountInBeats(int beats) {
    MixerState::Changes c;
    c.countInBeats = beats;
    setState(_state.copyWith(c));
}

void MixerNotifier::cycleCountIn() {
    // Steps 0, 2, 3, 4 and back to 0. Any other count resets to 0, which means no count-in.
    int next = 0;
    switch (_state.countInBeats) {
    case 0: next = 2; break;
    case 2: next = 3; break;
    case 3: next = 4; break;
    default: next = 0; break;
    }
    setCountInBeats(next);
}

void MixerNotifier::setMetronomeVolume(double volume) {
    _services->setMetronomeVolume(volume);
    MixerState::Changes c;
    c.metronomeVolume = volume;
    setState(_state.copyWith(c));
}

void MixerNotifier::setInputDevice(const platform::InputDevice& device) {
    MixerState::Changes c;
    c.selectedInputDevice = device;
    setState(_state.copyWith(c));
}

QCoro::Task<QList<platform::InputDevice>> MixerNotifier::listInputDevices() {
    try {
        // A failure is logged and read as no devices, so callers get an empty list instead of an
        // exception.
        co_return co_await _services->listInputDevices();
    } catch (const std::exception& e) {
        consolePrint(QStringLiteral("Error listing input devices: ") + QString::fromUtf8(e.what()));
        co_return QList<platform::InputDevice>{};
    }
}
