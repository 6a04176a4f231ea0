/*
 * Drives the BPM detector through whole files and through its separate stages, using generated WAV
 * images, FIFOs, a bound socket, a sparse gigabyte file and both real and scripted ffmpeg runs.
 * The fixture gives each test a fresh folder and points TMPDIR into it, so the MP3 conversion
 * folders the detector makes can be listed and counted. Tests clear out.lines before each case,
 * then match the detector's printed lines exactly, by prefix or by their order. File tests go
 * through analyzeAudioFile, which gives 120 for missing or unusable input and throws
 * BpmAnalysisError for paths that are not regular files. List tests call _analyzeBpm directly, and
 * the last group checks each stage function from header checking to tempo conversion on its own.
 */
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstring>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "features/bpm/domain/bpm_detector.h"
#include "base/number_text.h"
#include "test_support.h"
#include "wav_fixture.h"

namespace {

// The envelope advances 256 samples per frame, so 44100 Hz gives 172.265625 frames per second and
// lag 86 gives 60 / (86 / 172.265625) = 120.1853...; tests compare with EXPECT_EQ, so this must
// equal the detector's double exactly.
constexpr double kClickBpm = 120.18531976744185; // lag 86 at 44100 Hz

// Clicks every 0.5 s: a steady 120 beats per minute.
std::vector<double> steadyClicks(std::uint32_t rate = 44100, double seconds = 10.0) {
    // The second value of the triple is the period in seconds and the third the level, as the
    // right-channel case below shows; 10 s at 44100 Hz is 441000 samples.
    return wav::clicks(rate, seconds, {{0.1, 0.5, 0.9}});
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Records whether the variable existed before overwriting it, so the destructor can tell an
    // unset variable from one that held an empty value.
    ScopedEnv(const char* name, const QByteArray& value) : _name(name), _had(qEnvironmentVariableIsSet(name)) {
        _old = qgetenv(name);
        qputenv(name, value);
    }
    // Restores the earlier value, or removes the variable if it had none, so a test's change does
    // not outlive the object's scope.
    ~ScopedEnv() {
        if (_had) {
            qputenv(_name, _old);
        } else {
            qunsetenv(_name);
        }
    }

private:
    // Only the pointer is kept, so the string passed in must outlive the object; the uses here
    // pass string literals.
    const char* _name;
    bool _had;
    QByteArray _old;
};

// Fixture giving each test a fresh folder with its own TMPDIR below it; the detector's printed
// lines are read from out.
class BpmDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = makeTempDir(QStringLiteral("morlaven_bpm_test_"));
        // Conversions make their folders here, where the test can see them.
        _tmp = std::make_unique<ScopedEnv>("TMPDIR", QFile::encodeName(_dir + QStringLiteral("/tmp")));
        // TMPDIR points here before any test body runs, so every conversion the detector starts
        // makes its folder inside the test folder.
        QDir().mkpath(_dir + QStringLiteral("/tmp"));
    }
    void TearDown() override {
        // TMPDIR is restored first, then the whole folder is removed, including any conversion
        // folders a failing test left behind.
        _tmp.reset();
        QDir(_dir).removeRecursively();
    }

    // Writes the image under the test folder; a failed write is recorded but the path is still
    // returned, so the analysis after it reports on a missing file.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = _dir + QLatin1Char('/') + name;
        EXPECT_TRUE(wav::writeFile(path, bytes));
        return path;
    }
    // A detector is constructed fresh for each call, so each analysis starts from a new object.
    double analyze(const QString& path) { return BpmDetector().analyzeAudioFile(path); }
    // Lists the morlaven_bpm_* folders under the redirected TMPDIR; tests use it to see whether a
    // conversion folder was made, kept or removed.
    QStringList conversionFolders() const {
        return QDir(_dir + QStringLiteral("/tmp")).entryList({QStringLiteral("morlaven_bpm_*")}, QDir::Dirs);
    }
    // Keeps the output order, so value(0) is the first matching line and an empty string when none
    // matches.
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList found;
        for (const QString& line : out.lines) {
            if (line.startsWith(prefix)) {
                found << line;
            }
        }
        return found;
    }
    // The position of a line in the output, or -1.
    qsizetype indexOf(const QString& line) const { return out.lines.indexOf(line); }

    // Holds the lines the detector prints; loops clear out.lines before each case so that lines
    // from an earlier case cannot match.
    CapturedOutput out;
    QString _dir;
    std::unique_ptr<ScopedEnv> _tmp;
};

// A missing path and a folder both give 120 with nothing printed, unlike the error thrown for
// FIFOs and sockets further down.
TEST_F(BpmDetectorTest, MissingFileFallsBackSilently) {
    EXPECT_EQ(analyze(_dir + QStringLiteral("/nothing.wav")), 120.0);
    EXPECT_EQ(analyze(_dir), 120.0); // a folder is not a file
    EXPECT_TRUE(out.lines.isEmpty()) << out.lines.join('\n').toStdString();
}

TEST_F(BpmDetectorTest, TooShortFileBelow44Bytes) {
    // The canonical header is 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header,
    // 44 bytes in all.
    const QByteArray header = wav::riff({wav::fmt(1, 1, 44100, 16), {"data", {}, std::nullopt}});
    ASSERT_EQ(header.size(), 44);
    // One byte short of a header stops the reader before it prints even the file size: that line
    // is the only output.
    EXPECT_EQ(analyze(file(QStringLiteral("short.wav"), header.left(43))), 120.0);
    EXPECT_EQ(out.lines, QStringList{QStringLiteral("BPM Analysis: File too short (43 bytes).")});

    out.lines.clear();
    // A complete header with an empty data chunk is read further, so the size line appears before
    // the failure.
    EXPECT_EQ(analyze(file(QStringLiteral("empty.wav"), header)), 120.0);
    EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: File Size: 44 bytes")));
    // A data chunk of size 0 counts as missing.
    EXPECT_EQ(out.lines.last(), QStringLiteral("BPM Analysis: 'data' chunk not found."));
}

TEST_F(BpmDetectorTest, CanonicalStereoFileReadsOnlyTheLeftChannel) {
    // The right channel is louder and at another tempo (every 0.4 s).
    const auto left = steadyClicks();
    // A period of 0.4 s is 150 BPM; a result that stays at lag 86 shows the right channel never
    // reaches the analysis.
    const auto right = wav::clicks(44100, 10.0, {{0.05, 0.4, 1.0}});
    // Two channels of 16 bits make 4-byte frames, so the data chunk holds 441000 frames of which
    // one sample each is read.
    const QByteArray image = wav::pcm16File(44100, {left, right});
    const double bpm = analyze(file(QStringLiteral("stereo.wav"), image));

    EXPECT_EQ(bpm, kClickBpm);
    // fmt starts at 12 after the RIFF header, data at 36 after the 24-byte fmt chunk, and its
    // samples at 44; 441000 samples give (441000 - 1024 + 255) / 256 = 1719 envelope frames.
    const QStringList expectedStart = {
        QStringLiteral("BPM Analysis: File Size: %1 bytes").arg(image.size()),
        QStringLiteral("BPM Analysis: Signature: 'RIFF', Format: 'WAVE'"),
        QStringLiteral("BPM Analysis: Header Hex: 52 49 46 46 %1 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 02 00 44 ac "
                       "00 00 10 b1 02 00 04 00 10 00 64 61 74 61 %2")
            .arg(QString::fromLatin1(wav::le32(static_cast<std::uint32_t>(image.size() - 8)).toHex(' ')),
                 QString::fromLatin1(image.mid(40, 24).toHex(' '))),
        QStringLiteral("BPM Analysis: Found Chunk 'fmt ' at 12, size: 16"),
        QStringLiteral("BPM Analysis: Parsed fmt: Format=1, Chan=2, Rate=44100, Bits=16"),
        QStringLiteral("BPM Analysis: Found Chunk 'data' at 36, size: %1").arg(image.size() - 44),
        QStringLiteral("BPM Analysis: Reading 441000 samples at offset 44..."),
        QStringLiteral("BPM Analysis (Energy Autocorr): Start. Samples: 441000, Rate: 44100"),
        QStringLiteral("BPM Analysis: Envelope generated, frames: 1719"),
    };
    ASSERT_GE(out.lines.size(), expectedStart.size());
    EXPECT_EQ(out.lines.mid(0, expectedStart.size()), expectedStart);
    // One line after the expected ones comes the variance line; its value changes with the signal,
    // so only its fixed ending with the 44100 Hz lag range is compared.
    EXPECT_TRUE(out.lines[expectedStart.size() + 1].endsWith(QStringLiteral(". Search Range: 41 to 258 frames (40-250 BPM)")));
    // The final tempo is printed with the full precision of the double, matching kClickBpm.
    EXPECT_EQ(out.lines.last(), QStringLiteral("BPM Analysis: FINAL Lag: 86 frames, Calc BPM: 120.18531976744185"));
}


