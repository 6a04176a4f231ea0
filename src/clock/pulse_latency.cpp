/*
 * Measures, on a PulseAudio threaded main loop, the latency the server reports for one stream of
 * this process, and hands each measurement to the listener. The constructor connects a context on
 * the loop's own thread; once the context is ready, onContextState asks once and arms a timer that
 * asks again every interval. Each ask starts a chain of lookups: the sink input for playback; for
 * record, the source output, then its source and, for a monitor source, the monitored sink. The
 * callbacks of a chain share the asking and seen fields, and finish ends every chain by clearing
 * asking, so that the next tick may ask again.
 */
#include "clock/pulse_latency.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "clock/frame_timeline.h"

namespace platform {

// Everything but the constructor and destructor runs on the main loop's own thread.
struct PulseLatencyProbe::State {
    Direction direction;
    std::string clientName;
    Counter counter;
    Listener listener;
    // Timer period in microseconds; the constructor makes it at least 1000.
    pa_usec_t intervalUs = 0;

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* timer = nullptr;

    // Our stream once found; it keeps its index for its life.
    std::uint32_t stream = PA_INVALID_INDEX;
    // True while a chain of lookups is outstanding; ask does nothing then, so two chains never
    // overlap.
    bool asking = false;
    // The stream seen in the answer being read: its index, its reading so far and its source.
    std::uint32_t seen = PA_INVALID_INDEX;
    std::int64_t seenUs = 0;
    std::uint32_t seenSource = PA_INVALID_INDEX;

    // The reading under way.
    Reading reading;

    // Ours means the properties carry this process's id and exactly clientName as application
    // name; a missing property means not ours.
    bool ours(const pa_proplist* props) const {
        const char* pid = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
        const char* app = pa_proplist_gets(props, PA_PROP_APPLICATION_NAME);
        return pid != nullptr && app != nullptr && std::atol(pid) == static_cast<long>(getpid()) && clientName == app;
    }

    // Until the stream is known, the newest of ours is taken: the one just opened.
    bool take(std::uint32_t index, const pa_proplist* props) {
        if (stream != PA_INVALID_INDEX) {
            return index == stream;
        }
        // While listing, the matching stream with the highest index wins: matches at indices 7 and
        // then 12 leave seen at 12.
        return ours(props) && (seen == PA_INVALID_INDEX || index > seen);
    }

    // Clears asking before anything else, so that a failed chain still lets the next tick ask;
    // without a latency nothing is sent. Microseconds become nanoseconds: 23000 us gives 23000000
    // ns.
    void finish(std::optional<std::int64_t> latencyUs) {
        asking = false;
        if (!latencyUs) {
            return;
        }
        reading.receivedNs = steadyNowNs();
        reading.countReceived = counter();
        reading.latencyNs = *latencyUs * 1000;
        listener(reading);
    }

    // The next question of a reading that needs several answers.
    void then(pa_operation* op) {
        // A null operation means the follow-up was never sent, so no callback will end the chain;
        // it is ended here.
        if (op == nullptr) {
            finish(std::nullopt);
        } else {
            pa_operation_unref(op);
        }
    }

    void ask() {
        // The timer keeps running, so a tick skipped here is tried again on the next one.
        if (asking || pa_context_get_state(context) != PA_CONTEXT_READY) {
            return;
        }
        asking = true;
        // Each chain starts with no candidate, so that a list lookup compares only streams seen in
        // this answer.
        seen = PA_INVALID_INDEX;
        seenSource = PA_INVALID_INDEX;
        reading = Reading{};
        // The sent pair is read here and the received pair in finish, so that the caller can
        // bracket the moment the server answered.
        reading.countSent = counter();
        reading.sentNs = steadyNowNs();
        pa_operation* op = nullptr;
        if (direction == Direction::playback) {
            // Until the stream is known, the whole list is searched; after that, only its index is
            // asked for.
            op = stream == PA_INVALID_INDEX ? pa_context_get_sink_input_info_list(context, &State::onSinkInput, this)
                                            : pa_context_get_sink_input_info(context, stream, &State::onSinkInput, this);
        } else {
            op = stream == PA_INVALID_INDEX
                     ? pa_context_get_source_output_info_list(context, &State::onSourceOutput, this)
                     : pa_context_get_source_output_info(context, stream, &State::onSourceOutput, this);
        }
        // No operation was issued, so no callback will clear asking: it is cleared here.
        if (op == nullptr) {
            asking = false;
            return;
        }
        pa_operation_unref(op);
    }

    // A lookup calls back once per stream, then once with eol set (negative when it failed, as
    // for a stream that is gone).
    static void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
        auto* self = static_cast<State*>(user);
        if (eol == 0) {
            if (self->take(info->index, info->proplist)) {
                self->seen = info->index;
                self->seenUs = static_cast<std::int64_t>(info->buffer_usec + info->sink_usec);
            }
            return;
        }
        // No match, or the known stream is gone: forgetting its index makes the next ask search
        // the list again.
        if (self->seen == PA_INVALID_INDEX) {
            self->stream = PA_INVALID_INDEX;
            self->finish(std::nullopt);
            return;
        }
        // Later asks go straight to this index.
        self->stream = self->seen;
        self->finish(self->seenUs);
    }

