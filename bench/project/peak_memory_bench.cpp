// Peak resident memory of loading hostile files: each case runs in a child process of its own,
// and the benchmark reports the child's high-water mark (getrusage through wait4) in MiB. The
// fixtures are sparse files and archives of a few KB to a few MB, made once per run.
//
//   peak_memory_bench      Google Benchmark, one iteration per case (memory is the figure;
//                          the time column is the whole child, fixture reading included)

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <qcoro/qcorotask.h>
#include <zip.h>

#include "engine/engine.h"
#include "features/bpm/domain/bpm_detector.h"
#include "features/project/project_archive.h"
#include "features/project/project_json.h"
#include "features/project/project_service.h"
#include "base/plugin_registrant.h"

namespace {

constexpr qint64 kGiB = qint64{1} << 30;

// The name is built once per process from the temp path and the pid. Each case that loads a
// project calls it in the parent first, while making its fixtures, so a forked child inherits that
// same name rather than building one from its own pid.
QString workFolder() {
    static const QString folder = [] {
        QString f = QDir::tempPath() + QStringLiteral("/morlaven_peak_memory_") + QString::number(::getpid());
        QDir().mkpath(f);
        return f;
    }();
    return folder;
}

// Appends the low `bytes` bytes of v, least significant first. For example, v = 0x0102 with bytes
// = 2 appends 0x02 and then 0x01.
void put(QByteArray& b, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// Builds the 44-byte header for mono 16-bit PCM: format 1, one channel, a byte rate of rate * 2
// and a block align of 2. The header describes dataBytes of samples that follow it.
QByteArray wavHeader(quint32 rate, quint32 dataBytes) {
    QByteArray b("RIFF");
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data. For the 1 GiB fixture that is kGiB - 44 + 36 = kGiB - 8.
    put(b, 36 + dataBytes, 4);
    b.append("WAVEfmt ");
    put(b, 16, 4);
    put(b, 1, 2);
    put(b, 1, 2);
    put(b, rate, 4);
    put(b, rate * 2, 4);
    put(b, 2, 2);
    put(b, 16, 2);
    b.append("data");
    put(b, dataBytes, 4);
    return b;
}

// A file of `head` followed by zeros up to `size` bytes, sparse.
QString sparseFile(const QString& name, const QByteArray& head, qint64 size) {
    const QString path = workFolder() + QLatin1Char('/') + name;
    QFile f(path);
    // The head is written and then the length is grown by resize, so the rest is never written
    // byte by byte. Any failure ends the whole run with status 1, because the case cannot run
    // without its fixture.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(head) != head.size() || !f.resize(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

// A deflated archive of these (entry name, file) pairs.
QString archive(const QString& name, const std::vector<std::pair<const char*, QString>>& entries) {
    const QString path = workFolder() + QLatin1Char('/') + name;
    int code = 0;
    // ZIP_TRUNCATE replaces any archive left under this name by an earlier case.
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    for (const auto& [entry, file] : entries) {
        zip_source_t* s = zip_source_file(za, QFile::encodeName(file).constData(), 0, -1);
        const zip_int64_t index = zip_file_add(za, entry, s, ZIP_FL_ENC_UTF_8);
        // Entries use deflate at level 9. Long runs of zeros shrink by roughly a thousand to one,
        // so a GiB of zeros becomes an entry of about a megabyte.
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    // The file sources are read when the archive is closed. Callers therefore remove a fixture
    // only after this function returns.
    if (zip_close(za) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

// Points the application-support and temporary folders at the work folder, and documents at its
// docs subfolder. The loaders create docs before they install this provider.
class Documents : public platform::AppDirectories {
public:
    QCoro::Task<QString> applicationSupport() override { co_return workFolder(); }
    QCoro::Task<QString> documents() override { co_return workFolder() + QStringLiteral("/docs"); }
    QCoro::Task<QString> temporary() override { co_return workFolder(); }
};

// Runs `body` in a child process with Qt set up and its output silenced; the child's peak
// resident memory in MiB, or -1 when it did not end normally.
double peakOfChild(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Descriptors 1 and 2 become /dev/null, so nothing the loaders print reaches the
        // benchmark's output.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        int argc = 1;
        char name[] = "peak_memory_child";
        char* argv[] = {name, nullptr};
        // The parent's main creates no QCoreApplication, so the child builds its own before
        // running the body.
        QCoreApplication app(argc, argv);
        body();
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    // Dividing kilobytes by 1024 gives MiB. For example, 204800 KB reads as 200 MiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// With Iterations(1) the loop forks exactly one child. A negative peak marks the case as failed,
// but the counter is still written.
void report(benchmark::State& state, const std::function<void()>& body) {
    double peak = 0.0;
    for (auto _ : state) {
        peak = peakOfChild(body);
    }
    if (peak < 0) {
        state.SkipWithError("the child failed");
    }
    state.counters["peak_MiB"] = peak;
}

// Each child installs its own directory provider before the service loads. The load result is
// dropped, because only the child's memory peak is reported.
void loadProject(const QString& path) {
    QDir().mkpath(workFolder() + QStringLiteral("/docs"));
    appPlugins().pathProvider = std::make_shared<Documents>();
    ProjectService service(Logger(QStringLiteral("ProjectService")));
    (void)QCoro::waitFor(service.loadProject(path));
}

// An empty body gives the floor that every other case's figure includes: process setup plus Qt's
// start-up.
void BM_Baseline(benchmark::State& state) {
    report(state, [] {});
}

// The header declares kGiB - 44 data bytes at 44100 Hz. That is 536,870,890 samples, about 12,174
// seconds of audio, even though the file occupies little disk.
void BM_TempoOf1GiBWav(benchmark::State& state) {
    const QString wav = sparseFile(QStringLiteral("big.wav"), wavHeader(44100, static_cast<quint32>(kGiB - 44)), kGiB);
    report(state, [wav] { (void)BpmDetector().analyzeAudioFile(wav); });
}

// /dev/zero has no header and never ends. An analysis error ends the child normally; any other
// exception ends it abnormally and reports -1.
void BM_TempoOfDevZero(benchmark::State& state) {
    report(state, [] {
        try {
            (void)BpmDetector().analyzeAudioFile(QStringLiteral("/dev/zero"));
        } catch (const BpmAnalysisError&) {
        }
    });
}

// A rate of 1 Hz makes the 5000 samples 5000 seconds long, while the engine runs at 44100 Hz. The
// file is exactly header plus data.
void BM_TrackLoadOf1HzWav(benchmark::State& state) {
    // 10 KB of samples at 1 Hz, as a track.
    const QString wav = sparseFile(QStringLiteral("one_hz.wav"), wavHeader(1, 10000), 44 + 10000);
    report(state, [wav] {
        engine::Engine eng(engine::Engine::makeNullBackend(44100));
        eng.init();
        try {
            (void)eng.loadFile(QFile::encodeName(wav).toStdString());
        } catch (const std::exception&) {
        }
        eng.deinit();
    });
}

void BM_ProjectJsonBomb(benchmark::State& state) {
    // A valid JSON object followed by zeros up to 1 GiB. Only the archive is needed afterwards, so
    // the raw file is removed once it is packed.
    const QString zeros = sparseFile(QStringLiteral("json_zeros"), QByteArray(R"({"bpm":120,"tracks":[]})"), kGiB);
    const QString mvx = archive(QStringLiteral("json_bomb.mvx"), {{"project.json", zeros}});
    QFile::remove(zeros);
    report(state, [mvx] { loadProject(mvx); });
}

void BM_TrackEntryBomb(benchmark::State& state) {
    const QString zeros = sparseFile(QStringLiteral("track_zeros"), QByteArray("RIFF"), kGiB);
    const QString json = sparseFile(QStringLiteral("track_json"),
                                    QByteArray(R"({"bpm":120,"tracks":[{"id":0,"name":"A","volume":1.0,"pan":0.0,)"
                                               R"("isMuted":false,"isSoloed":false,"audioFilePath":"take.wav"}]})"),
                                    0);
    // The project refers to take.wav, and that entry starts with RIFF followed by zeros up to 1
    // GiB.
    const QString mvx = archive(QStringLiteral("track_bomb.mvx"), {{"project.json", json}, {"take.wav", zeros}});
    QFile::remove(zeros);
    report(state, [mvx] { loadProject(mvx); });
}

void BM_DeepNesting(benchmark::State& state) {
    // The deepest project.json the size limit lets through: about 2 Mi brackets each way.
    const QByteArray start = "{\"bpm\":120,\"tracks\":";
    // Each level adds one '[' and one ']', and the 1 accounts for the closing '}'. For example, a
    // limit of 100 bytes gives (100 - 20 - 1) / 2 = 39 levels, so the text is 20 + 78 + 1 = 99
    // bytes.
    const auto depth = static_cast<qsizetype>((projectarchive::kMaxProjectJsonBytes - start.size() - 1) / 2);
    QByteArray text = start + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
    const QString json = workFolder() + QStringLiteral("/deep_json");
    QFile f(json);
    // A write failure skips only this case instead of ending the run.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
        state.SkipWithError("cannot write the fixture");
        return;
    }
    f.close();
    // Cleared before the fork, so the parent no longer holds the text when the child is created.
    text.clear();
    const QString mvx = archive(QStringLiteral("deep.mvx"), {{"project.json", json}});
    report(state, [mvx] {
        QDir().mkpath(workFolder() + QStringLiteral("/docs"));
        appPlugins().pathProvider = std::make_shared<Documents>();
        ProjectService service(Logger(QStringLiteral("ProjectService")));
        const auto map = QCoro::waitFor(service.loadProject(mvx));
        // If the load produced a map, the depth check runs on it as well. Its refusal is caught so
        // that the child still exits normally.
        if (map) {
            try {
                projectjson::requireDepth(*map);
            } catch (const std::exception&) {
            }
        }
    });
}

} // namespace

// One iteration per case, because each iteration costs a whole child run and the figure reported
// is that child's peak.
BENCHMARK(BM_Baseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TempoOf1GiBWav)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TempoOfDevZero)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackLoadOf1HzWav)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectJsonBomb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackEntryBomb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepNesting)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only the parent reaches this point, since children leave through _exit.
    QDir(workFolder()).removeRecursively();
    return 0;
}