TEST_F(BpmDetectorTest, ChunkLayouts) {
    // Every layout carries these same mono clicks, so each case must still give kClickBpm whatever
    // the chunk order.
    const QByteArray samples = wav::pcm16({steadyClicks()});
    // Two seconds of silence, 88200 samples, in a data chunk that a later data chunk replaces.
    const QByteArray silence = wav::pcm16({std::vector<double>(44100 * 2, 0.0)});
    struct Case {
        const char* name;
        QByteArray image;
        QStringList expectedLines;
    };
    // Offsets: the 3-byte junk chunk at 36 is padded to 4, so data's header sits at 36 + 8 + 4 =
    // 48 and its samples at 56; with data first, its header follows the 12-byte RIFF header and
    // the samples start at 20.
    const std::vector<Case> cases = {
        {"odd chunk is padded",
         wav::riff({wav::fmt(1, 1, 44100, 16), {"junk", "abc", std::nullopt}, wav::data(samples)}),
         {QStringLiteral("BPM Analysis: Found Chunk 'junk' at 36, size: 3"),
          QStringLiteral("BPM Analysis: Found Chunk 'data' at 48, size: %1").arg(samples.size()),
          QStringLiteral("BPM Analysis: Reading 441000 samples at offset 56...")}},
        {"the last data chunk wins",
         wav::riff({wav::fmt(1, 1, 44100, 16), wav::data(silence), wav::data(samples)}),
         {QStringLiteral("BPM Analysis: Found Chunk 'data' at 36, size: %1").arg(silence.size()),
          QStringLiteral("BPM Analysis: Reading 441000 samples at offset %1...").arg(44 + silence.size() + 8)}},
        {"data before fmt, and the last fmt wins",
         wav::riff({wav::data(samples), wav::fmt(1, 1, 8000, 16), wav::fmt(1, 1, 44100, 16)}),
         {QStringLiteral("BPM Analysis: Parsed fmt: Format=1, Chan=1, Rate=8000, Bits=16"),
          QStringLiteral("BPM Analysis: Parsed fmt: Format=1, Chan=1, Rate=44100, Bits=16"),
          QStringLiteral("BPM Analysis: Reading 441000 samples at offset 20...")}},
        {"data declared longer than the file",
         wav::riff({wav::fmt(1, 1, 44100, 16), {"data", samples, 0xFFFFFFF0u}}),
         {QStringLiteral("BPM Analysis: Found Chunk 'data' at 36, size: 4294967280"),
          QStringLiteral("BPM Analysis: Reading 441000 samples at offset 44...")}},
        {"no RIFF or WAVE needed",
         QByteArray("JUNK") + wav::le32(0) + QByteArray("ABCD") +
             wav::riff({wav::fmt(1, 1, 44100, 16), wav::data(samples)}).mid(12),
         {QStringLiteral("BPM Analysis: Signature: 'JUNK', Format: 'ABCD'"),
          QStringLiteral("BPM Analysis: Reading 441000 samples at offset 44...")}},
    };
    // A declared data size of 0xFFFFFFF0 still reads only the 441000 samples the file holds, and
    // foreign tags in place of RIFF and WAVE are printed but not rejected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.lines.clear();
        EXPECT_EQ(analyze(file(QStringLiteral("layout.wav"), c.image)), kClickBpm);
        // Starting at -1 forces the first line to be present, because indexOf gives -1 for a
        // missing line and that fails the strict comparison.
        qsizetype last = -1;
        for (const QString& line : c.expectedLines) {
            const qsizetype at = indexOf(line);
            // Each line must come after the one before it, so order is checked as well as
            // presence.
            EXPECT_GT(at, last) << line.toStdString() << "\n" << out.lines.join('\n').toStdString();
            last = at;
        }
    }
}

