// Engine throughput: mixing voices, loading a three-minute take, and what a loaded take costs
// in memory. Run: build/<dir>/bench/engine/bench_engine (see the README for the one command).

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>

#include "engine/engine.h"

using engine::Engine;

namespace {

// A stereo 16-bit WAV of the given length, written once per run into the temp folder.
std::string writeTake(double seconds, unsigned rate) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("morlaven_bench_take_" + std::to_string(rate) + "_" +
                               std::to_string(static_cast<int>(seconds)) + "_" + std::to_string(getpid()) + ".wav"))
                                 .string();
    if (std::filesystem::exists(path)) {
        return path;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> block(2 * 4096);
    for (std::size_t at = 0; at < frames; at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, frames - at);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(at + i) / rate;
            block[2 * i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 220.0 * t));
            block[2 * i + 1] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 330.0 * t));
        }
        sf_writef_float(file, block.data(), static_cast<sf_count_t>(n));
    }
    sf_close(file);
    return path;
}

struct TakeFile {
    explicit TakeFile(double seconds, unsigned rate) : path(writeTake(seconds, rate)) {}
    ~TakeFile() { std::filesystem::remove(path); }
    std::string path;
};

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// One second at 48 kHz in 256-frame callbacks, with N looping voices at different gains and pans.
void BM_Render1s(benchmark::State& state) {
    static TakeFile take(10.0, 48000);
    Engine eng(Engine::makeNullBackend(48000, 256));
    eng.init();
    const engine::AudioSource source = eng.loadFile(take.path);
    const auto voices = static_cast<int>(state.range(0));
    for (int v = 0; v < voices; ++v) {
        const engine::VoiceHandle h = eng.play(source, 0.5 + 0.01 * v, -1.0 + 2.0 * v / std::max(1, voices - 1));
        eng.setLooping(h, true);
        eng.seek(h, std::chrono::milliseconds(37 * v));
    }
    std::vector<float> block(2 * 256);
    for (auto _ : state) {
        for (int b = 0; b < 48000 / 256; ++b) {
            eng.renderNull(block.data(), 256);
            benchmark::DoNotOptimize(block.data());
        }
        eng.renderNull(block.data(), 48000 % 256);
    }
    // Seconds of audio per second of wall time: the x-realtime factor.
    state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Render1s)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

// As above, with every voice's volume changed before every block: each voice is always ramping,
// the most a mixer's gain changes can cost.
void BM_Render1sRamping(benchmark::State& state) {
    static TakeFile take(10.0, 48000);
    Engine eng(Engine::makeNullBackend(48000, 256));
    eng.init();
    const engine::AudioSource source = eng.loadFile(take.path);
    const auto voices = static_cast<int>(state.range(0));
    std::vector<engine::VoiceHandle> handles;
    for (int v = 0; v < voices; ++v) {
        handles.push_back(eng.play(source, 0.5, -1.0 + 2.0 * v / std::max(1, voices - 1)));
        eng.setLooping(handles.back(), true);
    }
    std::vector<float> block(2 * 256);
    int turn = 0;
    for (auto _ : state) {
        for (int b = 0; b < 48000 / 256; ++b) {
            const double volume = (++turn % 2) != 0 ? 0.2 : 0.9;
            for (const engine::VoiceHandle h : handles) {
                eng.setVolume(h, volume);
            }
            eng.renderNull(block.data(), 256);
            benchmark::DoNotOptimize(block.data());
        }
        eng.renderNull(block.data(), 48000 % 256);
    }
    state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Render1sRamping)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A three-minute 44.1 kHz stereo take loaded on a device at the given rate (the file is in the
// page cache after the first round).
void BM_Load3MinTake(benchmark::State& state) {
    static TakeFile take(180.0, 44100);
    const auto rate = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto eng = std::make_unique<Engine>(Engine::makeNullBackend(rate, 256));
        eng->init();
        state.ResumeTiming();
        benchmark::DoNotOptimize(eng->loadFile(take.path));
        state.PauseTiming();
        eng.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Load3MinTake)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one loaded three-minute take adds to the resident memory of the process.
void BM_ResidentMemoryOf3MinTake(benchmark::State& state) {
    static TakeFile take(180.0, 44100);
    const auto rate = static_cast<unsigned>(state.range(0));
    double megabytes = 0.0;
    for (auto _ : state) {
        Engine eng(Engine::makeNullBackend(rate, 256));
        eng.init();
        const long before = residentBytes();
        benchmark::DoNotOptimize(eng.loadFile(take.path));
        megabytes = static_cast<double>(residentBytes() - before) / (1024.0 * 1024.0);
    }
    state.counters["resident_MiB"] = megabytes;
}
BENCHMARK(BM_ResidentMemoryOf3MinTake)->Arg(44100)->Arg(48000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One metronome click version (a short 44.1 kHz WAV image) loaded on a 48 kHz device; start-up
// loads 202 of them.
void BM_LoadClickImage(benchmark::State& state) {
    std::vector<std::uint8_t> image(44 + 2 * 1500);
    const std::uint32_t data = 2 * 1500;
    const std::uint8_t header[44] = {'R', 'I', 'F', 'F', static_cast<std::uint8_t>(36 + data), static_cast<std::uint8_t>((36 + data) >> 8), 0, 0,
                                     'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                     0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0,
                                     'd', 'a', 't', 'a', static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(data >> 8), 0, 0};
    std::copy(std::begin(header), std::end(header), image.begin());
    for (std::size_t i = 0; i < 1500; ++i) {
        const auto v = static_cast<std::int16_t>(8000.0 * std::sin(0.3 * static_cast<double>(i)) * std::exp(-0.004 * static_cast<double>(i)));
        image[44 + 2 * i] = static_cast<std::uint8_t>(v);
        image[45 + 2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
    Engine eng(Engine::makeNullBackend(48000, 256));
    eng.init();
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(eng.loadMem("click_" + std::to_string(n++), image));
    }
}
BENCHMARK(BM_LoadClickImage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
