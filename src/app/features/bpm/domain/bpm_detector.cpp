/*
 * Estimates the tempo of an audio file in beats per minute. An MP3 is first converted by ffmpeg
 * into a mono 44.1 kHz WAV in a temporary folder. The WAV is opened as a regular file and its
 * chunks are walked to find the format and the sample data. At most 20 s of samples are then
 * streamed in blocks into EnvelopeBuilder, which turns them into a running RMS envelope.
 * analyzeEnvelope removes the mean, autocorrelates over the lags for 40 to 250 BPM, takes the
 * strongest lag, lets strong peaks near 1/2, 1/3 or 1/4 of it replace it, and converts to BPM;
 * unusable, silent or weakly periodic input gives fallbackBpm.
 */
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

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/number_text.h"

namespace {

// At most this many seconds of audio are looked at.
constexpr std::int64_t kMaxSeconds = 20;
// The highest rate that audio files use (four times 192 kHz).
constexpr std::int64_t kMaxSampleRate = 768000;

QString num(std::int64_t value) { return QString::number(value); }
QString dec(double value) { return numberQText(value); }

// Halves away from zero.
std::int64_t roundAway(double value) { return static_cast<std::int64_t>(std::round(value)); }

// Little-endian readers, as RIFF stores its fields: u32 of the bytes 0x44 0xAC 0x00 0x00 gives
// 0xAC44 = 44100.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Dart's math.min/max: a NaN anywhere makes the result NaN.
double nanMin(double a, double b) { return std::isnan(a) || std::isnan(b) ? std::nan("") : std::min(a, b); }
double nanMax(double a, double b) { return std::isnan(a) || std::isnan(b) ? std::nan("") : std::max(a, b); }

// A converted WAV and the temporary folder that holds it, both removed by removeConversion.
struct Conversion {
    QString wavPath;
    QString folder;
};

// Converts at most 20 s of an MP3 to a mono 44.1 kHz WAV in a new folder of the system's
// temporary directory. Returns nothing (after its console line) when the conversion failed;
// the folder then stays.
std::optional<Conversion> convertMp3(const QString& path) {
    try {
        // The XXXXXX becomes a unique suffix; auto-removal is off so the folder outlives this
        // function and is removed only by removeConversion.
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
        // Input path, only the first 20 seconds, one channel, 44100 Hz, and -y to overwrite the
        // target without asking.
        process.setArguments({QStringLiteral("-i"), path, QStringLiteral("-t"), QStringLiteral("20"),
                              QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                              QStringLiteral("44100"), QStringLiteral("-y"), c.wavPath});
        process.start(QIODevice::ReadWrite);
        if (!process.waitForStarted(-1)) {
            throw std::runtime_error(("Cannot start ffmpeg: " + process.errorString()).toStdString());
        }
        // ffmpeg reads commands from its input; it gets none.
        process.closeWriteChannel();
        // No timeout: this blocks until ffmpeg exits; its error output is read afterwards for the
        // failure line.
        process.waitForFinished(-1);
        const QString errorOutput = QString::fromUtf8(process.readAllStandardError());
        // A crash or any non-zero exit counts as failure, and a partly written WAV is then not
        // read.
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

// An audio file opened for reading by position. Only regular files: a FIFO or a device would
// block the worker or never end.
class AudioFile {
public:
    // Each failure after a successful open closes the descriptor before throwing, because the
    // destructor does not run for an object whose constructor threw.
    explicit AudioFile(const QString& path) : _path(path) {
        const QByteArray native = QFile::encodeName(path);
        // Non-blocking, so that opening a FIFO cannot hang before the type is known.
        _fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (_fd < 0) {
            fail(QStringLiteral("Cannot open file"), std::strerror(errno));
        }
        struct stat info {};
        if (::fstat(_fd, &info) != 0) {
            const int error = errno;
            ::close(_fd);
            fail(QStringLiteral("Cannot open file"), std::strerror(error));
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(_fd);
            fail(QStringLiteral("Cannot read file"), "not a regular file");
        }
        // The size is taken once here; a later shrink shows up as an early end in read.
        _size = static_cast<std::int64_t>(info.st_size);
    }
    ~AudioFile() { ::close(_fd); }
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    std::int64_t size() const { return _size; }

    // Exactly `count` bytes from `offset`; a file that ends early (it shrank) is an error.
    void read(std::int64_t offset, unsigned char* into, std::int64_t count) const {
        // pread may return fewer bytes than asked, so offset and buffer advance by what came back;
        // EINTR retries, an error or zero bytes throws.
        while (count > 0) {
            const ssize_t n = ::pread(_fd, into, static_cast<std::size_t>(count), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                fail(QStringLiteral("Cannot read file"), std::strerror(errno));
            }
            if (n == 0) {
                fail(QStringLiteral("Cannot read file"), "the file ended early");
            }
            offset += n;
            into += n;
            count -= n;
        }
    }

private:
    // Every failure becomes a BpmAnalysisError naming the path and the system's reason.
    [[noreturn]] void fail(const QString& what, const char* why) const {
        throw BpmAnalysisError(
            QStringLiteral("%1, path = '%2' (%3)").arg(what, _path, QString::fromLocal8Bit(why)).toStdString());
    }

    QString _path;
    int _fd = -1;
    std::int64_t _size = 0;
};

// Reads through a window of the file, so that a walk over many small chunks costs few reads.
class WindowReader {
public:
    explicit WindowReader(const AudioFile& file) : _file(file) {}

    // `count` bytes at `offset`, which the caller knows lie inside the file.
    const unsigned char* at(std::int64_t offset, std::int64_t count) {
        // A request not wholly inside the cached window refills it from `offset` with at least 64
        // KiB, or `count` if larger, but never past the end of the file. For a 100000-byte file,
        // at(90000, 8) reads the last 10000 bytes. Since the caller keeps offset + count inside
        // the file, the window covers the request.
        if (offset < _start || offset + count > _start + static_cast<std::int64_t>(_bytes.size())) {
            const std::int64_t length = std::min(std::max(count, kWindowBytes), _file.size() - offset);
            _bytes.resize(static_cast<std::size_t>(length));
            _file.read(offset, _bytes.data(), length);
            _start = offset;
        }
        return _bytes.data() + (offset - _start);
    }

private:
    static constexpr std::int64_t kWindowBytes = 64 * 1024;
    const AudioFile& _file;
    std::vector<unsigned char> _bytes;
    std::int64_t _start = 0;
};

// Deletes the WAV, then the folder; rmdir removes only an empty folder. Failures are printed, not
// thrown, so analysis goes on with the already opened file.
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

// One character per byte, so chunk ids read as exactly their four bytes.
QString latin1(const unsigned char* p, int count) {
    return QString::fromLatin1(reinterpret_cast<const char*>(p), count);
}

// The size, signature and first bytes of the file.
void printHeader(WindowReader& reader, std::int64_t length) {
    // readWavLayout guarantees at least 44 bytes, so the signature at 0 and the format at 8 exist.
    const std::int64_t shown = std::min<std::int64_t>(64, length);
    const unsigned char* head = reader.at(0, shown);
    consolePrint(QStringLiteral("BPM Analysis: File Size: ") + num(length) + QStringLiteral(" bytes"));
    consolePrint(QStringLiteral("BPM Analysis: Signature: '") + latin1(head, 4) + QStringLiteral("', Format: '") +
                 latin1(head + 8, 4) + QStringLiteral("'"));
    QString hex;
    for (std::int64_t i = 0; i < shown; ++i) {
        if (i > 0) {
            hex += QLatin1Char(' ');
        }
        hex += QStringLiteral("%1").arg(head[i], 2, 16, QLatin1Char('0'));
    }
    consolePrint(QStringLiteral("BPM Analysis: Header Hex: ") + hex);
}

// Walks the chunks after the RIFF header, printing each; reads only the chunk headers and the
// "fmt " fields. Throws when a "fmt " chunk runs past the end of the file.
bpm::WavChunks walkChunks(WindowReader& reader, std::int64_t length) {
    bpm::WavChunks found;
    // Chunks start after the 12-byte RIFF header; each has an 8-byte id and size header, and the
    // loop ends when fewer than 8 bytes remain.
    std::int64_t offset = 12;
    while (offset + 8 <= length) {
        const unsigned char* header = reader.at(offset, 8);
        const QString id = latin1(header, 4);
        // The size may claim more than the file holds; only the fmt chunk is bounds-checked here,
        // and checkWav clips the data chunk to the file.
        const std::int64_t size = u32(header + 4);
        consolePrint(QStringLiteral("BPM Analysis: Found Chunk '") + id + QStringLiteral("' at ") + num(offset) +
                     QStringLiteral(", size: ") + num(size));
        // A fmt chunk shorter than 16 bytes is printed but not parsed. When several fmt or data
        // chunks appear, the last one wins.
        if (id == QLatin1String("fmt ") && size >= 16) {
            if (offset + 24 > length) {
                throw BpmAnalysisError(QStringLiteral("RangeError: the 'fmt ' chunk at %1 needs bytes up to %2, "
                                                      "but the file has only %3 bytes")
                                           .arg(offset)
                                           .arg(offset + 24)
                                           .arg(length)
                                           .toStdString());
            }
            // Inside fmt: format tag at 0, channels at 2, sample rate at 4, bits per sample at 14;
            // the fields between are not used.
            const unsigned char* fmt = reader.at(offset + 8, 16);
            found.audioFormat = u16(fmt);
            found.channels = u16(fmt + 2);
            found.sampleRate = u32(fmt + 4);
            found.bits = u16(fmt + 14);
            consolePrint(QStringLiteral("BPM Analysis: Parsed fmt: Format=") + num(found.audioFormat) +
                         QStringLiteral(", Chan=") + num(found.channels) + QStringLiteral(", Rate=") +
                         num(found.sampleRate) + QStringLiteral(", Bits=") + num(found.bits));
        } else if (id == QLatin1String("data")) {
            // The data chunk is only located; the walk never reads its samples.
            found.dataPosition = offset + 8;
            found.dataSize = size;
        }
        // RIFF pads odd-sized chunks with one byte. In a canonical 44-byte file the fmt chunk at
        // 12 with size 16 leads to the data chunk at 36, whose samples start at 44.
        offset += 8 + size;
        if (size % 2 == 1) {
            offset += 1;
        }
    }
    return found;
}

// The header and chunk walk of a WAV file, or nothing (after the line that says why) when the
// file is unusable.
std::optional<bpm::WavLayout> readWavLayout(const AudioFile& file) {
    const std::int64_t length = file.size();
    // Shorter than a canonical 44-byte header: rejected before anything else is read.
    if (length < 44) {
        consolePrint(QStringLiteral("BPM Analysis: File too short (") + num(length) + QStringLiteral(" bytes)."));
        return std::nullopt;
    }
    WindowReader reader(file);
    printHeader(reader, length);
    // checkWav decides usability and writes the line printed next, whether or not a layout comes
    // back.
    const bpm::WavCheck check = bpm::checkWav(walkChunks(reader, length), length);
    consolePrint(check.line);
    return check.layout;
}

// bpm::sampleAt, inlined into the per-sample loop.
[[gnu::always_inline]] inline double sampleOf(const bpm::WavLayout& layout, const unsigned char* frame) {
    // Only the first sample of the frame is read, so with several channels only the first is
    // analysed. Examples: 16-bit bytes 00 80 give -32768/32768 = -1.0; 8-bit 255 gives 127/128 =
    // 0.9921875; float bits are copied, not converted.
    if (layout.audioFormat == 3 && layout.bits == 32) {
        float value;
        const std::uint32_t raw = u32(frame);
        std::memcpy(&value, &raw, sizeof value);
        return static_cast<double>(value);
    }
    // 16-bit is read as signed PCM whatever the format tag says.
    if (layout.bits == 16) {
        return static_cast<std::int16_t>(u16(frame)) / 32768.0;
    }
    if (layout.bits == 8) {
        return (static_cast<int>(frame[0]) - 128) / 128.0;
    }
    if (layout.bits == 32 && layout.audioFormat == 1) {
        return static_cast<std::int32_t>(u32(frame)) / 2147483648.0;
    }
    // Any other layout (24-bit, 64-bit, 32-bit of another format) reads as zero.
    return 0.0;
}

// Feeds the frames of the layout to the envelope, a block of frames at a time.
void streamSamples(const AudioFile& file, const bpm::WavLayout& w, bpm::EnvelopeBuilder& builder) {
    constexpr std::int64_t kBlockBytes = 256 * 1024;
    // Other layouts give only zeros: nothing to read.
    const bool readsNothing = !(w.bits == 16 || w.bits == 8 || (w.bits == 32 && (w.audioFormat == 1 || w.audioFormat == 3)));
    // Example: stereo 16-bit has 4 bytes per frame, so a block holds 65536 frames; the max with 1
    // keeps very large frames moving one at a time.
    const std::int64_t framesPerBlock = std::max<std::int64_t>(1, kBlockBytes / w.bytesPerFrame);
    std::vector<unsigned char> bytes;
    std::vector<double> samples;
    for (std::int64_t first = 0; first < w.frames; first += framesPerBlock) {
        const std::int64_t count = std::min(framesPerBlock, w.frames - first);
        // Zeroed each block, so a skipped layout still feeds silence of the right length.
        samples.assign(static_cast<std::size_t>(count), 0.0);
        if (!readsNothing) {
            // A readable frame is at most 65535 channels of 4 bytes: a block stays near 256 KiB.
            bytes.resize(static_cast<std::size_t>(count * w.bytesPerFrame));
            file.read(w.dataPosition + first * w.bytesPerFrame, bytes.data(), count * w.bytesPerFrame);
            for (std::int64_t i = 0; i < count; ++i) {
                samples[static_cast<std::size_t>(i)] = sampleOf(w, bytes.data() + i * w.bytesPerFrame);
            }
        }
        // Blocks keep memory bounded; the builder keeps only the samples its next windows still
        // need.
        builder.add(samples.data(), samples.size());
    }
}

} // namespace

// Five decimals for correlation lines, e.g. 0.123456 prints as 0.12346; NaN, infinities and
// magnitudes of 1e21 or more go through numberQText.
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

// Envelope frames come at sampleRate/256 per second; a beat lasts 60/250 s at 250 BPM and 60/40 s
// at 40 BPM. At 44100 Hz, 172.265625 frames per second give lags 41 (from 41.34) to 258 (from
// 258.40).
BpmDetector::LagRange BpmDetector::lagRange(std::int64_t sampleRate) {
    const double framesPerSecond = static_cast<double>(sampleRate) / 256.0;
    return {roundAway(framesPerSecond * 60.0 / 250.0), roundAway(framesPerSecond * 60.0 / 40.0)};
}

double BpmDetector::analyzeAudioFile(const QString& path) {
    const QFileInfo info(path);
    // A missing path or a folder gives the fallback without an error; other non-regular files
    // throw below.
    if (!info.exists() || info.isDir()) {
        return fallbackBpm;
    }
    // Checked before ffmpeg too: it would wait on a FIFO for ever.
    if (!info.isFile()) {
        throw BpmAnalysisError(
            QStringLiteral("Cannot read file, path = '%1' (not a regular file)").arg(path).toStdString());
    }
    QString readPath = path;
    std::optional<Conversion> conversion;
    // Chosen by extension alone, in any letter case; everything else is read as WAV.
    if (path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive)) {
        conversion = convertMp3(path);
        if (!conversion) {
            return fallbackBpm;
        }
        readPath = conversion->wavPath;
    }

    // Opened before the clean-up: the open file stays readable once its name is gone.
    const AudioFile file(readPath);
    if (conversion) {
        removeConversion(*conversion);
    }

    const std::optional<bpm::WavLayout> wav = readWavLayout(file);
    if (!wav) {
        return fallbackBpm;
    }
    printStart(wav->frames, wav->sampleRate);
    // Zero frames when the data chunk holds less than one whole frame: nothing to analyse.
    if (wav->frames == 0) {
        return fallbackBpm;
    }
    bpm::EnvelopeBuilder builder(wav->frames);
    streamSamples(file, *wav, builder);
    return analyzeEnvelope(builder.envelope(), builder.sum, wav->sampleRate);
}

void BpmDetector::printStart(std::int64_t sampleCount, std::int64_t sampleRate) {
    consolePrint(QStringLiteral("BPM Analysis (Energy Autocorr): Start. Samples: ") + num(sampleCount) +
                 QStringLiteral(", Rate: ") + num(sampleRate));
}

// Runs the same envelope path on samples already in memory, fed in 64 Ki chunks, so it matches
// streaming; unlike file input there is no 20 s cap.
double BpmDetector::_analyzeBpm(const std::vector<double>& samples, std::int64_t sampleRate) {
    printStart(static_cast<std::int64_t>(samples.size()), sampleRate);
    if (samples.empty()) {
        return fallbackBpm;
    }
    bpm::EnvelopeBuilder builder(static_cast<std::int64_t>(samples.size()));
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t i = 0; i < samples.size(); i += kChunk) {
        builder.add(samples.data() + i, std::min(kChunk, samples.size() - i));
    }
    return analyzeEnvelope(builder.envelope(), builder.sum, sampleRate);
}