TEST_F(BpmDetectorTest, UnusableHeadersFallBack) {
    const QByteArray samples = wav::pcm16({steadyClicks()});
    struct Case {
        const char* name;
        QByteArray image;
        QString lastLine;
    };
    // The Formats and Chan values show what the fmt chunk supplied: a 14-byte fmt leaves both at
    // 0, so it was not parsed; 4 bits give 0 whole bytes per sample; 768001 Hz is one above the
    // highest rate, which a later test analyses.
    const std::vector<Case> cases = {
        {"fmt of 14 bytes only", wav::riff({{"fmt ", wav::fmtData(1, 1, 44100, 16).left(14), std::nullopt},
                                            wav::data(samples)}),
         QStringLiteral("BPM Analysis: Failed to find valid 'fmt ' chunk. Formats: 0, Chan: 0")},
        {"no channels", wav::riff({wav::fmt(1, 0, 44100, 16), wav::data(samples)}),
         QStringLiteral("BPM Analysis: Failed to find valid 'fmt ' chunk. Formats: 1, Chan: 0")},
        {"rate 0", wav::riff({wav::fmt(1, 1, 0, 16), wav::data(samples)}),
         QStringLiteral("BPM Analysis: Failed to find valid 'fmt ' chunk. Formats: 1, Chan: 1")},
        {"no data chunk", wav::riff({wav::fmt(1, 1, 44100, 16), {"junk", samples, std::nullopt}}),
         QStringLiteral("BPM Analysis: 'data' chunk not found.")},
        {"4 bits per sample", wav::riff({wav::fmt(1, 1, 44100, 4), wav::data(samples)}),
         QStringLiteral("BPM Analysis: bytesPerFrame is 0. Aborting.")},
        {"a rate no audio has", wav::riff({wav::fmt(1, 1, 768001, 16), wav::data(samples)}),
         QStringLiteral("BPM Analysis: Sample rate 768001 Hz is beyond any audio format. Returning 120.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.lines.clear();
        // Each case falls back to 120, and the reason is always the last line printed.
        EXPECT_EQ(analyze(file(QStringLiteral("bad.wav"), c.image)), 120.0);
        EXPECT_EQ(out.lines.last(), c.lastLine) << out.lines.join('\n').toStdString();
    }
}

TEST_F(BpmDetectorTest, FmtChunkCutOffByTheEndIsAnError) {
    // A junk chunk pushes "fmt " to offset 40; its 16 bytes would end at 64, the file ends at 52.
    const QByteArray image = wav::riff({{"junk", QByteArray(20, 'x'), std::nullopt}}) + "fmt " + wav::le32(16) +
                             wav::fmtData(1, 1, 44100, 16).left(4);
    // 12 bytes of RIFF header, 8 + 20 of junk, 8 of fmt header and 4 of fmt data add up to 52.
    ASSERT_EQ(image.size(), 52);
    // A chunk running past the end is an error rather than a fallback, thrown right after its
    // header line is printed.
    EXPECT_THROW(analyze(file(QStringLiteral("cut.wav"), image)), BpmAnalysisError);
    EXPECT_EQ(out.lines.last(), QStringLiteral("BPM Analysis: Found Chunk 'fmt ' at 40, size: 16"));
}

TEST_F(BpmDetectorTest, UnreadableFileIsAnError) {
    // A socket exists at its path but cannot be opened, even by root.
    const QString path = _dir + QStringLiteral("/socket.wav");
    // A bound Unix socket leaves an entry at the path, so the path exists yet is not a regular
    // file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // sun_path must keep room for a terminating zero, which the zero-initialised address supplies.
    ASSERT_LT(static_cast<std::size_t>(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The error text must name the path, and nothing may be printed before the throw.
    try {
        analyze(path);
        ADD_FAILURE() << "no error";
    } catch (const BpmAnalysisError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path)) << e.what();
    }
    EXPECT_TRUE(out.lines.isEmpty());
    ::close(fd);
}

TEST_F(BpmDetectorTest, TheHighestAudioRateIsStillAnalysed) {
    // At 768000 Hz the 256-sample hop gives 3000 frames per second, so 0.5 s is exactly lag 1500
    // and 60 / (1500 / 3000) = 120.0; 3 s keeps the file at 2304000 samples.
    const QString path = file(QStringLiteral("dxd.wav"), wav::pcm16File(768000, {steadyClicks(768000, 3.0)}));
    EXPECT_EQ(analyze(path), 120.0) << out.lines.join('\n').toStdString();
    EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: FINAL Lag: 1500 frames, Calc BPM: 120.0")));
}

TEST_F(BpmDetectorTest, PathsThatAreNotRegularFilesAreErrorsAtOnce) {
    const QString fifo = _dir + QStringLiteral("/pipe.wav");
    const QString mp3Fifo = _dir + QStringLiteral("/pipe.mp3");
    // One FIFO read as WAV and one with the MP3 extension, which would otherwise reach the
    // conversion path.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(mp3Fifo).constData(), 0600), 0);
    // Without the check a FIFO blocks the worker, ffmpeg waits on it and /dev/zero never ends.
    for (const QString& path : {fifo, mp3Fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        out.lines.clear();
        try {
            analyze(path);
            ADD_FAILURE() << "no error";
        } catch (const BpmAnalysisError& e) {
            // The message is exact and the same for all three paths.
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("Cannot read file, path = '%1' (not a regular file)").arg(path));
        }
        EXPECT_TRUE(out.lines.isEmpty());
    }
    // No conversion folder exists, so the regular-file check comes before any MP3 handling.
    EXPECT_TRUE(conversionFolders().isEmpty());
}

TEST_F(BpmDetectorTest, AHugeFileIsReadOnlyAsFarAsTheAnalysisGoes) {
    // 30 s of clicks, then a data chunk that runs on for a sparse gigabyte of silence.
    const std::vector<double> clicks = wav::clicks(44100, 30.0, {{0.1, 0.5, 0.9}});
    // 2^30 = 1073741824 bytes; the data chunk declares everything after the 44-byte header.
    const qint64 size = qint64{1} << 30;
    QByteArray head = wav::riff({wav::fmt(1, 1, 44100, 16), {"data", wav::pcm16({clicks}), static_cast<std::uint32_t>(size - 44)}});
    // Only the clicks are written; the resize then extends the file with zeros up to the full
    // size.
    head.truncate(44 + static_cast<qsizetype>(clicks.size()) * 2);
    const QString path = file(QStringLiteral("huge.wav"), head);
    ASSERT_TRUE(QFile::resize(path, size));

    // The first 20 seconds are all clicks, so the tempo matches the shorter files.
    EXPECT_EQ(analyze(path), kClickBpm);

    EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: File Size: 1073741824 bytes")));
    // 882000 samples is 20 s at 44100 Hz: the reader stops there rather than taking the more than
    // 500 million samples the chunk declares.
    EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: Reading 882000 samples at offset 44...")));
    // (882000 - 1024 + 255) / 256 = 3442 frames, the same count as the 20 s list in
    // SteadyClicksGiveLag86.
    EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: Envelope generated, frames: 3442")));
}

TEST_F(BpmDetectorTest, StreamedEnvelopeMatchesTheSampleListAtWindowEdges) {
    // Sample counts around the window and hop sizes, through the file and through the list.
    for (const int count : {1024, 1025, 1280, 1281, 44100 + 77}) {
        SCOPED_TRACE(count);
        // One extra second of clicks at 8000 Hz is generated, then cut to exactly count samples.
        std::vector<double> written = wav::clicks(8000, count / 8000.0 + 1.0, {{0.01, 0.05, 0.9}});
        written.resize(static_cast<std::size_t>(count));
        std::vector<double> samples;
        for (const double v : written) {
            // What 16-bit PCM reads back.
            samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)) / 32768.0);
        }
        out.lines.clear();
        // The list is analysed first and its lines saved, because the file run clears out.lines.
        const double fromList = BpmDetector()._analyzeBpm(samples, 8000);
        const QStringList listLines = out.lines;
        out.lines.clear();
        const double fromFile = analyze(file(QStringLiteral("edge%1.wav").arg(count),
                                             wav::riff({wav::fmt(1, 1, 8000, 16), wav::data(wav::pcm16({written}))})));
        // Exact equality: the streamed file reader must produce the same doubles as the sample
        // list.
        EXPECT_EQ(fromFile, fromList);
        qsizetype start = 0;
        // The file run prints its header lines first; the comparison starts at the analysis's own
        // start line.
        while (start < out.lines.size() && !out.lines[start].startsWith(QStringLiteral("BPM Analysis (Energy"))) {
            ++start;
        }
        ASSERT_LT(start, out.lines.size());
        EXPECT_EQ(out.lines.mid(start), listLines);
    }
}

