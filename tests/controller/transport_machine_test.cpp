// The transport machine on its own: every state against every event, the flags it gives, and
// the tickets that let a stop overtake voices still starting.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "features/mixer/domain/transport.h"

namespace {

using S = TransportState;
using E = TransportEvent;

// The final coverage check multiplies the sizes of these two lists (7 × 10 = 70 pairs). A state or
// event added here needs a row for each of its pairs in the table below.
constexpr S kStates[] = {S::idle, S::countingIn, S::startingCapture, S::cancelled, S::recording, S::playing, S::stopping};
constexpr E kEvents[] = {E::record,     E::stop,     E::countInBegins, E::countInEnds, E::captureStarted,
                         E::startEnded, E::voicesUp, E::voicesDown,    E::takeStopped, E::finishFailed};

// A machine brought into `state` by events, the way the controller gets there.
Transport machineIn(S state) {
    // Builds the machine only through apply, so each path is checked against the same rules the
    // table tests. If a change to the rules refuses an event on a path, the EXPECT_TRUE inside
    // `go` names that event.
    Transport t;
    auto go = [&t](std::initializer_list<E> events) {
        for (E e : events) {
            EXPECT_TRUE(t.apply(e)) << transportEventName(e);
        }
    };
    // The switch has no default. A state with no case leaves the machine idle, and the check after
    // the switch then fails for that state.
    switch (state) {
    case S::idle: break;
    case S::countingIn: go({E::record, E::countInBegins}); break;
    case S::startingCapture: go({E::record}); break;
    // A stop in startingCapture moves to cancelled (see the table), so record followed by stop is
    // the shortest path to cancelled.
    case S::cancelled: go({E::record, E::stop}); break;
    case S::recording: go({E::record, E::captureStarted}); break;
    case S::playing: go({E::voicesUp}); break;
    // Stopping is reachable only from recording, so the path first records and then stops.
    case S::stopping: go({E::record, E::captureStarted, E::stop}); break;
    }
    EXPECT_EQ(t.state(), state);
    return t;
}

} // namespace

