// The shared clock's parts on their own: where a stream's frames are judged to pass from late and
// stray evidence, and when a take decides where it begins.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "capture/take_start.h"
#include "clock/frame_timeline.h"
#include "clock/transport_sync.h"

namespace {

using platform::DeviceReading;
using platform::FrameTimeline;

constexpr unsigned kRate = 48000;
constexpr std::int64_t kBase = 2'000'000'000'000;

std::int64_t at(double frames) { return kBase + std::llround(frames * 1e9 / kRate); }

TEST(FrameTimelineTest, BlocksHeldUpDoNotMoveTheEstimate) {
    FrameTimeline timeline(FrameTimeline::Flow::output, kRate);
    EXPECT_FALSE(timeline.momentOf(0, 0, UINT64_MAX));
    for (std::uint64_t block = 0; block < 20; ++block) {
        const std::int64_t late = block % 3 == 1 ? 4'000'000 : (block % 5 == 2 ? 700'000 : 0);
        timeline.record(block * 256, at(static_cast<double>(block * 256)) + late);
    }
    EXPECT_EQ(timeline.newestFrame(), std::optional<std::uint64_t>(19 * 256));
    EXPECT_EQ(timeline.momentOf(1000, 0, UINT64_MAX), at(1000));
    EXPECT_NEAR(*timeline.frameAt(at(1234.5), 0, UINT64_MAX), 1234.5, 1e-6);
    // Only blocks in the window count: there, each one was late.
    EXPECT_EQ(timeline.momentOf(256, 256, 512), at(256) + 4'000'000);
    EXPECT_FALSE(timeline.momentOf(0, 100'000, 200'000));
}

struct LatencyCase {
    FrameTimeline::Flow flow;
    std::int64_t latencyNs;
    std::int64_t expectedShiftNs; // of the device's moment against the moment a frame passed
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
    *os << (c.flow == FrameTimeline::Flow::output ? "output" : "input") << " latency " << c.latencyNs << " ns";
}

class DeviceMoment : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(DeviceMoment, TheReportedLatencyMovesItTheWayTheSoundGoes) {
    const LatencyCase c = GetParam();
    FrameTimeline timeline(c.flow, kRate);
    timeline.record(0, at(0));
    timeline.record(480, at(480));
    EXPECT_FALSE(timeline.hasDeviceTiming());
    timeline.setLatencyNs(c.latencyNs);
    EXPECT_TRUE(timeline.hasDeviceTiming());
    EXPECT_EQ(timeline.deviceMomentOf(480, 0, UINT64_MAX), at(480) + c.expectedShiftNs);
    EXPECT_NEAR(*timeline.deviceFrameAt(at(480) + c.expectedShiftNs, 0, UINT64_MAX), 480.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Flows, DeviceMoment,
                         ::testing::Values(LatencyCase{FrameTimeline::Flow::output, 5'000'000, 5'000'000},
                                           LatencyCase{FrameTimeline::Flow::input, 5'000'000, -5'000'000},
                                           // A monitor delivers what is still to be heard.
                                           LatencyCase{FrameTimeline::Flow::input, -3'000'000, 3'000'000}));

// A reading that places frame 0 at the device in [origin + lowNs, origin + highNs], asked at `t`.
DeviceReading readingAround(std::int64_t origin, std::int64_t t, double lowNs, double highNs) {
    DeviceReading r;
    r.sentNs = t;
    r.receivedNs = t;
    r.frameHigh = static_cast<double>(t - origin - static_cast<std::int64_t>(lowNs)) * kRate / 1e9;
    r.frameLow = static_cast<double>(t - origin - static_cast<std::int64_t>(highNs)) * kRate / 1e9;
    return r;
}

TEST(FrameTimelineTest, ReadingsThatMostlyAgreeOutweighStraysAndTheLatency) {
    FrameTimeline timeline(FrameTimeline::Flow::output, kRate);
    timeline.setLatencyNs(40'000'000); // what readings make needless
    timeline.record(0, kBase);
    const std::int64_t origin = kBase + 30'000'000;
    // Each bound is loose on the early side; on the late side some come within 10 us.
    const double lateSide[] = {3e6, 0.5e6, 8e6, 0.01e6, 2e6, 0.2e6, 5e6, 1e6};
    std::int64_t t = kBase + 100'000'000;
    for (double late : lateSide) {
        timeline.addReading(readingAround(origin, t, -6e6, late));
        t += 50'000'000;
    }
    // Two readings taken while the device lagged behind its schedule.
    timeline.addReading(readingAround(origin, t, 20e6, 26e6));
    timeline.addReading(readingAround(origin, t + 50'000'000, 21e6, 25e6));
    const std::optional<std::int64_t> heard = timeline.deviceMomentOf(960, 0, UINT64_MAX);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(static_cast<double>(*heard - (origin + 20'000'000)), 0.0, 20'000.0);
}

// ---- where a take begins ---------------------------------------------------------------------

struct DecideCase {
    const char* name;
    bool outputRuns;
    bool started;            // a playback started after the take
    bool outputPlayed;       // its output mixed frames past the start and reported a latency
    std::uint64_t received;  // input frames so far
    bool now;                // no more time to wait
    std::optional<std::int64_t> expected;
    bool againstPlayback;
};

void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

class TakeStartDecision : public ::testing::TestWithParam<DecideCase> {};

TEST_P(TakeStartDecision, WaitsForWhatItNeedsAndNoLonger) {
    const DecideCase c = GetParam();
    platform::TransportSync sync;
    auto output = std::make_shared<FrameTimeline>(FrameTimeline::Flow::output, kRate);
    auto input = std::make_shared<FrameTimeline>(FrameTimeline::Flow::input, kRate);
    if (c.outputRuns) {
        sync.outputStarted(output);
        sync.voicesResumed(output, 100); // before the take: does not count
    }
    capture::TakeStart start(input, sync); // waits 1 s for a playback, holds 1.5 s at most
    if (c.started) {
        sync.voicesResumed(output, 48000);
    }
    if (c.outputPlayed) {
        output->setLatencyNs(0);
        for (std::uint64_t f = 0; f <= 48000 * 2; f += 512) {
            output->record(f, at(static_cast<double>(f)));
        }
    }
    input->setLatencyNs(0);
    for (std::uint64_t f = 0; f < c.received; f += 512) {
        // Input frame 0 was captured when output frame 24000 was heard.
        input->record(f, at(static_cast<double>(f) + 24000));
    }
    EXPECT_EQ(start.decide(c.received, c.now), c.expected);
    EXPECT_EQ(start.againstPlayback(), c.againstPlayback);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakeStartDecision,
    ::testing::Values(DecideCase{"nothingCanPlay", false, false, false, 0, false, 0, false},
                      DecideCase{"waitsForAPlayback", true, false, false, 47000, false, std::nullopt, false},
                      DecideCase{"noPlaybackCame", true, false, false, 48000, false, 0, false},
                      DecideCase{"stoppedBeforeAnyPlayback", true, false, false, 100, true, 0, false},
                      DecideCase{"waitsToSeeThePlayback", true, true, true, 20000, false, std::nullopt, false},
                      DecideCase{"linedUp", true, true, true, 48000, false, 24000, true},
                      DecideCase{"outputNeverPlayed", true, true, false, 72000, false, 0, false}),
    [](const ::testing::TestParamInfo<DecideCase>& info) { return std::string(info.param.name); });

} // namespace