TEST_F(BpmDetectorTest, SampleFormatScales) {
    // A constant signal shows its scale in the envelope line, then ends as too little variance.
    struct Case {
        const char* name;
        std::uint16_t format;
        std::uint16_t bits;
        QByteArray frame;
        QString level;
    };
    // Levels: unsigned 8-bit 192 is (192 - 128) / 128 = 0.5, and 64 gives -0.5, whose sign the
    // envelope's root mean square drops; 16-bit -16384 / 32768 = -0.5; 8192 / 32768 = 0.25; 32-bit
    // 0xC0000000 is -2^30 / 2^31 = -0.5.
    const std::vector<Case> cases = {
        {"8-bit unsigned", 1, 8, QByteArray(1, static_cast<char>(192)), QStringLiteral("0.5")},
        {"8-bit of any format", 3, 8, QByteArray(1, static_cast<char>(64)), QStringLiteral("0.5")},
        {"16-bit signed", 1, 16, wav::le16(static_cast<std::uint16_t>(-16384)), QStringLiteral("0.5")},
        {"16-bit of any format", 3, 16, wav::le16(8192), QStringLiteral("0.25")},
        {"0 bits read as 16", 1, 0, wav::le16(8192), QStringLiteral("0.25")},
        {"32-bit integer", 1, 32, wav::le32(0xC0000000u), QStringLiteral("0.5")},
        {"32-bit float", 3, 32, wav::float32({0.125}), QStringLiteral("0.125")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.lines.clear();
        QByteArray frames;
        // 4000 identical frames give (4000 - 1024 + 255) / 256 = 12 equal envelope frames, so min,
        // max and average agree and the variance is 0.
        for (int i = 0; i < 4000; ++i) {
            frames += c.frame;
        }
        // Byte rate and block align are written as 0; the expected lines show the reader needs
        // only format, channels, rate and bits.
        const QByteArray image = wav::riff({{"fmt ", wav::le16(c.format) + wav::le16(1) + wav::le32(44100) +
                                                         wav::le32(0) + wav::le16(0) + wav::le16(c.bits),
                                             std::nullopt},
                                            wav::data(frames)});
        EXPECT_EQ(analyze(file(QStringLiteral("level.wav"), image)), 120.0);
        EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: Reading 4000 samples at offset 44...")));
        EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: Envelope Stat: Min=%1, Max=%1, Avg=%1").arg(c.level)))
            << out.lines.join('\n').toStdString();
        EXPECT_EQ(out.lines.last(), QStringLiteral("BPM Analysis: Variance too low (Silence)."));
    }
}

TEST_F(BpmDetectorTest, EveryReadableEncodingFindsTheClicks) {
    const auto clicks = steadyClicks();
    struct Case {
        const char* name;
        std::uint16_t format;
        std::uint16_t bits;
        QByteArray data;
    };
    // Each encoding the reader scales must find the same lag as 16-bit PCM.
    const std::vector<Case> cases = {
        {"8-bit", 1, 8, wav::pcm8(clicks)},
        {"16-bit", 1, 16, wav::pcm16({clicks})},
        {"32-bit integer", 1, 32, wav::pcm32(clicks)},
        {"32-bit float", 3, 32, wav::float32(clicks)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyze(file(QStringLiteral("enc.wav"), wav::riff({wav::fmt(c.format, 1, 44100, c.bits),
                                                                     wav::data(c.data)}))),
                  kClickBpm);
    }
}

TEST_F(BpmDetectorTest, EncodingsReadAsSilence) {
    const auto clicks = steadyClicks();
    struct Case {
        const char* name;
        std::uint16_t format;
        std::uint16_t bits;
        QByteArray data;
    };
    // 24-bit, 64-bit float and format 0xFFFE are read as zeros like true silence; the 64-bit data
    // is twice the float32 size so the chunk still holds the full sample count.
    const std::vector<Case> cases = {
        {"24-bit", 1, 24, wav::pcm24(clicks)},
        {"64-bit float", 3, 64, wav::float32(clicks) + wav::float32(clicks)},
        {"32-bit extensible", 0xFFFE, 32, wav::float32(clicks)},
        {"all zeros", 1, 16, wav::pcm16({std::vector<double>(clicks.size(), 0.0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.lines.clear();
        EXPECT_EQ(analyze(file(QStringLiteral("silent.wav"), wav::riff({wav::fmt(c.format, 1, 44100, c.bits),
                                                                        wav::data(c.data)}))),
                  120.0);
        // All-zero samples end on the silence line, not on the low-variance line that a nonzero
        // constant reaches in SampleFormatScales.
        EXPECT_EQ(out.lines.last(), QStringLiteral("BPM Analysis: Audio is silent. Returning 120."));
    }
}

TEST_F(BpmDetectorTest, SteadyClicksGiveLag86) {
    // 20 s at 44100 Hz gives 3442 envelope frames.
    const double bpm = BpmDetector()._analyzeBpm(wav::clicks(44100, 20.0, {{0.1, 0.5, 0.9}}), 44100);
    EXPECT_EQ(bpm, 120.18531976744185);
    EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: Envelope generated, frames: 3442")));
    // Only the part before the first comma is compared, because the correlation value follows it.
    EXPECT_EQ(linesStartingWith(QStringLiteral("BPM Analysis: Best Raw Lag: ")).value(0).section(',', 0, 0),
              QStringLiteral("BPM Analysis: Best Raw Lag: 86"));
    // No harmonic line is printed: the best raw lag is already the beat.
    EXPECT_TRUE(linesStartingWith(QStringLiteral("BPM Analysis: Found strong harmonic")).isEmpty());
    EXPECT_EQ(out.lines.last(), QStringLiteral("BPM Analysis: FINAL Lag: 86 frames, Calc BPM: 120.18531976744185"));
}

TEST_F(BpmDetectorTest, WeakerOffBeatsMakeTheHalfLagAHarmonic) {
    // Strong clicks every second, weaker ones halfway between.
    const auto samples = wav::clicks(44100, 20.0, {{0.1, 1.0, 0.9}, {0.6, 1.0, 0.5}});
    EXPECT_EQ(BpmDetector()._analyzeBpm(samples, 44100), 120.18531976744185);
    const QString best = linesStartingWith(QStringLiteral("BPM Analysis: Best Raw Lag: ")).value(0);
    EXPECT_TRUE(best.startsWith(QStringLiteral("BPM Analysis: Best Raw Lag: 172, Corr: "))) << best.toStdString();
    const QStringList harmonics = linesStartingWith(QStringLiteral("BPM Analysis: Found strong harmonic"));
    ASSERT_EQ(harmonics.size(), 1) << out.lines.join('\n').toStdString();
    EXPECT_TRUE(harmonics[0].startsWith(QStringLiteral("BPM Analysis: Found strong harmonic at 1/2 lag (86 frames, Corr: ")));
    EXPECT_EQ(out.lines.last(), QStringLiteral("BPM Analysis: FINAL Lag: 86 frames, Calc BPM: 120.18531976744185"));
}

TEST_F(BpmDetectorTest, HarmonicCentreRoundsHalfAwayFromZero) {
    // Impulses at frames 0, 11 and 48 of every 85: best lag 85; its half, 42.5, must round to 43
    // so that the search reaches lag 48 (38 to 48) rather than stopping at 47. A slow swell of
    // the level keeps lag 85 ahead of its multiples.
    std::vector<double> samples(44100 * 20, 0.0);
    // Each frame index here is multiplied by the 256-sample hop and offset by 1000 samples, so
    // frame numbers map onto envelope frames.
    for (std::size_t period = 0; period * 85 * 256 < samples.size(); ++period) {
        // The levels follow a sine over 8 periods, between 0.1 and 0.9.
        const double level = 0.5 + 0.4 * std::sin(2.0 * M_PI * static_cast<double>(period) / 8.0);
        for (const std::size_t frame : {0, 11, 48}) {
            const std::size_t at = (period * 85 + frame) * 256 + 1000;
            if (at < samples.size()) {
                samples[at] = level;
            }
        }
    }
    const double bpm = BpmDetector()._analyzeBpm(samples, 44100);
    const QString best = linesStartingWith(QStringLiteral("BPM Analysis: Best Raw Lag: ")).value(0);
    EXPECT_TRUE(best.startsWith(QStringLiteral("BPM Analysis: Best Raw Lag: 85, "))) << best.toStdString();
    const QStringList harmonics = linesStartingWith(QStringLiteral("BPM Analysis: Found strong harmonic"));
    ASSERT_EQ(harmonics.size(), 1) << out.lines.join('\n').toStdString();
    EXPECT_TRUE(harmonics[0].startsWith(QStringLiteral("BPM Analysis: Found strong harmonic at 1/2 lag (48 frames, ")))
        << harmonics[0].toStdString();
    // The tempo follows lag 48, not 85 or 43: 60 / (48 / 172.265625).
    EXPECT_EQ(bpm, 60.0 / (48 / (44100 / 256.0)));
}

TEST_F(BpmDetectorTest, EveryQualifyingHarmonicIsReportedAndTheLargestFactorWins) {
    // A strong impulse every 256 frames, weaker ones at 64, 128 and 192: lags 128 and 64 are
    // strong harmonics of the best lag 256; 85 (a third) is not.
    std::vector<double> samples(44100 * 20, 0.0);
    for (std::size_t period = 0; period * 256 * 256 < samples.size(); ++period) {
        for (const auto& [frame, level] : {std::pair{0, 1.0}, {64, 0.5}, {128, 0.5}, {192, 0.5}}) {
            const std::size_t at = (period * 256 + static_cast<std::size_t>(frame)) * 256 + 1000;
            if (at < samples.size()) {
                samples[at] = level;
            }
        }
    }
    // Lag 64 is a quarter of 256: 60 / (64 / 172.265625) = 161.4990234375.
    EXPECT_EQ(BpmDetector()._analyzeBpm(samples, 44100), 60.0 / (64 / 172.265625));
    const QString best = linesStartingWith(QStringLiteral("BPM Analysis: Best Raw Lag: ")).value(0);
    EXPECT_TRUE(best.startsWith(QStringLiteral("BPM Analysis: Best Raw Lag: 256, "))) << best.toStdString();
    const QStringList harmonics = linesStartingWith(QStringLiteral("BPM Analysis: Found strong harmonic"));
    // Both the half and the quarter are reported, in order of rising factor, and the final lag is
    // the quarter's.
    ASSERT_EQ(harmonics.size(), 2) << out.lines.join('\n').toStdString();
    EXPECT_TRUE(harmonics[0].startsWith(QStringLiteral("BPM Analysis: Found strong harmonic at 1/2 lag (128 frames, ")));
    EXPECT_TRUE(harmonics[1].startsWith(QStringLiteral("BPM Analysis: Found strong harmonic at 1/4 lag (64 frames, ")));
    EXPECT_EQ(out.lines.last(), QStringLiteral("BPM Analysis: FINAL Lag: 64 frames, Calc BPM: 161.4990234375"));
}

TEST_F(BpmDetectorTest, WeakCorrelationFallsBackAfterTheFinalLine) {
    // A fixed seed makes the noise, and so the printed lag, the same on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    std::vector<double> samples(44100 * 20);
    for (double& s : samples) {
        s = noise(random);
    }
    EXPECT_EQ(BpmDetector()._analyzeBpm(samples, 44100), 120.0);
    ASSERT_GE(out.lines.size(), 2);
    // The FINAL line is second to last: the tempo is computed and printed before the correlation
    // check rejects it.
    const QString final = out.lines[out.lines.size() - 2];
    EXPECT_TRUE(final.startsWith(QStringLiteral("BPM Analysis: FINAL Lag: "))) << final.toStdString();
    const QString tooLow = out.lines.last();
    EXPECT_TRUE(tooLow.startsWith(QStringLiteral("BPM Analysis: Correlation too low (")) &&
                tooLow.endsWith(QStringLiteral("). Defaulting to 120.")))
        << tooLow.toStdString();
    // The computed tempo is printed, not the fallback.
    const int lag = final.section(' ', 4, 4).toInt();
    EXPECT_EQ(final, QStringLiteral("BPM Analysis: FINAL Lag: %1 frames, Calc BPM: ").arg(lag) +
                         numberQText(60.0 / (lag / 172.265625)));
}


TEST_F(BpmDetectorTest, TooFewSamplesForAnEnvelope) {
    struct Case {
        std::size_t samples;
        QStringList lines;
    };
    // A window is 1024 samples: 0 or 1024 samples give no envelope and only the start line, while
    // 1025 give one frame of 0.5 whose variance is 0.
    const std::vector<Case> cases = {
        {0, {QStringLiteral("BPM Analysis (Energy Autocorr): Start. Samples: 0, Rate: 44100")}},
        {1024, {QStringLiteral("BPM Analysis (Energy Autocorr): Start. Samples: 1024, Rate: 44100")}},
        {1025,
         {QStringLiteral("BPM Analysis (Energy Autocorr): Start. Samples: 1025, Rate: 44100"),
          QStringLiteral("BPM Analysis: Envelope generated, frames: 1"),
          QStringLiteral("BPM Analysis: Envelope Stat: Min=0.5, Max=0.5, Avg=0.5"),
          QStringLiteral("BPM Analysis: Envelope Variance: 0.0. Search Range: 41 to 258 frames (40-250 BPM)"),
          QStringLiteral("BPM Analysis: Variance too low (Silence).")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        out.lines.clear();
        EXPECT_EQ(BpmDetector()._analyzeBpm(std::vector<double>(c.samples, 0.5), 44100), 120.0);
        EXPECT_EQ(out.lines, c.lines);
    }
}

TEST_F(BpmDetectorTest, LagRangeFollowsTheSampleRate) {
    struct Case {
        std::int64_t rate;
        std::int64_t shortest;
        std::int64_t longest;
    };
    // The expected lags are the frame rate (rate / 256) times 60/250 and 60/40, rounded: 41.34 and
    // 258.4 at 44100 Hz, 45 and 281.25 at 48000 Hz, 7.5 and 46.875 at 8000 Hz, giving 8 and 47.
    for (const Case& c : std::vector<Case>{{44100, 41, 258}, {48000, 45, 281}, {8000, 8, 47}}) {
        SCOPED_TRACE(c.rate);
        const auto range = BpmDetector::lagRange(c.rate);
        EXPECT_EQ(range.shortest, c.shortest);
        EXPECT_EQ(range.longest, c.longest);
    }
}

TEST_F(BpmDetectorTest, ReaderTakesAtMost20SecondsAt8000Hz) {
    // 25 s of clicks every 0.5 s at 8000 Hz: 31.25 frames per second, so lag 16 (117.1875).
    const QByteArray image = wav::pcm16File(8000, {steadyClicks(8000, 25.0)});
    EXPECT_EQ(analyze(file(QStringLiteral("low.wav"), image)), 60.0 / (16 / 31.25));
    // 160000 samples is 20 s at 8000 Hz, out of the 200000 written.
    EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: Reading 160000 samples at offset 44...")));
    const QStringList variance = linesStartingWith(QStringLiteral("BPM Analysis: Envelope Variance: "));
    ASSERT_EQ(variance.size(), 1);
    EXPECT_TRUE(variance[0].endsWith(QStringLiteral(". Search Range: 8 to 47 frames (40-250 BPM)")));
}

TEST_F(BpmDetectorTest, NotANumberRunsThroughToTheFallback) {
    auto clicks = steadyClicks();
    // One NaN sample in 32-bit float makes its windows' root mean square NaN, which spreads to the
    // sum, the statistics and the variance.
    clicks[5000] = std::numeric_limits<double>::quiet_NaN();
    const QByteArray image = wav::riff({wav::fmt(3, 1, 44100, 32), wav::data(wav::float32(clicks))});
    EXPECT_EQ(analyze(file(QStringLiteral("nan.wav"), image)), 120.0);
    // No lag beats the starting -1.0 against NaN correlations, so lag 0 is kept, printed as 120.0,
    // and then rejected.
    const QStringList tail = out.lines.mid(out.lines.size() - 5);
    EXPECT_EQ(tail, (QStringList{
                        QStringLiteral("BPM Analysis: Envelope Stat: Min=NaN, Max=NaN, Avg=NaN"),
                        QStringLiteral("BPM Analysis: Envelope Variance: NaN. Search Range: 41 to 258 frames (40-250 BPM)"),
                        QStringLiteral("BPM Analysis: Best Raw Lag: 0, Corr: -1.00000. Checking harmonics..."),
                        QStringLiteral("BPM Analysis: FINAL Lag: 0 frames, Calc BPM: 120.0"),
                        QStringLiteral("BPM Analysis: Correlation too low (-1.0). Defaulting to 120."),
                    }));
}

TEST(BpmFixedText, FiveDigitsOrNaN) {
    // fixedText rounds to five decimals, so 0.995894 gives 0.99589 and 0.123456 gives 0.12346, and
    // NaN is written as a word.
    EXPECT_EQ(fixedText(0.995894), QStringLiteral("0.99589"));
    EXPECT_EQ(fixedText(-1.0), QStringLiteral("-1.00000"));
    EXPECT_EQ(fixedText(0.123456), QStringLiteral("0.12346"));
    EXPECT_EQ(fixedText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("NaN"));
}

// MP3 input goes through Debian's ffmpeg.
QString encodeMp3(const QString& wavPath, const QString& mp3Path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wavPath,
                                       QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-y"),
                                       mp3Path});
    // Gives an empty string on success, or ffmpeg's stderr and Qt's error text after a 60 s
    // timeout or a nonzero exit.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return QString::fromUtf8(p.readAllStandardError()) + p.errorString();
    }
    return {};
}

TEST_F(BpmDetectorTest, Mp3IsConvertedInAFolderOfItsOwnThenRemoved) {
    // A missing ffmpeg fails the test instead of skipping it.
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_FAIL() << "ffmpeg is not installed (scripts/setup installs it)";
    }
    const QString source = file(QStringLiteral("source.wav"), wav::pcm16File(44100, {steadyClicks(44100, 8.0)}));
    // Upper-case extension still counts as MP3.
    const QString mp3 = _dir + QStringLiteral("/take.MP3");
    ASSERT_EQ(encodeMp3(source, mp3), QString());

    // An 8 s source still gives lag 86 after the round trip through MP3.
    EXPECT_EQ(analyze(mp3), kClickBpm);
    const QStringList converting = linesStartingWith(QStringLiteral("BpmDetector: Converting MP3 to WAV: "));
    ASSERT_EQ(converting.size(), 1);
    // The converted path is taken from the text after ' -> ' and then checked against the whole
    // line.
    const QString wavPath = converting[0].section(QStringLiteral(" -> "), 1);
    EXPECT_EQ(converting[0], QStringLiteral("BpmDetector: Converting MP3 to WAV: ") + mp3 + QStringLiteral(" -> ") + wavPath);
    const QFileInfo wavInfo(wavPath);
    EXPECT_EQ(wavInfo.fileName(), QStringLiteral("temp_analysis.wav"));
    EXPECT_TRUE(wavInfo.dir().dirName().startsWith(QStringLiteral("morlaven_bpm_")));
    // The conversion folder sits directly under the redirected TMPDIR, where conversionFolders()
    // looks.
    EXPECT_EQ(wavInfo.dir().absolutePath(), QDir(_dir + QStringLiteral("/tmp/") + wavInfo.dir().dirName()).absolutePath());
    // ffmpeg wrote mono 44.1 kHz 16-bit.
    EXPECT_TRUE(out.hasLine(QStringLiteral("BPM Analysis: Parsed fmt: Format=1, Chan=1, Rate=44100, Bits=16")));
    EXPECT_TRUE(linesStartingWith(QStringLiteral("BpmDetector: Cleanup failed")).isEmpty());
    // After a successful run the folder is gone.
    EXPECT_TRUE(conversionFolders().isEmpty()) << conversionFolders().join(' ').toStdString();
}

TEST_F(BpmDetectorTest, NamesThatOnlyContainMp3AreReadAsWav) {
    const QByteArray image = wav::pcm16File(44100, {steadyClicks()});
    // Only the final extension counts: 'take.mp3.wav' and a name with no extension are both read
    // as WAV and nothing is converted.
    for (const QString& name : {QStringLiteral("take.mp3.wav"), QStringLiteral("take")}) {
        SCOPED_TRACE(name.toStdString());
        out.lines.clear();
        EXPECT_EQ(analyze(file(name, image)), kClickBpm);
        EXPECT_TRUE(linesStartingWith(QStringLiteral("BpmDetector:")).isEmpty());
    }
}

// An executable shell script standing in for ffmpeg.
void writeScript(const QString& path, const QByteArray& body) {
    // A shell shebang and owner execute permission let the script run as ffmpeg once its folder is
    // on PATH.
    ASSERT_TRUE(wav::writeFile(path, "#!/bin/sh\n" + body));
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

TEST_F(BpmDetectorTest, FfmpegGetsTenArgumentsAndAFailedCleanupIsPassedOver) {
    // The stand-in records its arguments, writes a click WAV as its output and leaves a stray
    // file beside it, so the folder cannot be removed.
    const QString bin = _dir + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString clicks = file(QStringLiteral("clicks.wav"), wav::pcm16File(44100, {steadyClicks()}));
    // ${10} is the tenth argument, where the detector passes the output path; the stray file keeps
    // the conversion folder from being empty.
    writeScript(bin + QStringLiteral("/ffmpeg"),
                QStringLiteral("for a in \"$@\"; do echo \"$a\" >> '%1/args.txt'; done\n"
                               "cp '%2' \"${10}\"\n"
                               "touch \"$(dirname \"${10}\")/stray\"\n")
                    .arg(_dir, clicks)
                    .toUtf8());
    const QString mp3 = file(QStringLiteral("take.mp3"), QByteArray(100, 'x'));
    double bpm = 0.0;
    {
        ScopedEnv path("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
        bpm = analyze(mp3);
    }
    EXPECT_EQ(bpm, kClickBpm);

    const QString wavPath =
        linesStartingWith(QStringLiteral("BpmDetector: Converting MP3 to WAV: ")).value(0).section(QStringLiteral(" -> "), 1);
    QFile args(_dir + QStringLiteral("/args.txt"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The exact argument list: the input, at most 20 s, one channel, 44100 Hz, overwrite, and the
    // output.
    EXPECT_EQ(QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("-i"), mp3, QStringLiteral("-t"), QStringLiteral("20"), QStringLiteral("-ac"),
                           QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-y"),
                           wavPath}));
    const QStringList cleanup = linesStartingWith(QStringLiteral("BpmDetector: Cleanup failed: "));
    ASSERT_EQ(cleanup.size(), 1);
    // The cleanup line comes before the reader's lines: the bytes were read first.
    EXPECT_LT(indexOf(cleanup[0]), indexOf(QStringLiteral("BPM Analysis: File Size: %1 bytes").arg(QFileInfo(clicks).size())));
    // The WAV itself is removed; the folder stays because of the stray file, and that failure is
    // reported once and passed over.
    EXPECT_FALSE(QFileInfo::exists(wavPath));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(wavPath).dir().filePath(QStringLiteral("stray"))));
}

TEST_F(BpmDetectorTest, MissingFfmpegLeavesTheEmptyFolder) {
    const QString mp3 = file(QStringLiteral("take.mp3"), QByteArray(100, 'x'));
    const QString emptyBin = _dir + QStringLiteral("/bin");
    QDir().mkpath(emptyBin);
    // An ffmpeg in the working directory is not on the search path and must not run.
    const QString cwd = _dir + QStringLiteral("/cwd");
    QDir().mkpath(cwd);
    // The script would leave a 'ran' file in the test folder if it were executed.
    writeScript(cwd + QStringLiteral("/ffmpeg"), QByteArray("touch '") + QFile::encodeName(_dir) + "/ran'\n");
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(cwd);
    {
        // PATH holds only an empty folder, so no ffmpeg can be found.
        ScopedEnv path("PATH", QFile::encodeName(emptyBin));
        EXPECT_EQ(analyze(mp3), 120.0);
    }
    QDir::setCurrent(oldCwd);
    EXPECT_FALSE(QFileInfo::exists(_dir + QStringLiteral("/ran")));
    // Exactly two lines: the conversion notice, then the error with a nonempty reason.
    ASSERT_EQ(out.lines.size(), 2) << out.lines.join('\n').toStdString();
    EXPECT_TRUE(out.lines[0].startsWith(QStringLiteral("BpmDetector: Converting MP3 to WAV: ") + mp3));
    EXPECT_TRUE(out.lines[1].startsWith(QStringLiteral("BpmDetector: Error running ffmpeg: ")));
    EXPECT_GT(out.lines[1].size(), QStringLiteral("BpmDetector: Error running ffmpeg: ").size());
    const QStringList folders = conversionFolders();
    ASSERT_EQ(folders.size(), 1);
    // The folder made for the conversion remains, and it is empty.
    EXPECT_TRUE(QDir(_dir + QStringLiteral("/tmp/") + folders[0]).isEmpty());
}

TEST_F(BpmDetectorTest, FailedConversionReportsFfmpegsOutputAndKeepsTheFolder) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_FAIL() << "ffmpeg is not installed (scripts/setup installs it)";
    }
    // 100 bytes of 'x' are not an MP3, so real ffmpeg fails and the detector falls back to 120.
    EXPECT_EQ(analyze(file(QStringLiteral("broken.mp3"), QByteArray(100, 'x'))), 120.0);
    ASSERT_EQ(out.lines.size(), 2) << out.lines.join('\n').toStdString();
    EXPECT_TRUE(out.lines[1].startsWith(QStringLiteral("BpmDetector: FFmpeg conversion failed: ")));
    // ffmpeg's own message names the input file.
    EXPECT_TRUE(out.lines[1].contains(QStringLiteral("broken.mp3"))) << out.lines[1].toStdString();
    // The failed conversion keeps its folder.
    EXPECT_EQ(conversionFolders().size(), 1);
}

} // namespace

