#include "features/bpm/domain/bpm_detector.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "log.h"
#include "number_text.h"

namespace {

// Envelope windows: 1024 samples, one every 256 samples.
constexpr std::int64_t kWindow = 1024;
constexpr std::int64_t kHop = 256;
// At most this many seconds of audio are looked at.
constexpr std::int64_t kMaxSeconds = 20;

QString num(std::int64_t value) { return QString::number(value); }
QString dec(double value) { return numberQText(value); }

// Halves away from zero.
std::int64_t roundAway(double value) { return static_cast<std::int64_t>(std::round(value)); }

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Dart's math.min/max: a NaN anywhere makes the result NaN.
double nanMin(double a, double b) { return std::isnan(a) || std::isnan(b) ? std::nan("") : std::min(a, b); }
double nanMax(double a, double b) { return std::isnan(a) || std::isnan(b) ? std::nan("") : std::max(a, b); }

struct Conversion {
    QString wavPath;
    QString folder;
};

// Converts at most 20 s of an MP3 to a mono 44.1 kHz WAV in a new folder of the system's
// temporary directory. Returns nothing (after its console line) when the conversion failed;
// the folder then stays.
std::optional<Conversion> convertMp3(const QString& path) {
    try {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/morlaven_bpm_XXXXXX"));
        dir.setAutoRemove(false);
        if (!dir.isValid()) {
            throw std::runtime_error(("Cannot create a temporary folder: " + dir.errorString()).toStdString());
        }
        Conversion c{dir.path() + QStringLiteral("/temp_analysis.wav"), dir.path()};
        consolePrint(QStringLiteral("BpmDetector: Converting MP3 to WAV: ") + path + QStringLiteral(" -> ") +
                     c.wavPath);

        // The search path only: never the working directory, never a shell.
        const QString program = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (program.isEmpty()) {
            throw std::runtime_error("Cannot start ffmpeg: not found on the search path");
        }
        QProcess process;
        process.setProgram(program);
        process.setArguments({QStringLiteral("-i"), path, QStringLiteral("-t"), QStringLiteral("20"),
                              QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                              QStringLiteral("44100"), QStringLiteral("-y"), c.wavPath});
        process.start(QIODevice::ReadWrite);
        if (!process.waitForStarted(-1)) {
            throw std::runtime_error(("Cannot start ffmpeg: " + process.errorString()).toStdString());
        }
        // ffmpeg reads commands from its input; it gets none.
        process.closeWriteChannel();
        process.waitForFinished(-1);
        const QString errorOutput = QString::fromUtf8(process.readAllStandardError());
        const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok) {
            consolePrint(QStringLiteral("BpmDetector: FFmpeg conversion failed: ") + errorOutput);
            return std::nullopt;
        }
        return c;
    } catch (const std::exception& e) {
        consolePrint(QStringLiteral("BpmDetector: Error running ffmpeg: ") + QString::fromStdString(e.what()));
        return std::nullopt;
    }
}

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw BpmAnalysisError(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()).toStdString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw BpmAnalysisError(
            QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString()).toStdString());
    }
    return bytes;
}

void removeConversion(const Conversion& c) {
    try {
        if (QFileInfo::exists(c.wavPath)) {
            QFile file(c.wavPath);
            if (!file.remove()) {
                throw std::runtime_error(
                    QStringLiteral("Cannot delete file '%1' (%2)").arg(c.wavPath, file.errorString()).toStdString());
            }
        }
        if (!QDir().rmdir(c.folder)) {
            throw std::runtime_error(QStringLiteral("Cannot delete folder '%1'").arg(c.folder).toStdString());
        }
    } catch (const std::exception& e) {
        consolePrint(QStringLiteral("BpmDetector: Cleanup failed: ") + QString::fromStdString(e.what()));
    }
}

QString latin1(const unsigned char* p, int count) {
    return QString::fromLatin1(reinterpret_cast<const char*>(p), count);
}

// The first channel of a WAV image as doubles, or nothing (after the line that says why) when
// the image is unusable.
struct WavSamples {
    std::vector<double> samples;
    std::int64_t sampleRate = 0;
};

