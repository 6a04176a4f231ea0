#include "features/mixer/domain/transport.h"

#include <array>

namespace {

using S = TransportState;
using Row = std::array<std::optional<S>, kTransportEvents>;
constexpr std::optional<S> no = std::nullopt;

// One row per state, one column per event in the order of TransportEvent:
//   record, stop, countInBegins, countInEnds, captureStarted, startEnded, voicesUp, voicesDown,
//   takeStopped, finishFailed.
// Voices come and go beside a record start or a take: there they leave the state as it is.
// A stop of a playback ends it once its voices are down, not when it is asked for.
constexpr std::array<Row, kTransportStates> kTable = {{
    /* idle            */ {S::startingCapture, S::idle, no, no, no, no, S::playing, S::idle, no, no},
    /* countingIn      */ {no, S::cancelled, no, S::startingCapture, no, S::idle, S::countingIn, S::countingIn, no, no},
    /* startingCapture */ {no, S::cancelled, S::countingIn, no, S::recording, S::idle, S::startingCapture,
                           S::startingCapture, no, no},
    /* cancelled       */ {no, S::cancelled, no, no, S::recording, S::idle, S::cancelled, S::cancelled, no, no},
    /* recording       */ {no, S::stopping, no, no, no, no, S::recording, S::recording, no, no},
    /* playing         */ {S::startingCapture, S::playing, no, no, no, no, S::playing, S::idle, no, no},
    /* stopping        */ {no, no, no, no, no, no, S::stopping, S::stopping, S::idle, S::recording},
}};

} // namespace

std::optional<TransportState> Transport::next(TransportState from, TransportEvent event) {
    return kTable[static_cast<std::size_t>(from)][static_cast<std::size_t>(event)];
}

bool Transport::apply(TransportEvent event) {
    const std::optional<TransportState> to = next(_state, event);
    if (!to) {
        return false;
    }
    _state = *to;
    if (event == TransportEvent::voicesUp) {
        _voices = true;
    } else if (event == TransportEvent::voicesDown) {
        _voices = false;
    }
    return true;
}

TransportFlags Transport::flags() const {
    TransportFlags f;
    f.isPlaying = _voices;
    f.isRecording = _state == S::recording || _state == S::stopping;
    f.isCountInActive = _state == S::countingIn;
    return f;
}

bool Transport::startingRecord() const {
    return _state == S::countingIn || _state == S::startingCapture || _state == S::cancelled;
}

const char* transportStateName(TransportState state) {
    switch (state) {
    case S::idle: return "idle";
    case S::countingIn: return "countingIn";
    case S::startingCapture: return "startingCapture";
    case S::cancelled: return "cancelled";
    case S::recording: return "recording";
    case S::playing: return "playing";
    case S::stopping: return "stopping";
    }
    return "?";
}

const char* transportEventName(TransportEvent event) {
    using E = TransportEvent;
    switch (event) {
    case E::record: return "record";
    case E::stop: return "stop";
    case E::countInBegins: return "countInBegins";
    case E::countInEnds: return "countInEnds";
    case E::captureStarted: return "captureStarted";
    case E::startEnded: return "startEnded";
    case E::voicesUp: return "voicesUp";
    case E::voicesDown: return "voicesDown";
    case E::takeStopped: return "takeStopped";
    case E::finishFailed: return "finishFailed";
    }
    return "?";
}