// ---- the stages one by one -------------------------------------------------------------------

TEST(BpmStages, CheckWavTurnsChunksIntoALayoutOrTheReasonWhyNot) {
    struct Case {
        const char* name;
        bpm::WavChunks chunks;
        std::int64_t fileLength;
        std::optional<bpm::WavLayout> layout;
        QString line;
    };
    // By the cases, WavChunks holds format, channels, rate, bits, data position and data size.
    // Frames are the smaller of the declared size and what the file holds, divided by bytes per
    // frame: 4000 / 4 = 1000 for stereo; 145 - 44 = 101 bytes give 50; 0 bits read as 16 give 100
    // / 2 = 50; 4 bits over two channels make 0 bytes; 8000 Hz stops at 160000 frames.
    const std::vector<Case> cases = {
        {"stereo 16-bit", {1, 2, 44100, 16, 44, 4000}, 4044, bpm::WavLayout{44100, 1, 16, 4, 44, 1000},
         QStringLiteral("BPM Analysis: Reading 1000 samples at offset 44...")},
        {"no format", {0, 2, 44100, 16, 44, 4000}, 4044, std::nullopt,
         QStringLiteral("BPM Analysis: Failed to find valid 'fmt ' chunk. Formats: 0, Chan: 2")},
        {"no channels", {1, 0, 44100, 16, 44, 4000}, 4044, std::nullopt,
         QStringLiteral("BPM Analysis: Failed to find valid 'fmt ' chunk. Formats: 1, Chan: 0")},
        {"rate beyond any format", {1, 1, 768001, 16, 44, 4000}, 4044, std::nullopt,
         QStringLiteral("BPM Analysis: Sample rate 768001 Hz is beyond any audio format. Returning 120.")},
        {"no data chunk", {1, 1, 44100, 16, 0, 0}, 4044, std::nullopt,
         QStringLiteral("BPM Analysis: 'data' chunk not found.")},
        {"empty data chunk", {1, 1, 44100, 16, 44, 0}, 4044, std::nullopt,
         QStringLiteral("BPM Analysis: 'data' chunk not found.")},
        {"0 bits read as 16", {1, 1, 8000, 0, 44, 100}, 144, bpm::WavLayout{8000, 1, 16, 2, 44, 50},
         QStringLiteral("BPM Analysis: Reading 50 samples at offset 44...")},
        {"under a byte per sample", {1, 2, 44100, 4, 44, 100}, 144, std::nullopt,
         QStringLiteral("BPM Analysis: bytesPerFrame is 0. Aborting.")},
        {"data cut short by the end of the file", {1, 1, 44100, 16, 44, 4000}, 145,
         bpm::WavLayout{44100, 1, 16, 2, 44, 50}, QStringLiteral("BPM Analysis: Reading 50 samples at offset 44...")},
        {"data beyond the end of the file", {1, 1, 44100, 16, 5000, 4000}, 4044,
         bpm::WavLayout{44100, 1, 16, 2, 5000, 0}, QStringLiteral("BPM Analysis: Reading 0 samples at offset 5000...")},
        {"at most 20 seconds", {3, 1, 8000, 32, 44, 4'000'000}, 4'000'044, bpm::WavLayout{8000, 3, 32, 4, 44, 160000},
         QStringLiteral("BPM Analysis: Reading 160000 samples at offset 44...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // checkWav returns the line to print and, only on success, the layout; the line is
        // compared in every case.
        const bpm::WavCheck check = bpm::checkWav(c.chunks, c.fileLength);
        EXPECT_EQ(check.line, c.line);
        ASSERT_EQ(check.layout.has_value(), c.layout.has_value());
        if (c.layout) {
            EXPECT_EQ(check.layout->sampleRate, c.layout->sampleRate);
            EXPECT_EQ(check.layout->audioFormat, c.layout->audioFormat);
            EXPECT_EQ(check.layout->bits, c.layout->bits);
            EXPECT_EQ(check.layout->bytesPerFrame, c.layout->bytesPerFrame);
            EXPECT_EQ(check.layout->dataPosition, c.layout->dataPosition);
            EXPECT_EQ(check.layout->frames, c.layout->frames);
        }
    }
}

TEST(BpmStages, SampleAtScalesEachEncodingAndReadsOthersAsZero) {
    struct Case {
        const char* name;
        std::int64_t format;
        std::int64_t bits;
        QByteArray bytes;
        double value;
    };
    // Unsigned 8-bit subtracts 128 and divides by 128, so 255 gives 127/128; signed integers
    // divide by 2^15 or 2^31; a 16-bit sample of format 3 is still read as an integer; 32-bit
    // floats pass through unscaled and unclamped; format 0xFFFE and 24 bits give 0.
    const std::vector<Case> cases = {
        {"8-bit middle", 1, 8, QByteArray(1, static_cast<char>(128)), 0.0},
        {"8-bit lowest", 1, 8, QByteArray(1, static_cast<char>(0)), -1.0},
        {"8-bit highest", 1, 8, QByteArray(1, static_cast<char>(255)), 127.0 / 128.0},
        {"16-bit lowest", 1, 16, wav::le16(0x8000), -1.0},
        {"16-bit highest", 1, 16, wav::le16(0x7FFF), 32767.0 / 32768.0},
        {"16-bit of format 3", 3, 16, wav::le16(0x4000), 0.5},
        {"32-bit integer lowest", 1, 32, wav::le32(0x80000000u), -1.0},
        {"32-bit integer", 1, 32, wav::le32(0x40000000u), 0.5},
        {"32-bit float", 3, 32, wav::float32({-0.375}), -0.375},
        {"32-bit float beyond full scale", 3, 32, wav::float32({4.0}), 4.0},
        {"32-bit of another format", 0xFFFE, 32, wav::le32(0x40000000u), 0.0},
        {"24-bit", 1, 24, QByteArray("\x00\x00\x40", 3), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only format and bits are set; the other layout fields keep their defaults.
        bpm::WavLayout layout;
        layout.audioFormat = c.format;
        layout.bits = c.bits;
        EXPECT_EQ(bpm::sampleAt(layout, reinterpret_cast<const unsigned char*>(c.bytes.constData())), c.value);
    }
}

TEST(BpmStages, EnvelopeIsTheSameHoweverTheSamplesArriveInPieces) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    // Values between -1 and 1 from a fixed seed.
    std::vector<double> samples(5000);
    for (double& s : samples) {
        s = noise(random);
    }
    // Each window's root mean square, summed in sample order.
    std::vector<double> expected;
    double expectedSum = 0.0;
    // Reference windows of 1024 samples, 256 apart, each computed in a single pass.
    for (std::size_t start = 0; start + 1024 <= samples.size(); start += 256) {
        double squares = 0.0;
        for (std::size_t j = 0; j < 1024; ++j) {
            squares += samples[start + j] * samples[start + j];
        }
        expected.push_back(std::sqrt(squares / 1024.0));
        expectedSum += expected.back();
    }
    // Counts at and around the window and hop edges; pieces of one sample, odd sizes, all at once.
    for (const std::size_t count : {std::size_t{1023}, std::size_t{1024}, std::size_t{1025}, std::size_t{1280},
                                    std::size_t{1281}, std::size_t{5000}}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{255}, std::size_t{257}, std::size_t{1024},
                                        std::size_t{5000}}) {
            SCOPED_TRACE(testing::Message() << count << " samples in pieces of " << piece);
            bpm::EnvelopeBuilder builder(static_cast<std::int64_t>(count));
            for (std::size_t at = 0; at < count; at += piece) {
                builder.add(samples.data() + at, std::min(piece, count - at));
            }
            // Windows that start in range; the last one may run past the samples only when it is full.
            const std::size_t windows = count > 1024 ? (count - 1024 + 255) / 256 : 0;
            ASSERT_EQ(builder.envelope().size(), windows);
            double sum = 0.0;
            for (std::size_t i = 0; i < windows; ++i) {
                // Exact equality: the builder must add each window's squares in the same order as
                // the reference.
                EXPECT_EQ(builder.envelope()[i], expected[i]) << "window " << i;
                sum += expected[i];
            }
            // builder.sum is the running total of the envelope, the value envelopeStats takes for
            // the mean.
            EXPECT_EQ(builder.sum, sum);
        }
    }
    // Rules out an all-zero reference, which would let every comparison pass trivially.
    EXPECT_GT(expectedSum, 0.0);
}

