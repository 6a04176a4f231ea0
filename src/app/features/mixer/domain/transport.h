#pragma once

#include <cstdint>
#include <optional>

// The mixer's transport as one state machine: what runs, and what each event does in each
// state, in one table. Pure bookkeeping: the controller does the work (voices, capture,
// count-in), tells the machine what happened, and publishes the flags the machine derives.

enum class TransportState {
    idle,            // no take and no record start; voices may be starting for a playback
    countingIn,      // a record start counts in
    startingCapture, // a record start stops the playback, finds the folder, starts the capture
    cancelled,       // a record start was stopped: it ends at its next step, or, when its capture
                     // came up meanwhile, the take is finished at once
    recording,       // a take runs
    playing,         // voices run, no take
    stopping,        // a take is being finished: capture and voices are being stopped
};

enum class TransportEvent {
    record,         // the record command, with a track armed
    stop,           // the stop command (also play during a record start, auto-stop, faults)
    countInBegins,
    countInEnds,    // the count-in ran out
    captureStarted,
    startEnded,     // a record start gave up without a capture (failed, or was stopped)
    voicesUp,       // a playback's voices are all started
    voicesDown,     // every voice is stopped
    takeStopped,    // the take's capture and voices are stopped; loading it is no longer transport
    finishFailed,   // finishing the take failed before it was stopped: a later stop tries again
};

inline constexpr int kTransportStates = 7;
inline constexpr int kTransportEvents = 10;

// The three flags of the mixer state, as the transport gives them.
struct TransportFlags {
    bool isPlaying = false;
    bool isRecording = false;
    bool isCountInActive = false;
    bool operator==(const TransportFlags&) const = default;
};

class Transport {
public:
    // Where `event` leads from `from`; nothing when `from` refuses it.
    static std::optional<TransportState> next(TransportState from, TransportEvent event);

    TransportState state() const { return _state; }
    // Voices run: those of a playback, or those playing under a take.
    bool voices() const { return _voices; }
    TransportFlags flags() const;
    // A record start is under way (counting in, starting the capture, or stopped but not ended).
    bool startingRecord() const;

    bool accepts(TransportEvent event) const { return next(_state, event).has_value(); }
    // Moves on by the table; false, and nothing changed, when the state refuses the event.
    bool apply(TransportEvent event);

    // Voice starts take a ticket before they wait; every stop of the voices makes the tickets
    // handed out before it stale, so that a start overtaken by a stop knows it lost.
    using Ticket = std::uint64_t;
    Ticket voicesTicket() const { return _voicesEpoch; }
    bool current(Ticket ticket) const { return ticket == _voicesEpoch; }
    void overtakeVoiceStarts() { ++_voicesEpoch; }

private:
    TransportState _state = TransportState::idle;
    bool _voices = false;
    Ticket _voicesEpoch = 0;
};

const char* transportStateName(TransportState state);
const char* transportEventName(TransportEvent event);
