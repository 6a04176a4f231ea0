// How long the click banks take to build at start-up, and how far the clicks rendered offline
// stray from the ideal beat grid.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <qcoro/qcorotask.h>

#include "engine/engine.h"
#include "features/audio/audio_service.h"
#include "features/audio/metronome_service.h"

namespace {

constexpr unsigned kRate = 48000;

engine::Engine& nullEngine() {
    static bool started = [] {
        AudioService::setBackendFactory([] { return engine::Engine::makeNullBackend(kRate, 256); });
        QCoro::waitFor(AudioService::instance().init());
        return true;
    }();
    (void)started;
    return *AudioService::instance().engine();
}

std::vector<std::uint8_t> asset(const char* path) {
    QFile f(QString::fromLatin1(path));
    f.open(QIODevice::ReadOnly);
    const QByteArray data = f.readAll();
    return {data.begin(), data.end()};
}

void BM_BuildClickImages(benchmark::State& state) {
    const auto high = asset(":/assets/tick_high.wav");
    const auto low = asset(":/assets/tick_low.wav");
    for (auto _ : state) {
        for (const auto* bytes : {&high, &low}) {
            const auto parsed = parseClickAsset(*bytes);
            for (int d = 0; d < MetronomeService::kVersions; ++d) {
                benchmark::DoNotOptimize(buildClickVersion(*bytes, *parsed, d));
            }
        }
    }
}
BENCHMARK(BM_BuildClickImages)->Unit(benchmark::kMillisecond);

// The null backend renders only when asked: a few frames let the engine retire freed sources.
void drain(engine::Engine& eng) {
    std::vector<float> buf(512 * 2);
    eng.renderNull(buf.data(), 512);
}

void BM_InitBanks(benchmark::State& state) {
    auto& eng = nullEngine();
    for (auto _ : state) {
        auto svc = MetronomeService::createForTesting();
        QCoro::waitFor(svc->init());
        const auto& bank = svc->lowBank();
        if (!svc->banksLoaded() || std::count_if(bank.begin(), bank.end(), [](auto s) { return bool(s); }) != 101) {
            state.SkipWithError("banks not built");
            return;
        }
        state.PauseTiming();
        svc->dispose();
        drain(eng);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InitBanks)->Unit(benchmark::kMillisecond);



// The first frame after at least 20 ms of quiet where the signal passes a small threshold.
std::vector<std::size_t> onsets(const std::vector<float>& mono) {
    std::vector<std::size_t> out;
    std::size_t quiet = kRate;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (std::fabs(mono[i]) < 0.01f) {
            ++quiet;
            continue;
        }
        if (quiet >= kRate / 50) {
            out.push_back(i);
        }
        quiet = 0;
    }
    return out;
}

void render(engine::Engine& eng, std::uint64_t& frame, std::uint64_t to, std::vector<float>& mono) {
    std::vector<float> buf((to - frame) * 2);
    eng.renderNull(buf.data(), to - frame);
    for (std::size_t i = 0; i < buf.size(); i += 2) {
        mono.push_back(buf[i]);
    }
    frame = to;
}

// 60 s at 120 BPM with the scheduler run every 20 ms, each run late by a pseudo-random 0 to 5 ms.
// Reports how far each click's onset lies from its beat, after taking off the detector's own lag
// (measured on a click played with no silence at a known frame).
void BM_OnsetJitter60s(benchmark::State& state) {
    auto& eng = nullEngine();
    auto svc = MetronomeService::createForTesting();
    std::uint64_t frame = 0;
    svc->setClockForTesting([&frame] { return static_cast<std::int64_t>(frame * 1'000'000 / kRate); });
    svc->setAfterForTesting([](std::int64_t, std::function<void()>) {});
    QCoro::waitFor(svc->init());

    std::vector<float> mono;
    render(eng, frame, 1000, mono);
    eng.play(svc->lowBank()[0], 0.6, 0.0, false);
    render(eng, frame, 4000, mono);
    const auto lagFrames = static_cast<double>(onsets(mono).at(0)) - 1000.0;

    std::vector<double> errorsUs;
    std::uint32_t seed = 12345;
    for (auto _ : state) {
        mono.clear();
        const std::uint64_t origin = frame;
        svc->start();
        const std::uint64_t end = origin + 60ull * kRate;
        std::uint64_t at = origin;
        while (at < end) {
            seed = seed * 1664525u + 1013904223u;
            at += 960 + (seed >> 8) % 241; // 20 ms plus 0 to 5 ms
            render(eng, frame, std::min(at, end), mono);
            svc->runSchedulerForTesting();
        }
        svc->stop();
        render(eng, frame, frame + kRate / 10, mono);
        const auto found = onsets(mono);
        errorsUs.clear();
        for (std::size_t k = 0; k < found.size(); ++k) {
            const double ideal = 0.050 * kRate + static_cast<double>(k) * 0.5 * kRate;
            errorsUs.push_back((static_cast<double>(found[k]) - lagFrames - ideal) * 1e6 / kRate);
        }
    }
    if (errorsUs.empty()) {
        state.SkipWithError("no clicks found");
        return;
    }
    const double mean = std::accumulate(errorsUs.begin(), errorsUs.end(), 0.0) / static_cast<double>(errorsUs.size());
    double sq = 0;
    double worst = 0;
    for (double e : errorsUs) {
        sq += (e - mean) * (e - mean);
        worst = std::max(worst, std::fabs(e));
    }
    state.counters["clicks"] = static_cast<double>(errorsUs.size());
    state.counters["mean_err_us"] = mean;
    state.counters["stddev_us"] = std::sqrt(sq / static_cast<double>(errorsUs.size()));
    state.counters["max_abs_err_us"] = worst;
    svc->dispose();
}
BENCHMARK(BM_OnsetJitter60s)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