TEST(BpmStages, StatisticsAndMeanRemoval) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> envelope;
        double min;
        double max;
        double mean;
    };
    // A NaN anywhere makes min, max and mean NaN; values are compared through numberQText so that
    // NaN matches NaN.
    const std::vector<Case> cases = {
        {"one value", {0.5}, 0.5, 0.5, 0.5},
        {"rising", {0.25, 0.5, 1.0}, 0.25, 1.0, 1.75 / 3.0},
        {"all zero", {0.0, 0.0}, 0.0, 0.0, 0.0},
        {"NaN in the middle", {0.25, nan, 1.0}, nan, nan, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double sum = 0.0;
        for (const double v : c.envelope) {
            sum += v;
        }
        const bpm::EnvelopeStats stats = bpm::envelopeStats(c.envelope, sum);
        EXPECT_EQ(numberQText(stats.min), numberQText(c.min));
        EXPECT_EQ(numberQText(stats.max), numberQText(c.max));
        EXPECT_EQ(numberQText(stats.mean), numberQText(c.mean));
    }

    std::vector<double> envelope{1.0, 3.0, 1.0, 3.0};
    // A mean of 2 leaves deviations of ±1, and the return value is their variance, 1.0; the
    // envelope is changed in place.
    EXPECT_EQ(bpm::removeMean(envelope, 2.0), 1.0);
    EXPECT_EQ(envelope, (std::vector<double>{-1.0, 1.0, -1.0, 1.0}));
}

