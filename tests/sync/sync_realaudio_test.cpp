// A take recorded through the controller from the PulseAudio null sink's monitor while track 1
// plays a click track: the take's clicks must land where track 1's clicks are. The engine plays
// through its real RtAudio output, the capture records through its real RtAudio input.
// Runs inside scripts/ci-audio; without a server it skips, unless MORLAVEN_REQUIRE_AUDIO is set.
//
// Output that underruns (the audio thread held up longer than the output buffer lasts) moves every
// later frame, which no alignment at the start can foresee. Such runs are seen on the engine's
// output timeline and recorded again.

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "capture_service/capture_plugin.h"
#include "click_track.h"
#include "controller_fakes.h"
#include "engine/engine.h"
#include "features/audio/audio_service.h"
#include "features/audio/recorder_service.h"
#include "base/plugin_registrant.h"
#include "clock/transport_sync.h"
#include "real_audio.h"
#include "test_support.h"

namespace {

constexpr unsigned kRate = 44100;
// Clicks measured: the fewer, the likelier a run without an underrun among them.
constexpr std::size_t kClicks = 3;

// Whether the output kept its pace over [from, to): each stretch of it, on its own, must place
// `reference` at the same moment (within `toleranceNs`). An underrun puts the later ones late.
bool outputSteady(const platform::FrameTimeline& output, std::uint64_t reference, std::uint64_t from,
                  std::uint64_t to, std::int64_t toleranceNs) {
    const std::uint64_t stretch = output.sampleRate() / 10;
    std::int64_t earliest = INT64_MAX;
    std::int64_t latest = INT64_MIN;
    for (std::uint64_t at = from; at + stretch <= to; at += stretch) {
        const std::optional<std::int64_t> moment = output.momentOf(reference, at, at + stretch);
        if (!moment) {
            return false;
        }
        earliest = std::min(earliest, *moment);
        latest = std::max(latest, *moment);
    }
    return latest - earliest <= toleranceNs;
}

TEST(SyncRealAudio, TakeClicksLandOnTheClicksOfTheTrackPlayedAgainst) {
    MORLAVEN_REQUIRE_AUDIO_SERVER();
    const QString dir = makeTempDir();
    const QString trackPath = dir + QStringLiteral("/clicks.wav");
    const sync_test::ClickTrack track = sync_test::makeClickTrack(kRate, kRate * 3 / 2, kRate / 10, kRate * 3 / 20);
    ASSERT_TRUE(sync_test::writeClickTrack(trackPath.toStdString(), track));

    AudioService::setBackendFactory({}); // the real output
    QCoro::waitFor(AudioService::instance().init());
    engine::Engine* engine = AudioService::instance().engine();
    ASSERT_TRUE(engine != nullptr && engine->isInitialized());
    real_audio::useRealCapture(dir, trackPath, QStringLiteral("clicks.wav"));

    std::optional<std::vector<long>> measured;
    int attempts = 0;
    {
        MixerNotifier mixer;
        auto load = mixer.loadTrackFile(0);
        ASSERT_TRUE(spinUntil([&] { return load.isReady(); }));
        ASSERT_TRUE(mixer.state().tracks[0].source) << "track 1 did not load";
        ASSERT_NO_FATAL_FAILURE(real_audio::recordFromSinkMonitor(mixer));
        spinFor(1000); // the output has been running a while, as in the application

        while (!measured && attempts < 8) {
            ++attempts;
            mixer.toggleRecArm(1);
            const std::uint64_t before = platform::TransportSync::instance().sequence();
            auto start = mixer.toggleRecord();
            ASSERT_TRUE(spinUntil([&] { return start.isReady(); }, 5000));
            ASSERT_TRUE(mixer.state().isRecording) << "the capture did not start";
            spinFor(1700);
            auto stop = mixer.toggleRecord();
            ASSERT_TRUE(spinUntil([&] { return stop.isReady(); }, 5000));
            const Track& take = mixer.state().tracks[1];
            ASSERT_TRUE(take.audioFilePath);
            const std::optional<platform::PlaybackStart> played =
                platform::TransportSync::instance().firstStartAfter(before);
            ASSERT_TRUE(played) << "track 1's voice did not start";

            unsigned rate = 0;
            const std::vector<float> left =
                sync_test::readLeft(QFile::encodeName(*take.audioFilePath).toStdString(), &rate);
            ASSERT_EQ(rate, kRate);
            std::vector<long> found = sync_test::offsets(sync_test::findOnsets(left, 0.3F, 1000), track.clicks);
            ASSERT_GE(found.size(), kClicks) << "the take holds too few clicks";
            found.resize(kClicks);
            // From a while before the voice started (what the alignment judged by) to the last click
            // measured.
            const std::uint64_t from = played->frame - kRate / 4;
            const std::uint64_t to = played->frame + track.clicks[kClicks - 1] + kRate / 10;
            if (outputSteady(*engine->outputTimeline(), played->frame, from, to, 3'000'000)) {
                measured = found;
            }
        }
    }
    ASSERT_TRUE(measured) << "the output underran in every one of " << attempts << " runs";
    const std::vector<long>& found = *measured;
    const double medianMs = sync_test::median(found) * 1000.0 / kRate;
    const auto [low, high] = std::minmax_element(found.begin(), found.end());
    std::printf("take against track 1: median offset %.3f ms (%.1f frames), spread %ld..%ld frames over %zu clicks, "
                "run %d\n",
                medianMs, sync_test::median(found), *low, *high, found.size(), attempts);
    EXPECT_LT(std::abs(medianMs), 5.0) << "the take's clicks are off by " << medianMs << " ms";
    EXPECT_LE(*high - *low, 2) << "the clicks drift within the take";

    appPlugins().pathProvider.reset();
    appPlugins().filePicker.reset();
    RecorderService::instance().setRecorderForTesting(nullptr);
    AudioService::instance().resetForTesting();
    QDir(dir).removeRecursively();
}

} // namespace
