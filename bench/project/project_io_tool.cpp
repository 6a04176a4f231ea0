// Saving and loading a project of eight three-minute stereo takes, for hyperfine to time side
// by side with zip -6 and unzip on the same files (see run_bench.sh).
//
//   project_io_tool make <folder>          writes take1.wav .. take8.wav
//   project_io_tool save <folder> <file>   saves a project of those takes
//   project_io_tool load <file> <folder>   loads it, unpacking below <folder>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <qcoro/qcorotask.h>

#include "features/project/project_service.h"
#include "base/plugin_registrant.h"

namespace {

// All three folders return the one path given on the command line, so load unpacks below that
// folder.
class Documents : public platform::AppDirectories {
public:
    explicit Documents(QString path) : _path(std::move(path)) {}
    QCoro::Task<QString> applicationSupport() override { co_return QString(_path); }
    QCoro::Task<QString> documents() override { co_return QString(_path); }
    QCoro::Task<QString> temporary() override { co_return QString(_path); }

private:
    QString _path;
};

// Each take is 44100 × 180 = 7,938,000 frames of 4 bytes, which is 31,752,000 data bytes.
constexpr int kTakes = 8;
constexpr int kRate = 44100;
constexpr int kSeconds = 180;

void put(QByteArray& b, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// A take that compresses like a recording: a few partials and some noise.
bool makeTake(const QString& path, int take) {
    const quint32 frames = kRate * kSeconds;
    QByteArray b("RIFF");
    put(b, 36 + frames * 4, 4);
    b.append("WAVEfmt ");
    put(b, 16, 4);
    put(b, 1, 2);
    // Two channels of 16-bit samples give a byte rate of rate * 4 and a block align of 4.
    put(b, 2, 2);
    put(b, kRate, 4);
    put(b, kRate * 4, 4);
    put(b, 4, 2);
    put(b, 16, 2);
    b.append("data");
    put(b, frames * 4, 4);
    b.reserve(b.size() + static_cast<qsizetype>(frames) * 4);
    // Seeding with the take number makes every run of make write identical files.
    QRandomGenerator random(static_cast<quint32>(take));
    // Take 1 sounds at 220 Hz and take 8 at 990 Hz. The peak is at most 6000 + 2000 + 300 = 8300,
    // well inside the qint16 range.
    const double f = 110.0 * (take + 1);
    for (quint32 i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = 6000.0 * std::sin(2 * std::numbers::pi * f * t) + 2000.0 * std::sin(2 * std::numbers::pi * f * 2.01 * t) +
                         (random.generateDouble() - 0.5) * 600.0;
        const auto l = static_cast<qint16>(std::lround(v));
        // The right channel is 0.8 of the left, so the two channels differ.
        const auto r = static_cast<qint16>(std::lround(v * 0.8));
        put(b, static_cast<quint16>(l), 2);
        put(b, static_cast<quint16>(r), 2);
    }
    QFile file(path);
    // Returns false on a failed open or a short write, and make then exits with 1.
    return file.open(QIODevice::WriteOnly) && file.write(b) == b.size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: project_io_tool make <folder> | save <folder> <file> | load <file> <folder>\n");
        return 2;
    }
    const QString command = args[1];
    if (command == QLatin1String("make")) {
        QDir().mkpath(args[2]);
        for (int i = 1; i <= kTakes; ++i) {
            if (!makeTake(args[2] + QStringLiteral("/take%1.wav").arg(i), i)) {
                return 1;
            }
        }
        return 0;
    }
    // The service is created only after the make branch, so make runs without it.
    ProjectService service(Logger(QStringLiteral("ProjectService")));
    if (command == QLatin1String("save") && args.size() == 4) {
        MixerState state;
        for (int i = 1; i <= kTakes; ++i) {
            Track t;
            t.id = i - 1;
            t.name = QStringLiteral("Take %1").arg(i);
            t.audioFilePath = args[2] + QStringLiteral("/take%1.wav").arg(i);
            state.tracks.push_back(t);
        }
        // Exits with 0 only when the save result carries a path.
        return QCoro::waitFor(service.saveProject(state, args[3])).path ? 0 : 1;
    }
    if (command == QLatin1String("load") && args.size() == 4) {
        QDir().mkpath(args[3]);
        // The provider must be set before loading so the takes unpack below args[3].
        appPlugins().pathProvider = std::make_shared<Documents>(args[3]);
        return QCoro::waitFor(service.loadProject(args[2])) ? 0 : 1;
    }
    // A known command with the wrong number of arguments ends here with 2, the same status as the
    // usage error.
    return 2;
}