// `envelope` is changed in place: its mean is subtracted before the correlation.
double BpmDetector::analyzeEnvelope(std::vector<double>& envelope, double sum, std::int64_t sampleRate) {
    if (envelope.empty()) {
        return fallbackBpm;
    }
    const auto frameCount = static_cast<std::int64_t>(envelope.size());
    const bpm::EnvelopeStats stats = bpm::envelopeStats(envelope, sum);
    consolePrint(QStringLiteral("BPM Analysis: Envelope generated, frames: ") + num(frameCount));
    consolePrint(QStringLiteral("BPM Analysis: Envelope Stat: Min=") + dec(stats.min) + QStringLiteral(", Max=") +
                 dec(stats.max) + QStringLiteral(", Avg=") + dec(stats.mean));
    // Envelope values are RMS levels and never negative, so a zero maximum means every window was
    // silent.
    if (stats.max == 0.0) {
        consolePrint(QStringLiteral("BPM Analysis: Audio is silent. Returning 120."));
        return fallbackBpm;
    }

    const double variance = bpm::removeMean(envelope, stats.mean);
    const LagRange range = lagRange(sampleRate);
    consolePrint(QStringLiteral("BPM Analysis: Envelope Variance: ") + dec(variance) +
                 QStringLiteral(". Search Range: ") + num(range.shortest) + QStringLiteral(" to ") +
                 num(range.longest) + QStringLiteral(" frames (40-250 BPM)"));
    // A variance under 1e-7 means a nearly constant level with no beat to find.
    if (variance < 1e-7) {
        consolePrint(QStringLiteral("BPM Analysis: Variance too low (Silence)."));
        return fallbackBpm;
    }

    const bpm::Autocorrelation correlation(envelope, variance, range);
    const bpm::Peak best = bpm::strongestLag(correlation);
    consolePrint(QStringLiteral("BPM Analysis: Best Raw Lag: ") + num(best.lag) + QStringLiteral(", Corr: ") +
                 fixedText(best.correlation) + QStringLiteral(". Checking harmonics..."));

    // Factors 2, 3 and 4 are tried in that order and each one found replaces the lag, so a strong
    // quarter lag wins over a half lag.
    std::int64_t finalLag = best.lag;
    for (const bpm::Harmonic& h : bpm::strongHarmonics(correlation, best)) {
        consolePrint(QStringLiteral("BPM Analysis: Found strong harmonic at 1/") + num(h.factor) +
                     QStringLiteral(" lag (") + num(h.lag) + QStringLiteral(" frames, Corr: ") +
                     fixedText(h.correlation) + QStringLiteral(")."));
        finalLag = h.lag;
    }

    // Example: a final lag of 86 at 44100 Hz is 86/172.265625 s per beat, about 120.19 BPM.
    const double tempo = bpm::bpmOfLag(finalLag, sampleRate);
    consolePrint(QStringLiteral("BPM Analysis: FINAL Lag: ") + num(finalLag) + QStringLiteral(" frames, Calc BPM: ") +
                 dec(tempo));
    // The threshold applies to the strongest raw lag, not to a harmonic that replaced it; the
    // tempo is computed and printed first either way.
    if (best.correlation < 0.15) {
        consolePrint(QStringLiteral("BPM Analysis: Correlation too low (") + dec(best.correlation) +
                     QStringLiteral("). Defaulting to 120."));
        return fallbackBpm;
    }
    return tempo;
}

