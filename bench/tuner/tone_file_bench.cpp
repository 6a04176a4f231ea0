// How long a first tone costs on the UI thread: synthesising the two seconds, and writing them.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include "features/tuner/domain/tuner_service.h"

// Builds the tone in memory only. DoNotOptimize keeps the buffer from being discarded, and bytes
// processed are iterations × fileSize so throughput is reported.
static void BM_SynthesiseToneFile(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray wav = TunerService::toneWav(82.41);
        benchmark::DoNotOptimize(wav.data());
    }
    state.SetBytesProcessed(state.iterations() * TunerService::fileSize);
}
BENCHMARK(BM_SynthesiseToneFile)->Unit(benchmark::kMillisecond);

// Every iteration rewrites the same path, and waiting on the task keeps each whole write inside
// the timed loop. The temporary folder is removed when dir goes out of scope.
static void BM_WriteToneFile(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/tone_82.41.wav");
    for (auto _ : state) {
        QCoro::waitFor(TunerService::_generateSineWaveWav(path, 82.41));
    }
    state.SetBytesProcessed(state.iterations() * TunerService::fileSize);
}
BENCHMARK(BM_WriteToneFile)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