    static void onSourceOutput(pa_context* c, const pa_source_output_info* info, int eol, void* user) {
        auto* self = static_cast<State*>(user);
        if (eol == 0) {
            if (self->take(info->index, info->proplist)) {
                self->seen = info->index;
                self->seenUs = static_cast<std::int64_t>(info->buffer_usec + info->source_usec);
                self->seenSource = info->source;
            }
            return;
        }
        if (self->seen == PA_INVALID_INDEX) {
            self->stream = PA_INVALID_INDEX;
            self->finish(std::nullopt);
            return;
        }
        self->stream = self->seen;
        // The reading is finished by the source callback, or by the callback of the sink it
        // monitors.
        self->then(pa_context_get_source_info_by_index(c, self->seenSource, &State::onSource, self));
    }

    static void onSource(pa_context* c, const pa_source_info* info, int eol, void* user) {
        auto* self = static_cast<State*>(user);
        // An end-of-list call after an entry has nothing left to do, because the entry already
        // moved the chain on; only a failed lookup ends the chain here, without a reading.
        if (eol != 0) {
            if (eol < 0) {
                self->finish(std::nullopt);
            }
            return;
        }
        // Not a monitor: seenUs already holds the stream's buffer plus its source's latency.
        if (info->monitor_of_sink == PA_INVALID_INDEX) {
            self->finish(self->seenUs);
            return;
        }
        self->then(pa_context_get_sink_info_by_index(c, info->monitor_of_sink, &State::onMonitoredSink, self));
    }

    static void onMonitoredSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* self = static_cast<State*>(user);
        if (eol != 0) {
            if (eol < 0) {
                self->finish(std::nullopt);
            }
            return;
        }
        // For example, 30000 us seen minus a sink latency of 20000 us gives 10000 us.
        self->finish(self->seenUs - static_cast<std::int64_t>(info->latency));
    }

    static void onTimer(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* user) {
        auto* self = static_cast<State*>(user);
        self->ask();
        // Rearmed from the current time, so each period runs from the tick before it; the answer
        // to the ask comes later, through the callbacks.
        pa_context_rttime_restart(self->context, event, pa_rtclock_now() + self->intervalUs);
    }

    static void onContextState(pa_context* c, void* user) {
        auto* self = static_cast<State*>(user);
        // The timer is made only once, on the first ready state; later state changes leave it as
        // it is.
        if (pa_context_get_state(c) == PA_CONTEXT_READY && self->timer == nullptr) {
            self->ask();
            self->timer = pa_context_rttime_new(c, pa_rtclock_now() + self->intervalUs, &State::onTimer, self);
        }
    }
};

PulseLatencyProbe::PulseLatencyProbe(Direction direction, std::string clientName, Counter counter,
                                     Listener listener, std::chrono::milliseconds interval)
    : _state(std::make_unique<State>()) {
    State& s = *_state;
    s.direction = direction;
    s.clientName = std::move(clientName);
    s.counter = std::move(counter);
    s.listener = std::move(listener);
    // 250 ms gives 250000 us; a zero or negative interval becomes 1000 us.
    s.intervalUs = static_cast<pa_usec_t>(std::max<std::int64_t>(interval.count(), 1)) * 1000;
    s.loop = pa_threaded_mainloop_new();
    if (s.loop == nullptr) {
        return;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, (s.clientName + " latency").c_str());
    s.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s.loop), nullptr, props);
    pa_proplist_free(props);
    // On failure, loop is left null, which tells the destructor there is nothing to tear down.
    if (s.context == nullptr) {
        pa_threaded_mainloop_free(s.loop);
        s.loop = nullptr;
        return;
    }
    pa_context_set_state_callback(s.context, &State::onContextState, &s);
    // The loop thread needs this lock to dispatch, so no state callback runs until connecting and
    // starting are both done.
    pa_threaded_mainloop_lock(s.loop);
    // With no autospawn, a missing server is not started, and the probe never calls back.
    const bool connecting = pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                            pa_threaded_mainloop_start(s.loop) >= 0;
    pa_threaded_mainloop_unlock(s.loop);
    if (!connecting) {
        pa_context_unref(s.context);
        s.context = nullptr;
        pa_threaded_mainloop_free(s.loop);
        s.loop = nullptr;
    }
}

PulseLatencyProbe::~PulseLatencyProbe() {
    State& s = *_state;
    if (s.loop == nullptr) {
        return;
    }
    // Under the loop lock, the timer is freed and the state callback detached, so no tick or state
    // change reaches State afterwards; the loop is stopped only after unlocking.
    pa_threaded_mainloop_lock(s.loop);
    if (s.timer != nullptr) {
        pa_threaded_mainloop_get_api(s.loop)->time_free(s.timer);
        s.timer = nullptr;
    }
    pa_context_set_state_callback(s.context, nullptr, nullptr);
    pa_context_disconnect(s.context);
    pa_threaded_mainloop_unlock(s.loop);
    pa_threaded_mainloop_stop(s.loop);
    pa_context_unref(s.context);
    pa_threaded_mainloop_free(s.loop);
}

} // namespace platform