std::optional<WavSamples> readWav(const QByteArray& image) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.constData());
    const std::int64_t length = image.size();
    if (length < 44) {
        consolePrint(QStringLiteral("BPM Analysis: File too short (") + num(length) + QStringLiteral(" bytes)."));
        return std::nullopt;
    }
    consolePrint(QStringLiteral("BPM Analysis: File Size: ") + num(length) + QStringLiteral(" bytes"));
    consolePrint(QStringLiteral("BPM Analysis: Signature: '") + latin1(bytes, 4) + QStringLiteral("', Format: '") +
                 latin1(bytes + 8, 4) + QStringLiteral("'"));
    QString hex;
    const std::int64_t shown = std::min<std::int64_t>(64, length);
    for (std::int64_t i = 0; i < shown; ++i) {
        if (i > 0) {
            hex += QLatin1Char(' ');
        }
        hex += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
    }
    consolePrint(QStringLiteral("BPM Analysis: Header Hex: ") + hex);

    std::int64_t audioFormat = 0;
    std::int64_t channels = 0;
    std::int64_t sampleRate = 0;
    std::int64_t bits = 0;
    std::int64_t dataPosition = 0;
    std::int64_t dataSize = 0;
    std::int64_t offset = 12;
    while (offset + 8 <= length) {
        const QString id = latin1(bytes + offset, 4);
        const std::int64_t size = u32(bytes + offset + 4);
        consolePrint(QStringLiteral("BPM Analysis: Found Chunk '") + id + QStringLiteral("' at ") + num(offset) +
                     QStringLiteral(", size: ") + num(size));
        if (id == QLatin1String("fmt ") && size >= 16) {
            if (offset + 24 > length) {
                throw BpmAnalysisError(QStringLiteral("RangeError: the 'fmt ' chunk at %1 needs bytes up to %2, "
                                                      "but the file has only %3 bytes")
                                           .arg(offset)
                                           .arg(offset + 24)
                                           .arg(length)
                                           .toStdString());
            }
            const unsigned char* fmt = bytes + offset + 8;
            audioFormat = u16(fmt);
            channels = u16(fmt + 2);
            sampleRate = u32(fmt + 4);
            bits = u16(fmt + 14);
            consolePrint(QStringLiteral("BPM Analysis: Parsed fmt: Format=") + num(audioFormat) +
                         QStringLiteral(", Chan=") + num(channels) + QStringLiteral(", Rate=") + num(sampleRate) +
                         QStringLiteral(", Bits=") + num(bits));
        } else if (id == QLatin1String("data")) {
            dataPosition = offset + 8;
            dataSize = size;
        }
        offset += 8 + size;
        if (size % 2 == 1) {
            offset += 1;
        }
    }

    if (audioFormat == 0 || channels == 0 || sampleRate == 0) {
        consolePrint(QStringLiteral("BPM Analysis: Failed to find valid 'fmt ' chunk. Formats: ") + num(audioFormat) +
                     QStringLiteral(", Chan: ") + num(channels));
        return std::nullopt;
    }
    if (dataPosition == 0 || dataSize == 0) {
        consolePrint(QStringLiteral("BPM Analysis: 'data' chunk not found."));
        return std::nullopt;
    }
    if (bits == 0) {
        bits = 16;
    }
    const std::int64_t bytesPerSample = bits / 8;
    const std::int64_t bytesPerFrame = bytesPerSample * channels;
    if (bytesPerFrame == 0) {
        consolePrint(QStringLiteral("BPM Analysis: bytesPerFrame is 0. Aborting."));
        return std::nullopt;
    }
    const std::int64_t available = std::max<std::int64_t>(0, length - dataPosition);
    const std::int64_t frames = std::min(dataSize, available) / bytesPerFrame;
    const std::int64_t toRead = std::min(frames, sampleRate * kMaxSeconds);
    consolePrint(QStringLiteral("BPM Analysis: Reading ") + num(toRead) + QStringLiteral(" samples at offset ") +
                 num(dataPosition) + QStringLiteral("..."));

    WavSamples out;
    out.sampleRate = sampleRate;
    out.samples.resize(static_cast<std::size_t>(toRead));
    const unsigned char* p = bytes + dataPosition;
    double* dst = out.samples.data();
    if (audioFormat == 3 && bits == 32) {
        for (std::int64_t i = 0; i < toRead; ++i, p += bytesPerFrame) {
            float value;
            const std::uint32_t raw = u32(p);
            std::memcpy(&value, &raw, sizeof value);
            dst[i] = static_cast<double>(value);
        }
    } else if (bits == 16) {
        for (std::int64_t i = 0; i < toRead; ++i, p += bytesPerFrame) {
            dst[i] = static_cast<std::int16_t>(u16(p)) / 32768.0;
        }
    } else if (bits == 8) {
        for (std::int64_t i = 0; i < toRead; ++i, p += bytesPerFrame) {
            dst[i] = (static_cast<int>(p[0]) - 128) / 128.0;
        }
    } else if (bits == 32 && audioFormat == 1) {
        for (std::int64_t i = 0; i < toRead; ++i, p += bytesPerFrame) {
            dst[i] = static_cast<std::int32_t>(u32(p)) / 2147483648.0;
        }
    }
    // Any other layout (24-bit, 64-bit, 32-bit of another format) stays all zeros.
    return out;
}

} // namespace