namespace bpm {

// One value per window start i·kHop strictly below sampleCount − kWindow, that is
// ceil((sampleCount − kWindow)/kHop) windows; sampleCount not above kWindow gives none.
EnvelopeBuilder::EnvelopeBuilder(std::int64_t sampleCount)
    : _windows(sampleCount > kWindow ? (sampleCount - kWindow + kHop - 1) / kHop : 0) {
    _envelope.reserve(static_cast<std::size_t>(_windows));
}

void EnvelopeBuilder::add(const double* samples, std::size_t count) {
    // _pending's first element is sample number _base of the whole stream, so window i starts at
    // i·kHop − _base inside it.
    _pending.insert(_pending.end(), samples, samples + count);
    while (static_cast<std::int64_t>(_envelope.size()) < _windows) {
        const std::int64_t start = static_cast<std::int64_t>(_envelope.size()) * kHop - _base;
        // Stops when the next window is not fully buffered; a later add completes it.
        if (start + kWindow > static_cast<std::int64_t>(_pending.size())) {
            break;
        }
        double squares = 0.0;
        const double* s = _pending.data() + start;
        for (std::int64_t j = 0; j < kWindow; ++j) {
            squares += s[j] * s[j];
        }
        // The sum of squares is divided by 1024 and square-rooted; `sum` keeps the running total
        // for the mean.
        const double rms = std::sqrt(squares / 1024.0);
        _envelope.push_back(rms);
        sum += rms;
    }
    // Samples before the next window are not needed again.
    const std::int64_t next = static_cast<std::int64_t>(_envelope.size()) * kHop - _base;
    // Capped at what is buffered, because the next window can start beyond the samples seen so
    // far.
    const std::int64_t drop = std::min<std::int64_t>(next, static_cast<std::int64_t>(_pending.size()));
    if (drop > 0) {
        _pending.erase(_pending.begin(), _pending.begin() + drop);
        _base += drop;
    }
}

EnvelopeStats envelopeStats(const std::vector<double>& envelope, double sum) {
    // The envelope must not be empty: its first value seeds both extremes. Any NaN makes min and
    // max NaN; the mean comes from the running sum, not a second pass.
    EnvelopeStats stats{envelope[0], envelope[0], 0.0};
    for (const double v : envelope) {
        stats.min = nanMin(stats.min, v);
        stats.max = nanMax(stats.max, v);
    }
    stats.mean = sum / static_cast<double>(envelope.size());
    return stats;
}

// Subtracts the mean in place and returns the mean squared deviation, the population variance the
// correlation divides by.
double removeMean(std::vector<double>& envelope, double mean) {
    for (double& v : envelope) {
        v -= mean;
    }
    double squares = 0.0;
    for (const double v : envelope) {
        squares += v * v;
    }
    return squares / static_cast<double>(envelope.size());
}

// Only lags with at least one pair of frames, max(shortest, 0) up to min(longest, frameCount − 1),
// are computed; longer lags in the range read as 0.0.
Autocorrelation::Autocorrelation(const std::vector<double>& envelope, double variance, BpmDetector::LagRange range)
    : _range(range),
      _pairedEnd(std::min(range.longest + 1, static_cast<std::int64_t>(envelope.size()))),
      _firstStored(std::max<std::int64_t>(range.shortest, 0)) {
    const auto frameCount = static_cast<std::int64_t>(envelope.size());
    if (_pairedEnd > _firstStored) {
        _stored.resize(static_cast<std::size_t>(_pairedEnd - _firstStored));
    }
    const double* e = envelope.data();
    // Each value is the mean product of frames `lag` apart over the variance, so a steadily
    // repeating envelope gives about 1. Example: 1000 frames at lag 86 average 914 products. The
    // cost grows with frames times lags.
    for (std::int64_t lag = _firstStored; lag < _pairedEnd; ++lag) {
        const std::int64_t pairs = frameCount - lag;
        double products = 0.0;
        for (std::int64_t k = 0; k < pairs; ++k) {
            products += e[k] * e[k + lag];
        }
        _stored[static_cast<std::size_t>(lag - _firstStored)] = products / static_cast<double>(pairs) / variance;
    }
}

// nullopt marks a lag outside the search range, so harmonic windows skip it.
std::optional<double> Autocorrelation::at(std::int64_t lag) const {
    if (lag < _range.shortest || lag > _range.longest) {
        return std::nullopt;
    }
    if (lag >= _firstStored && lag < _pairedEnd) {
        return _stored[static_cast<std::size_t>(lag - _firstStored)];
    }
    return 0.0;
}

Peak strongestLag(const Autocorrelation& correlation) {
    Peak best;
    const BpmDetector::LagRange range = correlation.range();
    // Only a strictly greater value replaces the best, so on ties the shorter lag wins.
    for (std::int64_t lag = range.shortest; lag <= range.longest; ++lag) {
        const double c = *correlation.at(lag);
        if (c > best.correlation) {
            best = {lag, c};
        }
        if (lag >= correlation.pairedEnd() && lag >= 0) {
            // The rest are all 0.0: none can beat this one.
            break;
        }
    }
    return best;
}

std::vector<Harmonic> strongHarmonics(const Autocorrelation& correlation, Peak best) {
    std::vector<Harmonic> found;
    // A harmonic must exceed 45% of the best correlation: with a best of 0.6 the threshold is
    // 0.27.
    const double threshold = 0.45 * best.correlation;
    for (const int factor : {2, 3, 4}) {
        // Example: best lag 172 at factor 4 gives centre 43 and window 38 to 48; at 44100 Hz lags
        // 38 to 40 fall below the range and are skipped.
        const std::int64_t centre = roundAway(static_cast<double>(best.lag) / factor);
        std::optional<Peak> strongest;
        for (std::int64_t lag = centre - 5; lag <= centre + 5; ++lag) {
            const std::optional<double> c = correlation.at(lag);
            // Starting at -1.0 lets even a negative value become the window's strongest; the
            // threshold test then decides.
            if (c && *c > (strongest ? strongest->correlation : -1.0)) {
                strongest = Peak{lag, *c};
            }
        }
        if (strongest && strongest->correlation > threshold) {
            found.push_back({factor, strongest->lag, strongest->correlation});
        }
    }
    return found;
}

double bpmOfLag(std::int64_t lag, std::int64_t sampleRate) {
    const double framesPerSecond = static_cast<double>(sampleRate) / 256.0;
    // A zero lag gives the fallback instead of a division by zero.
    return lag == 0 ? BpmDetector::fallbackBpm : 60.0 / (static_cast<double>(lag) / framesPerSecond);
}

WavCheck checkWav(const WavChunks& chunks, std::int64_t fileLength) {
    // These stay zero when no fmt chunk of at least 16 bytes was found.
    if (chunks.audioFormat == 0 || chunks.channels == 0 || chunks.sampleRate == 0) {
        return {std::nullopt, QStringLiteral("BPM Analysis: Failed to find valid 'fmt ' chunk. Formats: ") +
                                  num(chunks.audioFormat) + QStringLiteral(", Chan: ") + num(chunks.channels)};
    }
    if (chunks.sampleRate > kMaxSampleRate) {
        // The lag search grows with the square of the rate: a made-up rate would keep the
        // worker busy for hours.
        return {std::nullopt, QStringLiteral("BPM Analysis: Sample rate ") + num(chunks.sampleRate) +
                                  QStringLiteral(" Hz is beyond any audio format. Returning 120.")};
    }
    // A walked data chunk starts at 20 or later, so zero means none was found; an empty data chunk
    // is rejected too.
    if (chunks.dataPosition == 0 || chunks.dataSize == 0) {
        return {std::nullopt, QStringLiteral("BPM Analysis: 'data' chunk not found.")};
    }
    // A zero bit depth is taken as 16; depths below 8 give zero bytes per sample and are rejected
    // below.
    const std::int64_t bits = chunks.bits == 0 ? 16 : chunks.bits;
    const std::int64_t bytesPerSample = bits / 8;
    const std::int64_t bytesPerFrame = bytesPerSample * chunks.channels;
    if (bytesPerFrame == 0) {
        return {std::nullopt, QStringLiteral("BPM Analysis: bytesPerFrame is 0. Aborting.")};
    }
    // A data chunk that claims more than the file holds is clipped to the file, and only whole
    // frames count. Example: 44100 Hz stereo 16-bit has 4 bytes per frame; 10,000,000 data bytes
    // make 2,500,000 frames, capped at 20 s to 882,000.
    const std::int64_t available = std::max<std::int64_t>(0, fileLength - chunks.dataPosition);
    const std::int64_t frames = std::min(chunks.dataSize, available) / bytesPerFrame;
    const std::int64_t toRead = std::min(frames, chunks.sampleRate * kMaxSeconds);
    return {WavLayout{chunks.sampleRate, chunks.audioFormat, bits, bytesPerFrame, chunks.dataPosition, toRead},
            QStringLiteral("BPM Analysis: Reading ") + num(toRead) + QStringLiteral(" samples at offset ") +
                num(chunks.dataPosition) + QStringLiteral("...")};
}

// Gives callers outside this file the same decoding as sampleOf.
double sampleAt(const WavLayout& layout, const unsigned char* frame) { return sampleOf(layout, frame); }

} // namespace bpm