// Each row gives the outcome of one event in one state, and each pair is checked twice: once
// through the static Transport::next, and once on a live machine built by machineIn. An empty `to`
// means the event is refused.
TEST(TransportMachine, EveryStateAgainstEveryEvent) {
    // An empty optional. For rows that use it, next must return nullopt and both accepts and apply
    // must return false.
    const std::optional<S> refused;
    struct Row {
        S from;
        E event;
        std::optional<S> to;
    };
    const std::vector<Row> rows = {
        // Idle: record and play begin things; a stop stops whatever voices there are.
        {S::idle, E::record, S::startingCapture},
        {S::idle, E::stop, S::idle},
        {S::idle, E::countInBegins, refused},
        {S::idle, E::countInEnds, refused},
        {S::idle, E::captureStarted, refused},
        {S::idle, E::startEnded, refused},
        {S::idle, E::voicesUp, S::playing},
        {S::idle, E::voicesDown, S::idle},
        {S::idle, E::takeStopped, refused},
        {S::idle, E::finishFailed, refused},
        // Counting in: record is ignored, a stop cancels.
        {S::countingIn, E::record, refused},
        {S::countingIn, E::stop, S::cancelled},
        {S::countingIn, E::countInBegins, refused},
        {S::countingIn, E::countInEnds, S::startingCapture},
        {S::countingIn, E::captureStarted, refused},
        {S::countingIn, E::startEnded, S::idle},
        {S::countingIn, E::voicesUp, S::countingIn},
        {S::countingIn, E::voicesDown, S::countingIn},
        {S::countingIn, E::takeStopped, refused},
        {S::countingIn, E::finishFailed, refused},
        // Starting the capture.
        {S::startingCapture, E::record, refused},
        {S::startingCapture, E::stop, S::cancelled},
        {S::startingCapture, E::countInBegins, S::countingIn},
        {S::startingCapture, E::countInEnds, refused},
        {S::startingCapture, E::captureStarted, S::recording},
        {S::startingCapture, E::startEnded, S::idle},
        {S::startingCapture, E::voicesUp, S::startingCapture},
        {S::startingCapture, E::voicesDown, S::startingCapture},
        {S::startingCapture, E::takeStopped, refused},
        {S::startingCapture, E::finishFailed, refused},
        // A stopped start: a capture that still comes up records, to be finished at once.
        {S::cancelled, E::record, refused},
        {S::cancelled, E::stop, S::cancelled},
        {S::cancelled, E::countInBegins, refused},
        {S::cancelled, E::countInEnds, refused},
        {S::cancelled, E::captureStarted, S::recording},
        {S::cancelled, E::startEnded, S::idle},
        {S::cancelled, E::voicesUp, S::cancelled},
        {S::cancelled, E::voicesDown, S::cancelled},
        {S::cancelled, E::takeStopped, refused},
        {S::cancelled, E::finishFailed, refused},
        // Recording: only a stop ends it.
        {S::recording, E::record, refused},
        {S::recording, E::stop, S::stopping},
        {S::recording, E::countInBegins, refused},
        {S::recording, E::countInEnds, refused},
        {S::recording, E::captureStarted, refused},
        {S::recording, E::startEnded, refused},
        {S::recording, E::voicesUp, S::recording},
        {S::recording, E::voicesDown, S::recording},
        {S::recording, E::takeStopped, refused},
        {S::recording, E::finishFailed, refused},
        // Playing ends when its voices are down, not when the stop is asked for.
        {S::playing, E::record, S::startingCapture},
        {S::playing, E::stop, S::playing},
        {S::playing, E::countInBegins, refused},
        {S::playing, E::countInEnds, refused},
        {S::playing, E::captureStarted, refused},
        {S::playing, E::startEnded, refused},
        {S::playing, E::voicesUp, S::playing},
        {S::playing, E::voicesDown, S::idle},
        {S::playing, E::takeStopped, refused},
        {S::playing, E::finishFailed, refused},
        // Stopping: one finish at a time.
        {S::stopping, E::record, refused},
        {S::stopping, E::stop, refused},
        {S::stopping, E::countInBegins, refused},
        {S::stopping, E::countInEnds, refused},
        {S::stopping, E::captureStarted, refused},
        {S::stopping, E::startEnded, refused},
        {S::stopping, E::voicesUp, S::stopping},
        {S::stopping, E::voicesDown, S::stopping},
        {S::stopping, E::takeStopped, S::idle},
        {S::stopping, E::finishFailed, S::recording},
    };
    // A set, so a row listed twice does not add to the count. The size check then fails if any
    // pair has no row at all.
    std::set<std::pair<S, E>> covered;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(transportStateName(r.from)) + " x " + transportEventName(r.event));
        covered.insert({r.from, r.event});
        EXPECT_EQ(Transport::next(r.from, r.event), r.to);
        Transport t = machineIn(r.from);
        // Captured before the event is applied. On a refused event, neither the state nor the
        // voices flag may move. Accepted events such as voicesUp are allowed to change it.
        const bool voicesBefore = t.voices();
        EXPECT_EQ(t.accepts(r.event), r.to.has_value());
        EXPECT_EQ(t.apply(r.event), r.to.has_value());
        // value_or(r.from) makes a refused row expect the starting state. An accepted row expects
        // its target state.
        EXPECT_EQ(t.state(), r.to.value_or(r.from)) << "a refused event changes nothing";
        if (!r.to) {
            EXPECT_EQ(t.voices(), voicesBefore);
        }
    }
    EXPECT_EQ(covered.size(), std::size(kStates) * std::size(kEvents)) << "every pair has its row";
}

