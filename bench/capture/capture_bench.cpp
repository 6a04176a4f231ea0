// What recording costs: the audio callback per block, the disk thread per second of input, and
// the one-off judgement of where a take begins against a playback.
// "cpu_per_audio_s" is the processor time one second of recorded input costs.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "capture/recording.h"
#include "capture/take_start.h"
#include "capture/take_writer.h"
#include "clock/frame_timeline.h"
#include "clock/transport_sync.h"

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

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The disk thread in real time: one second of input in blocks of 512 frames at a 48 kHz
// device's pace (range 1), or one second with no input at all (range 0). "cpu_per_audio_s" is
// the processor time of the whole process over that second: the callbacks and the disk
// thread's wake-ups. "callback_median_ns" is the median wall time of one callback.
void pacedTake(benchmark::State& state) {
    const bool input = state.range(0) != 0;
    constexpr unsigned rate = 48000;
    constexpr unsigned channels = 2;
    constexpr std::size_t blockFrames = 512;
    constexpr std::size_t blocks = rate / blockFrames;
    const auto blockLength = std::chrono::nanoseconds(1'000'000'000LL * blockFrames / rate);
    QTemporaryDir dir;
    const auto block = toneBlock(blockFrames, channels, rate);
    double cpu = 0.0;
    int take = 0;
    std::vector<double> callbacks;
    callbacks.reserve(blocks * static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        state.PauseTiming();
        auto recording = std::make_unique<capture::Recording>(
            (dir.path() + QStringLiteral("/paced%1.wav").arg(take++)).toStdString(),
            capture::InputFormat{rate, channels}, capture::TakeFormat{}, capture::RecordingOptions{},
            std::make_shared<capture::LevelMeter>(), nullptr);
        recording->startDisk();
        state.ResumeTiming();
        const double before = processCpuSeconds();
        const auto began = std::chrono::steady_clock::now();
        for (std::size_t i = 1; i <= blocks; ++i) {
            std::this_thread::sleep_until(began + blockLength * i);
            if (input) {
                const auto called = std::chrono::steady_clock::now();
                recording->onFrames(block.data(), blockFrames, 0);
                callbacks.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - called).count());
            }
        }
        cpu += processCpuSeconds() - before;
        state.PauseTiming();
        recording->finish();
        recording.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_per_audio_s"] = cpu / static_cast<double>(state.iterations());
    if (!callbacks.empty()) {
        // The audio thread's share in real time, with the disk thread working beside it.
        std::sort(callbacks.begin(), callbacks.end());
        state.counters["callback_median_ns"] = callbacks[callbacks.size() / 2];
    }
}
BENCHMARK(pacedTake)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Where a take begins, judged from full timelines: every block kept and every reading kept on both
// sides (the readings of a PulseAudio stream; the blocks alone for other backends).
void lineUp(benchmark::State& state) {
    const bool readings = state.range(0) != 0;
    constexpr unsigned rate = 48000;
    constexpr std::uint64_t block = 512;
    auto output = std::make_shared<platform::FrameTimeline>(platform::FrameTimeline::Flow::output, rate);
    auto input = std::make_shared<platform::FrameTimeline>(platform::FrameTimeline::Flow::input, rate);
    const std::int64_t base = platform::steadyNowNs();
    const auto at = [&](std::uint64_t frame) { return base + static_cast<std::int64_t>(frame * 1'000'000'000 / rate); };
    for (std::uint64_t i = 0; i < platform::FrameTimeline::kCapacity; ++i) {
        output->record(i * block, at(i * block) + static_cast<std::int64_t>((i * 7919) % 3'000'000));
        input->record(i * block, at(i * block + 9000) + static_cast<std::int64_t>((i * 104729) % 3'000'000));
    }
    output->setLatencyNs(30'000'000);
    input->setLatencyNs(2'000'000);
    if (readings) {
        for (std::uint64_t i = 0; i < 128; ++i) {
            const std::uint64_t f = i * 2400;
            output->addReading({at(f), at(f) + 200'000, static_cast<double>(f) - 512.0, static_cast<double>(f)});
            input->addReading({at(f), at(f) + 200'000, static_cast<double>(f), static_cast<double>(f) + 1024.0});
        }
    }
    platform::TransportSync sync;
    sync.outputStarted(output);
    const std::uint64_t start = platform::FrameTimeline::kCapacity * block / 2;
    for (auto _ : state) {
        capture::TakeStart take(input, sync);
        sync.voicesResumed(output, start);
        benchmark::DoNotOptimize(take.decide(platform::FrameTimeline::kCapacity * block, false));
    }
}
BENCHMARK(lineUp)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
