// Engine throughput and what takes cost: mixing voices, loading takes of any length, the memory a
// loaded or playing take holds, and the reader's work per voice.
// Run: build/<dir>/bench/engine/bench_engine (see the README for the one command).
//
// Memory is a whole-process figure: each measurement runs in a fresh child process (this same
// binary with --measure), which reports getrusage's peak and /proc's resident size before and
// after. Takes are written into the temp folder by the run and removed at its end.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/stream.h"

extern char** environ;

using engine::Engine;

namespace {

std::string selfPath;

std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("morlaven_bench_" + std::to_string(getpid()) + "_" + name)).string();
}

// A stereo 16-bit WAV: a 220 Hz tone left and 330 Hz right, from a table so that hours are quick.
void writeTake(const std::string& path, double seconds, unsigned rate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (seconds * rate * 4 > 0x7FFFFFF0) {
        info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16; // past 2 GiB a plain WAV header overflows
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    // One second of tone repeats exactly (220 and 330 Hz are whole cycles per second).
    std::vector<std::int16_t> second(2 * static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        second[2 * i] = static_cast<std::int16_t>(std::lround(13000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * t)));
        second[2 * i + 1] = static_cast<std::int16_t>(std::lround(9800.0 * std::sin(2.0 * std::numbers::pi * 330.0 * t)));
    }
    const auto frames = static_cast<std::uint64_t>(seconds * rate);
    for (std::uint64_t at = 0; at < frames; at += rate) {
        const auto n = static_cast<sf_count_t>(std::min<std::uint64_t>(rate, frames - at));
        sf_writef_short(file, second.data(), n);
    }
    sf_close(file);
}

// Takes written once per run, by length and rate; removed at exit.
struct Takes {
    std::map<std::string, std::string> paths;
    ~Takes() {
        for (const auto& [key, path] : paths) {
            std::filesystem::remove(path);
        }
    }
    const std::string& get(double seconds, unsigned rate) {
        const std::string key = std::to_string(static_cast<long>(seconds)) + "s_" + std::to_string(rate);
        auto it = paths.find(key);
        if (it == paths.end()) {
            const std::string path = tempPath(key + ".wav");
            writeTake(path, seconds, rate);
            it = paths.emplace(key, path).first;
        }
        return it->second;
    }
};
Takes takes;

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// ---- the child: one measurement in a fresh process ----

// Loads the files on a null device at `rate`, then plays one voice of each for `playSeconds`.
// Prints: loadWallMs loadCpuMs residentAfterLoadKiB peakAfterLoadKiB residentPlayingKiB peakPlayingKiB
// (all memory as growth over the process before the first load).
int measureChild(unsigned rate, double playSeconds, const std::vector<std::string>& files) {
    Engine eng(Engine::makeNullBackend(rate, 256));
    eng.setMessageSink([](engine::MessageLevel, const std::string&) {});
    eng.init();
    std::vector<float> block(2 * 256);
    eng.renderNull(block.data(), 256);
    const long residentBefore = residentKiB();
    const long peakBefore = peakKiB();
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    const auto wallBefore = std::chrono::steady_clock::now();
    std::vector<engine::AudioSource> sources;
    for (const std::string& f : files) {
        sources.push_back(eng.loadFile(f));
    }
    const double loadWall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count();
    const double loadCpu = cpuMs(RUSAGE_SELF) - cpuBefore;
    const long residentLoaded = residentKiB() - residentBefore;
    const long peakLoaded = peakKiB() - peakBefore;
    for (engine::AudioSource s : sources) {
        eng.play(s, 0.5);
    }
    const auto blocks = static_cast<long>(playSeconds * rate / 256);
    for (long b = 0; b < blocks; ++b) {
        eng.renderNull(block.data(), 256);
    }
    const long residentPlaying = residentKiB() - residentBefore;
    const long peakPlaying = peakKiB() - peakBefore;
    std::printf("%.3f %.3f %ld %ld %ld %ld\n", loadWall, loadCpu, residentLoaded, peakLoaded, residentPlaying, peakPlaying);
    return 0;
}

struct Measured {
    double loadWallMs = 0;
    double loadCpuMs = 0;
    double residentLoadedMiB = 0;
    double peakLoadedMiB = 0;
    double residentPlayingMiB = 0;
    double peakPlayingMiB = 0;
};