TEST(TransportMachine, FlagsFollowTheState) {
    struct Row {
        S state;
        bool voices;
        // These three flags are compared as one value, in the order given here. For example,
        // stopping with no voices is {false, true, false}: the machine still counts as recording
        // until takeStopped.
        TransportFlags flags; // isPlaying, isRecording, isCountInActive
        bool startingRecord;
    };
    const std::vector<Row> rows = {
        {S::idle, false, {false, false, false}, false},
        {S::countingIn, false, {false, false, true}, true},
        {S::startingCapture, false, {false, false, false}, true},
        {S::cancelled, false, {false, false, false}, true},
        {S::recording, false, {false, true, false}, false},
        {S::recording, true, {true, true, false}, false},
        {S::playing, true, {true, false, false}, false},
        {S::stopping, true, {true, true, false}, false},
        {S::stopping, false, {false, true, false}, false},
        // A record pressed while a playback stops: its voices still run.
        {S::startingCapture, true, {true, false, false}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(transportStateName(r.state)) + (r.voices ? " with voices" : ""));
        Transport t = machineIn(r.state);
        // machineIn leaves the voices flag wherever its path put it, so the row's value is forced
        // with voicesUp or voicesDown. According to the table, these events change the state only
        // from idle and playing, and the ASSERT below confirms the state stayed the same.
        if (r.voices != t.voices()) {
            ASSERT_TRUE(t.apply(r.voices ? E::voicesUp : E::voicesDown));
        }
        ASSERT_EQ(t.state(), r.state);
        EXPECT_EQ(t.flags(), r.flags);
        EXPECT_EQ(t.startingRecord(), r.startingRecord);
    }
}

// A take from record to idle, with a playback running into it and voices under the take.
TEST(TransportMachine, ATakeFromStartToFinish) {
    // Follows one path through the machine. Each step relies on a transition from the table, and
    // the flags are checked at the points where voices and state disagree.
    Transport t;
    ASSERT_TRUE(t.apply(E::voicesUp));
    EXPECT_EQ(t.state(), S::playing);
    // Record from playing goes to startingCapture while the playback's voices are still up. That
    // is why isPlaying stays true even though the state is no longer playing.
    ASSERT_TRUE(t.apply(E::record));
    EXPECT_EQ(t.flags(), (TransportFlags{true, false, false})) << "the playback's voices are still stopping";
    // voicesDown leaves startingCapture where it is; only idle and playing react to voices by
    // changing state.
    ASSERT_TRUE(t.apply(E::voicesDown));
    EXPECT_EQ(t.state(), S::startingCapture);
    ASSERT_TRUE(t.apply(E::countInBegins));
    EXPECT_FALSE(t.apply(E::record)) << "record during the count-in is ignored";
    ASSERT_TRUE(t.apply(E::countInEnds));
    ASSERT_TRUE(t.apply(E::captureStarted));
    EXPECT_EQ(t.flags(), (TransportFlags{false, true, false}));
    ASSERT_TRUE(t.apply(E::voicesUp));
    EXPECT_EQ(t.flags(), (TransportFlags{true, true, false}));
    // Stop from recording goes to stopping. A second stop is refused because stopping accepts no
    // stop.
    ASSERT_TRUE(t.apply(E::stop));
    EXPECT_FALSE(t.apply(E::stop)) << "a second stop during the finish";
    ASSERT_TRUE(t.apply(E::voicesDown));
    EXPECT_EQ(t.flags(), (TransportFlags{false, true, false})) << "recording until the take is stopped";
    // takeStopped is accepted only in stopping. It returns the machine to idle with every flag
    // false, which equals a default-constructed TransportFlags.
    ASSERT_TRUE(t.apply(E::takeStopped));
    EXPECT_EQ(t.state(), S::idle);
    EXPECT_EQ(t.flags(), TransportFlags{});
}

TEST(TransportMachine, AStopMakesEarlierVoiceTicketsStale) {
    Transport t;
    // A ticket taken before a voice start stays current until overtakeVoiceStarts is called. After
    // that call, only tickets issued later are current.
    const Transport::Ticket first = t.voicesTicket();
    EXPECT_TRUE(t.current(first));
    t.overtakeVoiceStarts();
    EXPECT_FALSE(t.current(first));
    const Transport::Ticket second = t.voicesTicket();
    EXPECT_TRUE(t.current(second));
    // State changes alone leave tickets valid: only stopping the voices overtakes a start.
    ASSERT_TRUE(t.apply(E::record));
    ASSERT_TRUE(t.apply(E::captureStarted));
    EXPECT_TRUE(t.current(second));
}
