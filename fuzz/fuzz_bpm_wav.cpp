// A WAV file through the tempo detector: header, chunk walk, sample reading and analysis.

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "features/bpm/domain/bpm_detector.h"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = [] {
        setConsoleSink([](const QString&) {}); // the detector's lines are not wanted here
        return QDir::tempPath() + QStringLiteral("/morlaven_fuzz_bpm_") + QString::number(::getpid()) +
               QStringLiteral(".wav");
    }();
    // Registered once the name exists, so that it runs before the name is destroyed.
    static const bool cleanup = std::atexit([] { QFile::remove(path); }) == 0;
    (void)cleanup;
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            return 0;
        }
    }
    try {
        (void)BpmDetector().analyzeAudioFile(path);
    } catch (const BpmAnalysisError&) {
        // An error the dialog shows.
    }
    return 0;
}