Measured runChild(unsigned rate, double playSeconds, const std::vector<std::string>& files) {
    const std::string out = tempPath("child.txt");
    std::vector<std::string> args{selfPath, "--measure", std::to_string(rate), std::to_string(playSeconds)};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    if (posix_spawn(&pid, selfPath.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start the measuring child");
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    Measured m;
    long rl = 0;
    long pl = 0;
    long rp = 0;
    long pp = 0;
    if (!(in >> m.loadWallMs >> m.loadCpuMs >> rl >> pl >> rp >> pp) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the measuring child failed");
    }
    std::filesystem::remove(out);
    m.residentLoadedMiB = static_cast<double>(rl) / 1024.0;
    m.peakLoadedMiB = static_cast<double>(pl) / 1024.0;
    m.residentPlayingMiB = static_cast<double>(rp) / 1024.0;
    m.peakPlayingMiB = static_cast<double>(pp) / 1024.0;
    return m;
}

void report(benchmark::State& state, const Measured& m, double fileBytes) {
    state.SetIterationTime(m.loadWallMs / 1e3);
    state.counters["load_cpu_ms"] = m.loadCpuMs;
    state.counters["resident_MiB"] = m.residentLoadedMiB;
    state.counters["peak_MiB"] = m.peakLoadedMiB;
    state.counters["playing_resident_MiB"] = m.residentPlayingMiB;
    state.counters["playing_peak_MiB"] = m.peakPlayingMiB;
    if (fileBytes > 0) {
        state.counters["peak_per_file"] = m.peakPlayingMiB * 1024.0 * 1024.0 / fileBytes;
    }
}

// One 44.1 kHz take of range(0) seconds loaded on a device at range(1) Hz, then played for a
// second. Time is the load's wall time; the counters are the child's memory growth.
void BM_LoadTake(benchmark::State& state) {
    const auto seconds = static_cast<double>(state.range(0));
    const auto rate = static_cast<unsigned>(state.range(1));
    const std::string& path = takes.get(seconds, 44100);
    const auto bytes = static_cast<double>(std::filesystem::file_size(path));
    for (auto _ : state) {
        report(state, runChild(rate, 1.0, {path}), bytes);
    }
    state.counters["file_MiB"] = bytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadTake)
    ->ArgsProduct({{30, 180, 1200, 10800}, {44100, 48000}})
    ->ArgNames({"seconds", "device"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A project of eight three-minute takes on a 48 kHz device, all eight playing for a second.
void BM_LoadEightTracks(benchmark::State& state) {
    std::vector<std::string> paths;
    double bytes = 0;
    for (int i = 0; i < 8; ++i) {
        // Eight separate files, as a project has.
        const std::string path = tempPath("track" + std::to_string(i) + ".wav");
        if (!std::filesystem::exists(path)) {
            std::filesystem::copy_file(takes.get(180, 44100), path);
            takes.paths.emplace("track" + std::to_string(i), path);
        }
        paths.push_back(path);
        bytes += static_cast<double>(std::filesystem::file_size(path));
    }
    for (auto _ : state) {
        report(state, runChild(48000, 1.0, paths), bytes);
    }
}
BENCHMARK(BM_LoadEightTracks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 10 KB WAV whose header says 1 Hz (or 100 KB at 8 Hz): hours at the device rate.
void BM_LoadLowRateWav(benchmark::State& state) {
    const auto fileRate = static_cast<unsigned>(state.range(0));
    const std::string path = tempPath("lowrate_" + std::to_string(fileRate) + ".wav");
    if (!std::filesystem::exists(path)) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(fileRate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        const std::size_t frames = fileRate == 1 ? 2500 : 25000;
        std::vector<std::int16_t> samples(2 * frames);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>((i * 7919) % 20000) - 10000;
        }
        sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames));
        sf_close(file);
        takes.paths.emplace("lowrate" + std::to_string(fileRate), path);
    }
    for (auto _ : state) {
        report(state, runChild(48000, 1.0, {path}), static_cast<double>(std::filesystem::file_size(path)));
    }
}
BENCHMARK(BM_LoadLowRateWav)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Half a second at 48 kHz in 256-frame callbacks, with range(0) looping voices of a one-minute
// take at different gains and pans. range(1): 0 streams the take, 1 holds it whole in memory
// with the voices 37 ms apart (they share what is cached), 2 holds it whole with the voices
// spread over the take (each reads its own memory, as different takes do). range(2): 0 renders
// half-seconds back to back; 1 pauses before each (busy, at least 5 ms), and a streamed take
// waits there until the reader has filled its rings again, as it keeps them on a device. One
// reader cannot decode 8 voices at 2,000 times realtime, so streamed voices are only measured
// paced; the pause alone costs voices in memory too (here 10-45 %: the next half-second starts
// cold), so compare modes at the same pacing. Time is the rendering thread's CPU (what the
// audio thread spends); reader_ms_per_voice_s is the CPU the rest of the process (the reader)
// spent per second of one voice.
void BM_Render(benchmark::State& state) {
    const std::string& path = takes.get(60.0, 48000);
    const auto voices = static_cast<int>(state.range(0));
    const auto mode = state.range(1);
    const bool paced = state.range(2) != 0;
    Engine eng(Engine::makeNullBackend(48000, 256));
    eng.setWholeFileLimit(mode == 0 ? 0 : std::size_t{1} << 30);
    eng.init();
    const engine::AudioSource source = eng.loadFile(path);
    for (int v = 0; v < voices; ++v) {
        const engine::VoiceHandle h = eng.play(source, 0.5 + 0.001 * v, -1.0 + 2.0 * v / std::max(1, voices - 1));
        eng.setLooping(h, true);
        eng.seek(h, std::chrono::milliseconds(37 * v + (mode == 1 ? 0 : 60000 * v / voices)));
    }
    std::vector<float> block(2 * 256);
    eng.renderNull(block.data(), 256);
    const double processBefore = cpuMs(RUSAGE_SELF);
    const double threadBefore = cpuMs(RUSAGE_THREAD);
    constexpr int kBlocks = 24000 / 256;
    // Full: the reader leaves a ring alone once it has less room than this.
    const std::uint64_t full = (engine::Feed::kCapacity - 2048) * static_cast<std::uint64_t>(voices);
    std::uint64_t consumed = 0;
    for (auto _ : state) {
        if (paced) {
            state.PauseTiming();
            const auto least = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
            const auto most = least + std::chrono::seconds(2);
            for (;;) {
                const auto now = std::chrono::steady_clock::now();
                const bool filled = mode != 0 || eng.streamStats().framesDecoded >= consumed + full;
                if ((now >= least && filled) || now >= most) {
                    break;
                }
            }
            state.ResumeTiming();
        }
        for (int b = 0; b < kBlocks; ++b) {
            eng.renderNull(block.data(), 256);
            benchmark::DoNotOptimize(block.data());
        }
        consumed += std::uint64_t{kBlocks} * 256 * static_cast<std::uint64_t>(voices);
    }
    const double others = (cpuMs(RUSAGE_SELF) - processBefore) - (cpuMs(RUSAGE_THREAD) - threadBefore);
    const double seconds = static_cast<double>(state.iterations()) * kBlocks * 256 / 48000.0;
    // Seconds of audio per second of the rendering thread's CPU: the x-realtime factor.
    state.counters["x_realtime"] = benchmark::Counter(kBlocks * 256 / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["reader_ms_per_voice_s"] = others / (seconds * voices);
}

void renderArgs(benchmark::internal::Benchmark* b) {
    for (const std::int64_t voices : {1, 8, 32, 128}) {
        for (const std::int64_t mode : {0, 1, 2}) {
            for (const std::int64_t paced : {0, 1}) {
                if (mode != 0 || paced != 0) {
                    b->Args({voices, mode, paced});
                }
            }
        }
    }
}
BENCHMARK(BM_Render)->Apply(renderArgs)->ArgNames({"voices", "mode", "paced"})->Unit(benchmark::kMicrosecond);

// One second of N voices of a ten-second take (streamed), with every voice's volume changed before every block: each voice is always ramping,
// the most a mixer's gain changes can cost.
void BM_Render1sRamping(benchmark::State& state) {
    const std::string& path = takes.get(10.0, 48000);
    Engine eng(Engine::makeNullBackend(48000, 256));
    eng.init();
    const engine::AudioSource source = eng.loadFile(path);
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

int main(int argc, char** argv) {
    selfPath = std::filesystem::canonical("/proc/self/exe").string();
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0) {
        try {
            return measureChild(static_cast<unsigned>(std::stoul(argv[2])), std::stod(argv[3]),
                                std::vector<std::string>(argv + 4, argv + argc));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "measure: %s\n", e.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