TEST(BpmStages, AutocorrelationCoversTheRangeAndLagsWithoutPairsAreZero) {
    // A mean-free wave 1, 0, -1, 0 with variance 0.5: 1.0 at lags 4k, -1.0 at 4k+2, 0.0 at odd lags.
    std::vector<double> envelope;
    for (int i = 0; i < 12; ++i) {
        envelope.push_back(i % 4 == 0 ? 1.0 : i % 4 == 2 ? -1.0 : 0.0);
    }
    // The expected values equal the mean product of the pairs divided by the variance: at lag 4
    // there are 8 pairs, four products of 1 and four of 0, mean 0.5, divided by 0.5 gives 1.0.
    const bpm::Autocorrelation correlation(envelope, 0.5, {1, 14});
    EXPECT_EQ(correlation.pairedEnd(), 12);
    // Lags outside the range, 0 and 15, have no value at all.
    EXPECT_EQ(correlation.at(0), std::nullopt);
    EXPECT_EQ(correlation.at(15), std::nullopt);
    EXPECT_EQ(correlation.at(1), 0.0);
    EXPECT_EQ(correlation.at(2), -1.0);
    EXPECT_EQ(correlation.at(4), 1.0);
    EXPECT_EQ(correlation.at(8), 1.0);
    EXPECT_EQ(correlation.at(9), 0.0);
    EXPECT_EQ(correlation.at(12), 0.0); // no pairs
    EXPECT_EQ(correlation.at(14), 0.0);
    const bpm::Peak best = bpm::strongestLag(correlation);
    EXPECT_EQ(best.lag, 4); // the first of the equal peaks
    EXPECT_EQ(best.correlation, 1.0);

    // A range that starts beyond the envelope: every lag is 0.0 and the first one is the peak.
    const bpm::Autocorrelation far(envelope, 0.5, {20, 30});
    EXPECT_EQ(far.at(25), 0.0);
    EXPECT_EQ(bpm::strongestLag(far).lag, 20);
    EXPECT_EQ(bpm::strongestLag(far).correlation, 0.0);

    // A variance of NaN makes every correlation NaN: nothing beats -1.0.
    const bpm::Autocorrelation broken(envelope, std::numeric_limits<double>::quiet_NaN(), {1, 8});
    EXPECT_EQ(bpm::strongestLag(broken).lag, 0);
    EXPECT_EQ(bpm::strongestLag(broken).correlation, -1.0);
}