QString fixedText(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value) || std::fabs(value) >= 1e21) {
        return numberQText(value);
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.5f", value);
    return QString::fromLatin1(buffer);
}

BpmDetector::LagRange BpmDetector::lagRange(std::int64_t sampleRate) {
    const double framesPerSecond = static_cast<double>(sampleRate) / 256.0;
    return {roundAway(framesPerSecond * 60.0 / 250.0), roundAway(framesPerSecond * 60.0 / 40.0)};
}

double BpmDetector::analyzeAudioFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        return fallbackBpm;
    }
    QString readPath = path;
    std::optional<Conversion> conversion;
    if (path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive)) {
        conversion = convertMp3(path);
        if (!conversion) {
            return fallbackBpm;
        }
        readPath = conversion->wavPath;
    }

    const QByteArray image = readWholeFile(readPath);
    if (conversion) {
        removeConversion(*conversion);
    }

    const std::optional<WavSamples> wav = readWav(image);
    if (!wav) {
        return fallbackBpm;
    }
    return _analyzeBpm(wav->samples, wav->sampleRate);
}

double BpmDetector::_analyzeBpm(const std::vector<double>& samples, std::int64_t sampleRate) {
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    consolePrint(QStringLiteral("BPM Analysis (Energy Autocorr): Start. Samples: ") + num(sampleCount) +
                 QStringLiteral(", Rate: ") + num(sampleRate));
    if (samples.empty()) {
        return fallbackBpm;
    }

    // Root-mean-square energy, each window summed in its own order.
    std::vector<double> envelope;
    double sum = 0.0;
    for (std::int64_t i = 0; i < sampleCount - kWindow; i += kHop) {
        double squares = 0.0;
        const double* s = samples.data() + i;
        for (std::int64_t j = 0; j < kWindow; ++j) {
            squares += s[j] * s[j];
        }
        const double rms = std::sqrt(squares / 1024.0);
        envelope.push_back(rms);
        sum += rms;
    }
    if (envelope.empty()) {
        return fallbackBpm;
    }
    const auto frameCount = static_cast<std::int64_t>(envelope.size());
    double minValue = envelope[0];
    double maxValue = envelope[0];
    for (const double v : envelope) {
        minValue = nanMin(minValue, v);
        maxValue = nanMax(maxValue, v);
    }
    const double mean = sum / static_cast<double>(frameCount);
    consolePrint(QStringLiteral("BPM Analysis: Envelope generated, frames: ") + num(frameCount));
    consolePrint(QStringLiteral("BPM Analysis: Envelope Stat: Min=") + dec(minValue) + QStringLiteral(", Max=") +
                 dec(maxValue) + QStringLiteral(", Avg=") + dec(mean));
    if (maxValue == 0.0) {
        consolePrint(QStringLiteral("BPM Analysis: Audio is silent. Returning 120."));
        return fallbackBpm;
    }
    for (double& v : envelope) {
        v -= mean;
    }

    const double framesPerSecond = static_cast<double>(sampleRate) / 256.0;
    const LagRange range = lagRange(sampleRate);
    double squares = 0.0;
    for (const double v : envelope) {
        squares += v * v;
    }
    const double variance = squares / static_cast<double>(frameCount);
    consolePrint(QStringLiteral("BPM Analysis: Envelope Variance: ") + dec(variance) +
                 QStringLiteral(". Search Range: ") + num(range.shortest) + QStringLiteral(" to ") +
                 num(range.longest) + QStringLiteral(" frames (40-250 BPM)"));
    if (variance < 1e-7) {
        consolePrint(QStringLiteral("BPM Analysis: Variance too low (Silence)."));
        return fallbackBpm;
    }

    // Correlations of the lags that have pairs; every longer lag of the range is 0.0, kept
    // implicit so that an absurd sample rate cannot make the table huge.
    const std::int64_t pairedEnd = std::min(range.longest + 1, frameCount); // one past the last paired lag
    const std::int64_t firstStored = std::max<std::int64_t>(range.shortest, 0);
    std::vector<double> stored;
    if (pairedEnd > firstStored) {
        stored.resize(static_cast<std::size_t>(pairedEnd - firstStored));
    }
    const double* e = envelope.data();
    for (std::int64_t lag = firstStored; lag < pairedEnd; ++lag) {
        const std::int64_t pairs = frameCount - lag;
        double products = 0.0;
        for (std::int64_t k = 0; k < pairs; ++k) {
            products += e[k] * e[k + lag];
        }
        stored[static_cast<std::size_t>(lag - firstStored)] = products / static_cast<double>(pairs) / variance;
    }
    auto correlation = [&](std::int64_t lag) -> std::optional<double> {
        if (lag < range.shortest || lag > range.longest) {
            return std::nullopt;
        }
        if (lag >= firstStored && lag < pairedEnd) {
            return stored[static_cast<std::size_t>(lag - firstStored)];
        }
        return 0.0;
    };

    double bestCorrelation = -1.0;
    std::int64_t bestLag = 0;
    for (std::int64_t lag = range.shortest; lag <= range.longest; ++lag) {
        const double c = *correlation(lag);
        if (c > bestCorrelation) {
            bestCorrelation = c;
            bestLag = lag;
        }
        if (lag >= pairedEnd && lag >= 0) {
            // The rest are all 0.0: none can beat this one.
            break;
        }
    }
    consolePrint(QStringLiteral("BPM Analysis: Best Raw Lag: ") + num(bestLag) + QStringLiteral(", Corr: ") +
                 fixedText(bestCorrelation) + QStringLiteral(". Checking harmonics..."));

    std::int64_t finalLag = bestLag;
    const double threshold = 0.45 * bestCorrelation;
    for (const int factor : {2, 3, 4}) {
        const std::int64_t centre = roundAway(static_cast<double>(bestLag) / factor);
        double harmonicCorrelation = -1.0;
        std::int64_t harmonicLag = 0;
        bool found = false;
        for (std::int64_t lag = centre - 5; lag <= centre + 5; ++lag) {
            const std::optional<double> c = correlation(lag);
            if (c && *c > harmonicCorrelation) {
                harmonicCorrelation = *c;
                harmonicLag = lag;
                found = true;
            }
        }
        if (found && harmonicCorrelation > threshold) {
            consolePrint(QStringLiteral("BPM Analysis: Found strong harmonic at 1/") + num(factor) +
                         QStringLiteral(" lag (") + num(harmonicLag) + QStringLiteral(" frames, Corr: ") +
                         fixedText(harmonicCorrelation) + QStringLiteral(")."));
            finalLag = harmonicLag;
        }
    }

    const double bpm = finalLag == 0 ? fallbackBpm : 60.0 / (static_cast<double>(finalLag) / framesPerSecond);
    consolePrint(QStringLiteral("BPM Analysis: FINAL Lag: ") + num(finalLag) + QStringLiteral(" frames, Calc BPM: ") +
                 dec(bpm));
    if (bestCorrelation < 0.15) {
        consolePrint(QStringLiteral("BPM Analysis: Correlation too low (") + dec(bestCorrelation) +
                     QStringLiteral("). Defaulting to 120."));
        return fallbackBpm;
    }
    return bpm;
}
