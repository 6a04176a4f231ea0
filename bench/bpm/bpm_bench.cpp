// The tempo analysis of a 20 s 44.1 kHz WAV.
//   bpm_bench                         Google Benchmark runs, in process
//   bpm_bench --write-fixture PATH    writes the WAV that the runs use
//   bpm_bench --analyze PATH          one analysis, the tempo on standard output (for hyperfine)
//   bpm_bench --trace PATH            one analysis, every console line and the tempo to the last
//                                     digit (to compare two builds)
// compare_aubio.sh puts the last one side by side with `aubio tempo` on the same file.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "features/bpm/domain/bpm_detector.h"
#include "base/log.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 20;

void put16(QByteArray& b, int v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}
void put32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// A drum-like pattern at 126 BPM over a little noise: kicks on the beats, weaker hats between.
std::vector<double> pattern() {
    std::vector<double> s(static_cast<std::size_t>(kRate * kSeconds));
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 0.02);
    for (double& v : s) {
        v = noise(random);
    }
    const double beat = 60.0 / 126.0;
    for (int n = 0; n * beat / 2 < kSeconds; ++n) {
        const auto start = static_cast<std::size_t>(n * beat / 2 * kRate);
        const bool kick = n % 2 == 0;
        for (std::size_t j = 0; j < 4000 && start + j < s.size(); ++j) {
            const double t = static_cast<double>(j) / kRate;
            s[start + j] += (kick ? 0.8 : 0.3) * std::exp(-t * (kick ? 30.0 : 120.0)) *
                            std::sin(2.0 * M_PI * (kick ? 60.0 : 5000.0) * t);
        }
    }
    return s;
}

QByteArray wavImage(const std::vector<double>& samples) {
    QByteArray data;
    for (const double v : samples) {
        put16(data, static_cast<int>(std::lround(std::max(-1.0, std::min(1.0, v)) * 32767.0)));
    }
    QByteArray b = "RIFF";
    put32(b, static_cast<std::uint32_t>(36 + data.size()));
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, kRate);
    put32(b, kRate * 2);
    put16(b, 2);
    put16(b, 16);
    b += "data";
    put32(b, static_cast<std::uint32_t>(data.size()));
    return b + data;
}

bool writeFixture(const QString& path) {
    QFile f(path);
    const QByteArray image = wavImage(pattern());
    return f.open(QIODevice::WriteOnly) && f.write(image) == image.size();
}

QString fixturePath() {
    static const QString path = [] {
        const QString p = QDir::tempPath() + QStringLiteral("/morlaven_bpm_bench.wav");
        if (!writeFixture(p)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
            std::exit(1);
        }
        return p;
    }();
    return path;
}

void BM_AnalyzeWavFile(benchmark::State& state) {
    const QString path = fixturePath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BpmDetector().analyzeAudioFile(path));
    }
}
BENCHMARK(BM_AnalyzeWavFile)->Unit(benchmark::kMillisecond);

void BM_EnvelopeAndAutocorrelation(benchmark::State& state) {
    const std::vector<double> samples = pattern();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BpmDetector()._analyzeBpm(samples, kRate));
    }
}
BENCHMARK(BM_EnvelopeAndAutocorrelation)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--write-fixture") == 0) {
        return writeFixture(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--analyze") == 0) {
        setConsoleSink([](const QString&) {});
        const double bpm = BpmDetector().analyzeAudioFile(QString::fromLocal8Bit(argv[2]));
        std::printf("%.6f\n", bpm);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--trace") == 0) {
        setConsoleSink([](const QString& line) { std::printf("%s\n", qPrintable(line)); });
        const double bpm = BpmDetector().analyzeAudioFile(QString::fromLocal8Bit(argv[2]));
        std::printf("%.17g\n", bpm);
        return 0;
    }
    // The analysis reports every step on the console; not part of what is measured here.
    setConsoleSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(fixturePath());
    return 0;
}