TEST(BpmStages, HarmonicsAreSearchedNearEachFractionOfTheBestLag) {
    // Impulses every 60 frames with weaker ones halfway: lag 30 correlates well; near 20 (a
    // third) and 15 (a quarter) nothing does.
    std::vector<double> envelope(3000, 0.0);
    for (std::size_t i = 0; i < envelope.size(); i += 30) {
        envelope[i] = i % 60 == 0 ? 1.0 : 0.6;
    }
    double sum = 0.0;
    for (const double v : envelope) {
        sum += v;
    }
    const double variance = bpm::removeMean(envelope, sum / static_cast<double>(envelope.size()));
    // The range 8 to 70 holds 60 and its half, and the peak is 60, where the full pattern repeats.
    const bpm::Autocorrelation correlation(envelope, variance, {8, 70});
    const bpm::Peak best = bpm::strongestLag(correlation);
    EXPECT_EQ(best.lag, 60);
    const std::vector<bpm::Harmonic> harmonics = bpm::strongHarmonics(correlation, best);
    ASSERT_EQ(harmonics.size(), 1u);
    EXPECT_EQ(harmonics[0].factor, 2);
    EXPECT_EQ(harmonics[0].lag, 30);
    // The half's correlation is only required to exceed 0.45 of the best.
    EXPECT_GT(harmonics[0].correlation, 0.45 * best.correlation);
    EXPECT_EQ(correlation.at(30), harmonics[0].correlation);
    // Near the fractions of lag 8 (and below the range) nothing is strong.
    EXPECT_TRUE(bpm::strongHarmonics(correlation, {8, 1.0}).empty());
}

TEST(BpmStages, TempoOfALag) {
    struct Case {
        std::int64_t lag;
        std::int64_t rate;
        double bpm;
    };
    // Lag 0 gives 120 instead of dividing by zero; otherwise the tempo is 60 / (lag / (rate /
    // 256)), so at 48000 Hz, 48000 / 256 = 187.5 and 60 * 187.5 / 58 = 193.9655...
    for (const Case& c : std::vector<Case>{{0, 44100, 120.0},
                                           {86, 44100, 120.18531976744185},
                                           {64, 44100, 161.4990234375},
                                           {16, 8000, 117.1875},
                                           {58, 48000, 193.9655172413793}}) {
        SCOPED_TRACE(c.lag);
        EXPECT_EQ(bpm::bpmOfLag(c.lag, c.rate), c.bpm);
    }
}
