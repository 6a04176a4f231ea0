// Cost of what the controller does many times a second: the meter tick (a whole new state
// published ten times a second while playing) and a fader move on a playing mix; and of one
// play and stop through the transport.

#include <QApplication>
#include <benchmark/benchmark.h>

#include "controller_fakes.h"

using namespace std::chrono_literals;

namespace {

// Eight playing tracks and one listener that reads every published state, as the screen does.
struct PlayingMix {
    Rig rig;
    double seen = 0.0;
    PlayingMix() {
        for (int i = 0; i < 8; ++i) {
            rig.giveAudio(i, static_cast<std::uint32_t>(i + 1), seconds(600));
        }
        auto play = rig.mixer->togglePlay();
        rig.finish(play);
        QObject::connect(rig.mixer.get(), &MixerNotifier::stateChanged,
                         [this](const MixerState& s) { seen += s.masterAmplitude + s.trackAmplitude(3); });
    }
};

void BM_MeterTick(benchmark::State& state) {
    PlayingMix mix;
    for (auto _ : state) {
        for (engine::VoiceHandle h = 101; h < 109; ++h) {
            mix.rig.services->voicePeaks[h] = 0.5;
        }
        mix.rig.clock->advance(100ms);
    }
    benchmark::DoNotOptimize(mix.seen);
}
BENCHMARK(BM_MeterTick);

void BM_VolumeChange(benchmark::State& state) {
    PlayingMix mix;
    double v = 0.0;
    for (auto _ : state) {
        v = v > 0.9 ? 0.0 : v + 0.01;
        mix.rig.mixer->updateVolume(3, v);
    }
    benchmark::DoNotOptimize(mix.seen);
}
BENCHMARK(BM_VolumeChange);

// A whole playback on eight tracks through the transport: play, then stop.
void BM_PlayThenStop(benchmark::State& state) {
    Rig rig;
    for (int i = 0; i < 8; ++i) {
        rig.giveAudio(i, static_cast<std::uint32_t>(i + 1), seconds(600));
    }
    for (auto _ : state) {
        auto play = rig.mixer->togglePlay();
        auto stop = rig.mixer->stop();
        benchmark::DoNotOptimize(play.isReady() && stop.isReady());
    }
}
BENCHMARK(BM_PlayThenStop);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
