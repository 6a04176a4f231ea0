// What recording costs: the audio callback per block, and the disk thread per second of input.
// "cpu_per_audio_s" is the processor time one second of recorded input costs.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <vector>

#include "capture/recording.h"
#include "capture/take_writer.h"

namespace {

std::vector<float> toneBlock(std::size_t frames, unsigned channels, unsigned rate) {
    std::vector<float> block(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const float v = static_cast<float>(0.5 * std::sin(6.283185307179586 * 440.0 * static_cast<double>(f) / rate));
        for (unsigned ch = 0; ch < channels; ++ch) {
            block[f * channels + ch] = v;
        }
    }
    return block;
}

// The audio thread's share: level peak and copy into the ring, with the disk thread draining.
void audioCallback(benchmark::State& state) {
    const unsigned rate = static_cast<unsigned>(state.range(0));
    const unsigned channels = static_cast<unsigned>(state.range(1));
    constexpr std::size_t blockFrames = 512;
    QTemporaryDir dir;
    capture::RecordingOptions options;
    // Room for every block of the run, so that each takes the normal path into the ring.
    options.ringLength = std::chrono::milliseconds(60000);
    auto meter = std::make_shared<capture::LevelMeter>();
    capture::Recording recording((dir.path() + QStringLiteral("/bench.wav")).toStdString(), {rate, channels}, {},
                                 options, meter, nullptr);
    recording.startDisk();
    const auto block = toneBlock(blockFrames, channels, rate);
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        recording.onFrames(block.data(), blockFrames, 0);
        ++blocks;
    }
    const capture::RecordingResult result = recording.finish();
    state.counters["silenced"] = static_cast<double>(result.silencedFrames);
    state.counters["cpu_per_audio_s"] = benchmark::Counter(static_cast<double>(blocks * blockFrames) / rate,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(audioCallback)
    ->Args({44100, 2})
    ->Args({48000, 2})
    ->Args({48000, 1})
    ->Iterations(4000) // 2048000 frames: under the ring's size at every rate
    ->Unit(benchmark::kNanosecond);

// The disk thread's share: conversion and writing of one second of input per iteration.
void diskWrite(benchmark::State& state) {
    const unsigned rate = static_cast<unsigned>(state.range(0));
    const unsigned channels = static_cast<unsigned>(state.range(1));
    QTemporaryDir dir;
    const auto second = toneBlock(rate, channels, rate);
    constexpr std::size_t chunk = 4096; // as the disk thread reads the ring
    std::uint64_t seconds = 0;
    int file = 0;
    std::unique_ptr<capture::TakeWriter> writer;
    for (auto _ : state) {
        if (seconds % 60 == 0) {
            // A new take every minute of input keeps the files small.
            state.PauseTiming();
            if (writer) {
                writer->finish();
            }
            writer = std::make_unique<capture::TakeWriter>(
                (dir.path() + QStringLiteral("/bench%1.wav").arg(file++)).toStdString(),
                capture::InputFormat{rate, channels}, capture::TakeFormat{}, UINT64_MAX);
            state.ResumeTiming();
        }
        for (std::size_t at = 0; at < rate; at += chunk) {
            writer->write(&second[at * channels], std::min(chunk, rate - at));
        }
        // The header is refreshed four times a second while recording.
        for (int i = 0; i < 4; ++i) {
            writer->refreshHeader();
        }
        ++seconds;
    }
    writer->finish();
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(diskWrite)->Args({44100, 2})->Args({48000, 2})->Args({48000, 1})->Args({96000, 2})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
