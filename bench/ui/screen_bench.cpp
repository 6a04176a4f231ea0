// How much of the UI thread the main screen takes while eight tracks play: the controller's
// meter timer publishes a new state every 100 ms, the meters, the timer and the position slider
// animate on every frame. Run under xvfb-run to include the X server round trips.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "features/audio/metronome_service.h"
#include "features/mixer/presentation/pages/mixer_screen.h"
#include "ui/level_meter.h"
#include "features/mixer/presentation/widgets/channel_strip.h"
#include "ui/paint_support.h"
#include "features/mixer/presentation/widgets/track_meter.h"
#include "quintafell_app.h"

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

MixerState playingState() {
    MixerState s = MixerState::initial();
    for (Track& t : s.tracks) {
        t.source = engine::AudioSource{static_cast<std::uint32_t>(t.id + 1)};
        t.audioFilePath = QStringLiteral("/tmp/take_%1.wav").arg(t.id);
    }
    s.isPlaying = true;
    s.maxDuration = std::chrono::seconds(180);
    return s;
}

struct Screen {
    MixerNotifier notifier;
    MixerScreen screen{notifier, nullptr};
    Screen() {
        notifier.setState(playingState());
        screen.resize(1600, 900);
        screen.show();
        QCoreApplication::processEvents();
    }
    // What the meter timer does every 100 ms while playing.
    void publishMeters() {
        MixerState s = notifier.state();
        double sum = 0;
        for (const Track& t : s.tracks) {
            const double level = t.volume * (0.5 + QRandomGenerator::global()->generateDouble());
            s.trackAmplitudes[t.id] = level;
            sum += level;
        }
        s.masterAmplitude = sum * s.masterVolume;
        notifier.setState(s);
    }
};

// Counts widget paints and window repaints (one per frame when all changes of a frame land
// together).
struct PaintCounter : QObject {
    double count = 0;
    double flushes = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++count;
        } else if (e->type() == QEvent::UpdateRequest && o->isWidgetType()) {
            ++flushes;
        }
        return false;
    }
};

// Share of one core used by the UI thread over two seconds of playback.
void BM_PlayingEightTracks(benchmark::State& state) {
    Screen s;
    PaintCounter paints;
    qApp->installEventFilter(&paints);
    QTimer meters;
    meters.setInterval(100);
    QObject::connect(&meters, &QTimer::timeout, [&] { s.publishMeters(); });
    meters.start();
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double before = cpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += cpuSeconds() - before;
        wall += static_cast<double>(clock.nsecsElapsed()) / 1e9;
    }
    state.counters["ui_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["paints_per_s"] = paints.count / wall;
    state.counters["flushes_per_s"] = paints.flushes / wall;
}
BENCHMARK(BM_PlayingEightTracks)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->ReportAggregatesOnly();

// The same with the visual metronome at 300 BPM: a flash every 200 ms on top of the meters.
void BM_PlayingWithVisualBeatAt300Bpm(benchmark::State& state) {
    Screen s;
    MixerState visual = s.notifier.state();
    visual.metronomeMode = MetronomeMode::visual;
    s.notifier.setState(visual);
    QTimer meters;
    meters.setInterval(100);
    QObject::connect(&meters, &QTimer::timeout, [&] { s.publishMeters(); });
    meters.start();
    QTimer beats;
    beats.setInterval(200);
    QObject::connect(&beats, &QTimer::timeout, [] { emit MetronomeService::instance().onTick(); });
    beats.start();
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double before = cpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += cpuSeconds() - before;
        wall += static_cast<double>(clock.nsecsElapsed()) / 1e9;
    }
    state.counters["ui_cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_PlayingWithVisualBeatAt300Bpm)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->ReportAggregatesOnly();

// One published state reaching every widget (no painting).
void BM_PublishState(benchmark::State& state) {
    Screen s;
    for (auto _ : state) {
        s.publishMeters();
    }
}
BENCHMARK(BM_PublishState)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// One frame while everything animates: eight meters and the master meter mid-animation, the
// timer and the slider moved, then painted.
void BM_AnimationFrame(benchmark::State& state) {
    Screen s;
    for (auto _ : state) {
        state.PauseTiming();
        s.publishMeters();
        state.ResumeTiming();
        for (ChannelStrip* strip : s.screen.trackRow()->strips()) {
            strip->meter()->tick();
        }
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_AnimationFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QuintafellApp::loadFonts();
    QApplication::setFont(ui::textFont(14));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
