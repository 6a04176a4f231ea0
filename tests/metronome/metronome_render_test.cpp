#include <gtest/gtest.h>

#include <cmath>
#include <qcoro/qcorotask.h>

#include "engine/engine.h"
#include "features/audio/audio_service.h"
#include "features/audio/metronome_service.h"
#include "test_support.h"

namespace {

constexpr unsigned kRate = 48000;

// Plays the real click versions through the engine's null backend: the metronome's clock is the
// render position, so what comes out can be measured to the frame.
class MetronomeRender : public ::testing::Test {
protected:
    void SetUp() override {
        AudioService::setBackendFactory([] { return engine::Engine::makeNullBackend(kRate, 256); });
        QCoro::waitFor(AudioService::instance().init());
        eng = AudioService::instance().engine();
        ASSERT_NE(eng, nullptr);
        ASSERT_TRUE(eng->isInitialized());
        svc = MetronomeService::createForTesting();
        svc->setClockForTesting([this] { return static_cast<std::int64_t>(frame * 1'000'000 / kRate); });
        svc->setAfterForTesting([](std::int64_t, std::function<void()>) {});
        QCoro::waitFor(svc->init());
        ASSERT_TRUE(svc->banksLoaded());
    }

    void TearDown() override {
        svc->dispose();
        AudioService::instance().resetForTesting();
        AudioService::setBackendFactory({});
    }

    void renderTo(std::uint64_t to) {
        std::vector<float> buf((to - frame) * 2);
        eng->renderNull(buf.data(), to - frame);
        for (std::size_t i = 0; i < buf.size(); i += 2) {
            left.push_back(buf[i]);
        }
        frame = to;
    }

    // Scheduler runs about every 20 ms, each late by a different part of 4 ms, as a busy event
    // loop makes them.
    void play(std::uint64_t until) {
        for (;; ++run) {
            const std::uint64_t at = run * 960ull + static_cast<std::uint64_t>((run * 7919) % 193);
            if (at > until) {
                break;
            }
            if (at > frame) {
                renderTo(at);
            }
            svc->runSchedulerForTesting();
        }
        renderTo(until);
    }

    struct Onset {
        std::size_t frame;
        bool high;
        float peak;
    };

    // A click starts where the signal rises above a small threshold after at least 20 ms of quiet.
    std::vector<Onset> onsets() const {
        std::vector<Onset> out;
        std::size_t quiet = kRate;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (std::fabs(left[i]) < 0.01f) {
                ++quiet;
                continue;
            }
            if (quiet >= kRate / 50) {
                // The accent is the higher click: count sign changes over its first 10 ms.
                int crossings = 0;
                float peak = 0;
                for (std::size_t j = i + 1; j < std::min(left.size(), i + kRate / 100); ++j) {
                    crossings += (left[j - 1] < 0) != (left[j] < 0);
                    peak = std::max(peak, std::fabs(left[j]));
                }
                out.push_back({i, crossings > 28, peak});
            }
            quiet = 0;
        }
        return out;
    }

    engine::Engine* eng = nullptr;
    std::unique_ptr<MetronomeService> svc;
    std::uint64_t frame = 0;
    std::uint64_t run = 1;
    std::vector<float> left;
};

TEST_F(MetronomeRender, ClicksAt120BpmAreHalfASecondApartWithAccentsEveryFourthBeat) {
    EXPECT_EQ(svc->highBank().size(), 101u);
    EXPECT_TRUE(std::all_of(svc->lowBank().begin(), svc->lowBank().end(), [](auto s) { return bool(s); }));
    svc->start();
    play(kRate * 50 / 1000 + 9 * kRate / 2 + kRate / 10); // ten beats
    const auto found = onsets();
    ASSERT_EQ(found.size(), 10u);
    const double ms = 1000.0 / kRate;
    for (std::size_t k = 0; k < found.size(); ++k) {
        SCOPED_TRACE(k);
        // Against the first click: the grid of 500 ms within a millisecond.
        const double offset = static_cast<double>(found[k].frame) - static_cast<double>(found[0].frame);
        EXPECT_NEAR(offset * ms, 500.0 * static_cast<double>(k), 1.0);
        if (k > 0) {
            EXPECT_NEAR(static_cast<double>(found[k].frame - found[k - 1].frame) * ms, 500.0, 1.0);
        }
        EXPECT_EQ(found[k].high, k % 4 == 0);
    }
    // The first beat is 50 ms after the start; the click never comes late.
    EXPECT_LE(static_cast<double>(found[0].frame) * ms, 50.0 + 1.0);
    EXPECT_GT(static_cast<double>(found[0].frame) * ms, 50.0 - 1.0);
}

TEST_F(MetronomeRender, VolumeIsTheClickGainAndVisualOnlyIsSilent) {
    svc->setBeatsPerBar(1);
    svc->start();
    play(kRate * 50 / 1000 + kRate / 2 + kRate / 10); // beats 0 and 1 at 0.6
    svc->setVolume(0.3);
    play(kRate * 50 / 1000 + 3 * kRate / 2 + kRate / 10); // beats 2 and 3 at 0.3
    svc->visualOnly = true;
    play(kRate * 50 / 1000 + 5 * kRate / 2 + kRate / 10); // beats 4 and 5 silent
    const auto found = onsets();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_NEAR(found[2].peak / found[0].peak, 0.5, 0.01);
    EXPECT_NEAR(found[3].peak / found[1].peak, 0.5, 0.01);
    EXPECT_EQ(svc->currentBeatForTesting(), 6);
}

TEST_F(MetronomeRender, DisposeFreesEveryClickVersion) {
    const auto high = svc->highBank();
    const auto low = svc->lowBank();
    ASSERT_GT(eng->getLength(high[100]).count(), 100'000);
    svc->dispose();
    renderTo(frame + 256); // the audio thread lets go
    for (const auto& bank : {high, low}) {
        for (const auto source : bank) {
            EXPECT_EQ(eng->getLength(source).count(), 0) << source.id;
        }
    }
}

} // namespace
