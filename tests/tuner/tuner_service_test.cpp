/*
 * Checks the tuner service at two levels: the WAV bytes it builds for a tone, and how it plays,
 * loops, stops and replaces tones on the null-backend engine. The byte tests compare toneWav
 * output with a fixed 44-byte header and with sample values read back little-endian after it. The
 * playback tests route the service's temporary folder to a fresh directory through
 * FakeDirectories, whose per-lookup delays make concurrent playTone calls finish out of order,
 * then render engine frames and measure them. Failures are observed with waitRethrowing, since
 * those tasks end by throwing.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/tuner/domain/tuner_service.h"
#include "test_support.h"
#include "tuner_fixture.h"

using namespace tunertest;

namespace {

std::int16_t sampleAt(const QByteArray& wav, int index) {
    // Samples are 16-bit little-endian after the header: low byte first, then the high byte
    // shifted into place.
    const auto lo = static_cast<std::uint8_t>(wav[TunerService::headerSize + 2 * index]);
    const auto hi = static_cast<std::uint8_t>(wav[TunerService::headerSize + 2 * index + 1]);
    // Going through uint16 before int16 makes bytes such as 0xFF, 0xFF read as -1 rather than
    // 65535.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as an empty array, which the size checks then reject.
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // An ASSERT in a void helper returns only from the helper; the calling test goes on running.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The 44 header bytes every tone file starts with, whatever its frequency.
const std::array<std::uint8_t, 44> kHeader = {
    'R',  'I',  'F',  'F',  0x34, 0xB1, 0x02, 0x00, 'W',  'A',  'V',  'E',  'f',  'm',  't',
    ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x88, 0x58,
    0x01, 0x00, 0x02, 0x00, 0x10, 0x00, 'd',  'a',  't',  'a',  0x10, 0xB1, 0x02, 0x00};

} // namespace

// ---- The tone file itself ----

TEST(TunerToneFile, ByteHelpersTakeTheLowBitsLeastSignificantFirst) {
    struct Case16 {
        std::int64_t value;
        std::array<std::uint8_t, 2> bytes;
    };
    // Only the low 16 bits are kept, so 0x12345 gives 0x45, 0x23, and negative values come out in
    // two's complement: -1 is 0xFF, 0xFF.
    for (const Case16& c : std::vector<Case16>{{0, {0x00, 0x00}},
                                               {513, {0x01, 0x02}},
                                               {32767, {0xFF, 0x7F}},
                                               {-1, {0xFF, 0xFF}},
                                               {-32767, {0x01, 0x80}},
                                               {0x12345, {0x45, 0x23}}}) {
        EXPECT_EQ(TunerService::_int16ToBytes(c.value), c.bytes) << c.value;
    }
    struct Case32 {
        std::int64_t value;
        std::array<std::uint8_t, 4> bytes;
    };
    // The 32-bit helper keeps the low 32 bits the same way: 0x1'0000'0001 gives 1.
    for (const Case32& c : std::vector<Case32>{{176436, {0x34, 0xB1, 0x02, 0x00}},
                                               {44100, {0x44, 0xAC, 0x00, 0x00}},
                                               {-2, {0xFE, 0xFF, 0xFF, 0xFF}},
                                               {0x1'0000'0001LL, {0x01, 0x00, 0x00, 0x00}}}) {
        EXPECT_EQ(TunerService::_int32ToBytes(c.value), c.bytes) << c.value;
    }
}

TEST(TunerToneFile, HeaderAndSamplesOf110Hz) {
    const QByteArray wav = TunerService::toneWav(110.0);
    // 44 header bytes plus 88200 two-byte samples, two seconds at 44100 Hz: 44 + 2 × 88200 =
    // 176444.
    ASSERT_EQ(wav.size(), 176444);
    EXPECT_EQ(std::memcmp(wav.constData(), kHeader.data(), kHeader.size()), 0);
    // Sample 0 is zero and the following samples rise by about 513 each, the start of a sine.
    EXPECT_EQ(sampleAt(wav, 0), 0);
    EXPECT_EQ(sampleAt(wav, 1), 513);
    EXPECT_EQ(sampleAt(wav, 2), 1026);
    EXPECT_EQ(sampleAt(wav, 3), 1540);
    // Truncated toward zero, not rounded or floored: -793.57 and -1306.84.
    EXPECT_EQ(sampleAt(wav, 202), -793);
    EXPECT_EQ(sampleAt(wav, 203), -1306);
    // A whole number of cycles: the last sample leads straight back into sample 0.
    EXPECT_EQ(sampleAt(wav, 88199), -513);
}

TEST(TunerToneFile, HeaderDoesNotDependOnFrequencyAndSamplesStayInRange) {
    // 82.41 and 329.63 Hz are the lowest and highest strings; 11025 Hz is a quarter of the rate,
    // four samples per cycle.
    for (double f : {82.41, 329.63, 11025.0}) {
        const QByteArray wav = TunerService::toneWav(f);
        ASSERT_EQ(wav.size(), 176444) << f;
        EXPECT_EQ(std::memcmp(wav.constData(), kHeader.data(), kHeader.size()), 0) << f;
        int low = 0;
        int high = 0;
        for (int i = 0; i < TunerService::sampleCount; ++i) {
            low = std::min<int>(low, sampleAt(wav, i));
            high = std::max<int>(high, sampleAt(wav, i));
        }
        // The lower bound is -32767, so the value -32768 must not appear.
        EXPECT_GE(low, -32767) << f;
        EXPECT_LE(high, 32767) << f;
    }
}

TEST(TunerToneFile, NamesCarryTheFrequencyWithTwoDecimals) {
    const std::vector<std::pair<double, QString>> cases = {
        {82.41, QStringLiteral("tone_82.41.wav")},   {110.0, QStringLiteral("tone_110.00.wav")},
        {246.94, QStringLiteral("tone_246.94.wav")}, {440.126, QStringLiteral("tone_440.13.wav")},
        {0.125, QStringLiteral("tone_0.13.wav")},    {1.005, QStringLiteral("tone_1.00.wav")},
    };
    for (const auto& [f, name] : cases) {
        // Two decimals with rounding: 440.126 gives 440.13, 0.125, exact in binary, gives 0.13,
        // while 1.005 is stored just below itself as a double and gives 1.00.
        EXPECT_EQ(TunerService::toneFileName(f), name) << f;
    }
}

TEST(TunerToneFile, WriteFailureLeavesNoFileBehind) {
    const QString dir = makeTempDir();
    // The subfolder missing does not exist, so the file cannot be opened for writing.
    const QString path = dir + QStringLiteral("/missing/tone_110.00.wav");
    // The failure comes out of the task as std::runtime_error, and no partial file is left at the
    // path.
    EXPECT_THROW(waitRethrowing(TunerService::_generateSineWaveWav(path, 110.0)), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(path));
    QDir(dir).removeRecursively();
}

// ---- Playing tones through the engine ----

class TunerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        startNullEngine();
        dir = makeTempDir();
        directories = std::make_shared<FakeDirectories>(dir);
        appPlugins().pathProvider = directories;
    }
    void TearDown() override {
        appPlugins().pathProvider.reset();
        QDir(dir).removeRecursively();
    }

    // The path the service is expected to use: the fake's folder plus toneFileName.
    QString tonePath(double f) const { return dir + QLatin1Char('/') + TunerService::toneFileName(f); }

    // Waits until every request in flight has finished.
    static void settle(std::vector<QCoro::Task<void>>& tasks) {
        // Each task is awaited in turn; QCoro::waitFor runs the event loop, so the other tasks
        // also progress meanwhile and may finish in any order.
        for (auto& task : tasks) {
            QCoro::waitFor(std::move(task));
        }
        // The extra 20 ms lets work queued by the finished tasks run before the output is
        // measured.
        spinFor(20);
    }

    QString dir;
    std::shared_ptr<FakeDirectories> directories;
};

TEST_F(TunerServiceTest, FirstToneWritesTheFileAndPlaysItLoopedAtTheVolume) {
    TunerService tuner;
    // The first request writes the tone file into the fake's folder, then starts a voice.
    QCoro::waitFor(tuner.playTone(82.41));
    const QByteArray written = readAll(tonePath(82.41));
    ASSERT_EQ(written.size(), 176444);
    // The written bytes equal what toneWav builds for the same frequency.
    EXPECT_EQ(written, TunerService::toneWav(82.41));
    ASSERT_TRUE(tuner.currentHandle().has_value());
    EXPECT_TRUE(AudioService::instance().engine()->getIsValidVoiceHandle(*tuner.currentHandle()));

    // One second at the default volume 0.5; the peak check rules out a second voice.
    const std::vector<double> second = renderLeft(kRate);
    EXPECT_NEAR(toneAmplitude(second, 82.41), 0.5, 0.02);
    EXPECT_LE(peak(second), 0.5 + 1e-6);
    // Still sounding after the two seconds of the file: it loops.
    renderLeft(kRate);
    // The third second lies past the two seconds the file holds, so the tone sounds there only
    // because the voice loops; the tolerance is wider than for the first second.
    EXPECT_NEAR(toneAmplitude(renderLeft(kRate), 82.41), 0.5, 0.05);
    QCoro::waitFor(tuner.stopTone());
}

TEST_F(TunerServiceTest, ExistingFileIsReusedUnchanged) {
    // A file of a different tone under the name: what is there is what plays.
    const QByteArray other = TunerService::toneWav(440.0);
    // A 440 Hz file stored under the 110 Hz name.
    writeAll(tonePath(110.0), other);
    TunerService tuner;
    QCoro::waitFor(tuner.playTone(110.0));
    // The file is not rewritten, and the engine plays 440 Hz while 110 Hz stays below 0.02.
    EXPECT_EQ(readAll(tonePath(110.0)), other);
    const std::vector<double> sound = renderLeft(kRate / 2);
    EXPECT_NEAR(toneAmplitude(sound, 440.0), 0.5, 0.02);
    EXPECT_LT(toneAmplitude(sound, 110.0), 0.02);
    QCoro::waitFor(tuner.stopTone());
}

TEST_F(TunerServiceTest, FileThatIsNotAWavIsKeptAndNothingSounds) {
    const QByteArray junk("this is not a WAV file at all");
    writeAll(tonePath(82.41), junk);
    // CapturedOutput collects the log records written while it exists, for the check below.
    CapturedOutput output;
    TunerService tuner;
    QCoro::waitFor(tuner.playTone(82.41));
    // Loading fails, so no handle is kept, the junk file stays unchanged, and a SEVERE record
    // naming the path is logged.
    EXPECT_FALSE(tuner.currentHandle().has_value());
    EXPECT_EQ(readAll(tonePath(82.41)), junk);
    const QString prefix = QStringLiteral("SEVERE: Error loading file '%1': ").arg(tonePath(82.41));
    EXPECT_TRUE(std::any_of(output.records.begin(), output.records.end(),
                            [&](const QString& r) { return r.startsWith(prefix); }))
        << output.records.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(peak(renderLeft(4096)), 0.0);
}

TEST_F(TunerServiceTest, VolumeIsClampedStoredAndUsedByTheNextTone) {
    TunerService tuner;
    EXPECT_EQ(tuner.volume(), 0.5);
    // setVolume clamps to the range 0 to 1: 1.7 is stored as 1.0, -0.2 as 0.0, and 0.25 as given.
    for (const auto& [asked, stored] : std::vector<std::pair<double, double>>{{1.7, 1.0}, {-0.2, 0.0}, {0.25, 0.25}}) {
        tuner.setVolume(asked);
        EXPECT_EQ(tuner.volume(), stored) << asked;
    }
    QCoro::waitFor(tuner.playTone(196.0));
    // The tone started after the change plays at the stored 0.25.
    EXPECT_NEAR(toneAmplitude(renderLeft(kRate / 2), 196.0), 0.25, 0.01);
    // Applied to the sounding voice at once.
    tuner.setVolume(0.75);
    EXPECT_NEAR(toneAmplitude(renderLeft(kRate / 2), 196.0), 0.75, 0.02);
    QCoro::waitFor(tuner.stopTone());
}

TEST_F(TunerServiceTest, StopSilencesAndASecondStopDoesNothing) {
    TunerService tuner;
    QCoro::waitFor(tuner.playTone(146.83));
    const auto handle = tuner.currentHandle();
    ASSERT_TRUE(handle.has_value());
    // stopTone clears the handle and ends the voice in the engine; the second stop, with nothing
    // playing, completes and changes nothing.
    QCoro::waitFor(tuner.stopTone());
    EXPECT_FALSE(tuner.currentHandle().has_value());
    EXPECT_FALSE(AudioService::instance().engine()->getIsValidVoiceHandle(*handle));
    QCoro::waitFor(tuner.stopTone());
    EXPECT_FALSE(tuner.currentHandle().has_value());
    // The first 1024 frames are skipped so a fade-out can end before the silence check.
    renderLeft(1024);
    EXPECT_EQ(peak(renderLeft(4096)), 0.0);
}

// Fast string changes: however the requests overlap, exactly one looping voice is left, that
// of the latest request.
TEST_F(TunerServiceTest, OverlappingRequestsLeaveOnlyTheLatestTone) {
    struct Case {
        const char* name;
        std::vector<double> frequencies;
        std::deque<int> lookupDelaysMs;
    };
    // Delays are taken by successive folder lookups in order, so {60, 30, 0} makes the first
    // request wait longest and finish last.
    const std::vector<Case> cases = {
        {"in order", {82.41, 110.0, 146.83}, {}},
        {"earlier requests finish last", {82.41, 110.0, 146.83}, {60, 30, 0}},
        {"back to the first string", {82.41, 110.0, 82.41}, {40, 0, 0}},
        {"same string twice", {196.0, 196.0}, {30, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TunerService tuner;
        QCoro::waitFor(tuner.playTone(329.63)); // a tone already sounding
        // The delays are set only after the 329.63 Hz tone has started, so that tone uses none of
        // them.
        directories->delaysMs = c.lookupDelaysMs;
        std::vector<QCoro::Task<void>> tasks;
        for (double f : c.frequencies) {
            // All requests are started before any is awaited, so they run interleaved.
            tasks.push_back(tuner.playTone(f));
        }
        settle(tasks);

        const double latest = c.frequencies.back();
        ASSERT_TRUE(tuner.currentHandle().has_value());
        const std::vector<double> sound = renderLeft(kRate);
        // One voice at 0.5: two voices of the same tone would reach 1.0.
        EXPECT_LE(peak(sound), 0.5 + 1e-6);
        EXPECT_NEAR(toneAmplitude(sound, latest), 0.5, 0.02);
        // Every other frequency used here, including the tone that was already sounding, must be
        // close to silent.
        for (double f : {82.41, 110.0, 146.83, 196.0, 329.63}) {
            if (f != latest) {
                EXPECT_LT(toneAmplitude(sound, f), 0.03) << f;
            }
        }
        QCoro::waitFor(tuner.stopTone());
        renderLeft(1024);
        EXPECT_EQ(peak(renderLeft(4096)), 0.0) << "a voice was left without a handle";
    }
}

TEST_F(TunerServiceTest, StopWhileAToneIsStillStartingKeepsSilence) {
    TunerService tuner;
    // A 40 ms lookup delay keeps the play request in its folder lookup while stop is issued.
    directories->delaysMs = {40};
    auto play = tuner.playTone(110.0);
    auto stop = tuner.stopTone();
    QCoro::waitFor(std::move(play));
    QCoro::waitFor(std::move(stop));
    spinFor(20);
    // Although the start finishes after the stop was issued, no handle is kept and nothing sounds.
    EXPECT_FALSE(tuner.currentHandle().has_value());
    renderLeft(1024);
    EXPECT_EQ(peak(renderLeft(4096)), 0.0);
}

TEST_F(TunerServiceTest, ServiceDestroyedWhileAToneStartsLeavesNothingSounding) {
    directories->delaysMs = {30};
    QCoro::Task<void> play;
    {
        // The service is destroyed at the end of this block while the play request still waits in
        // its 30 ms lookup.
        TunerService tuner;
        play = tuner.playTone(110.0);
        QCoro::Task<void> stop = tuner.stopTone(); // what the dialog does as it goes away
        QCoro::waitFor(std::move(stop));
    }
    // The play task is awaited after its service is gone; it completes and leaves no voice
    // playing.
    QCoro::waitFor(std::move(play));
    spinFor(20);
    renderLeft(1024);
    EXPECT_EQ(peak(renderLeft(4096)), 0.0);
}

TEST_F(TunerServiceTest, FailuresEndPlayToneWithAnError) {
    TunerService tuner;
    // The fake's temporary() now throws, and the error reaches the caller of playTone.
    directories->fail = true;
    EXPECT_THROW(waitRethrowing(tuner.playTone(110.0)), std::runtime_error);
    directories->fail = false;

    // A frequency that is not a number has no samples and no file name.
    EXPECT_THROW(waitRethrowing(tuner.playTone(std::nan(""))), std::invalid_argument);
    // No file was written for the NaN request.
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());

    appPlugins().pathProvider.reset();
    // With no path provider at all, playTone also ends with std::runtime_error and keeps no
    // handle.
    EXPECT_THROW(waitRethrowing(tuner.playTone(110.0)), std::runtime_error);
    EXPECT_FALSE(tuner.currentHandle().has_value());
}

// The loop restarts at sample 0 every two seconds. At 110 Hz (220 whole cycles) that seam
// is invisible; at 82.41 Hz the wave jumps there.
TEST_F(TunerServiceTest, LoopIsSeamlessAt110HzAndJumpsAt8241Hz) {
    struct Case {
        double frequency;
        bool seamless;
    };
    for (const Case& c : {Case{110.0, true}, Case{82.41, false}}) {
        SCOPED_TRACE(c.frequency);
        TunerService tuner;
        tuner.setVolume(1.0);
        QCoro::waitFor(tuner.playTone(c.frequency));
        // At volume 1.0 the output can be compared with sin directly; the render covers the file's
        // length plus 4000 frames, past the first restart.
        const std::vector<double> out = renderLeft(static_cast<std::size_t>(TunerService::sampleCount) + 4000);
        // The voice starts on the first rendered frame: sample 1 of the file is the first non-zero one.
        std::size_t start = 0;
        // Sample 0 of the file is zero, so the first non-zero frame holds sample 1 and the frame
        // before it holds sample 0.
        while (start < out.size() && out[start] == 0.0) {
            ++start;
        }
        ASSERT_LT(start, 100u);
        start -= 1;
        const double w = 2.0 * M_PI * c.frequency / kRate;
        // Largest distance from the ideal continuing sine just after the seam.
        double seamError = 0.0;
        for (std::size_t k = 0; k < 200; ++k) {
            // Frame n after the start matches sin(w·n) only if the wave continues across the seam:
            // 110 Hz fills 220 whole cycles, while 82.41 Hz fills 164.82 and leaves a phase step.
            const std::size_t n = static_cast<std::size_t>(TunerService::sampleCount) + k;
            seamError = std::max(seamError, std::abs(out[start + n] - std::sin(w * static_cast<double>(n))));
        }
        if (c.seamless) {
            // 1e-3 leaves room for the truncation to 16 bits, about 1/32767 per sample.
            EXPECT_LT(seamError, 1e-3);
        } else {
            EXPECT_GT(seamError, 0.1);
        }
        QCoro::waitFor(tuner.stopTone());
    }
}

TEST_F(TunerServiceTest, WithoutARunningEngineNothingSoundsAndNothingFails) {
    // With the engine reset, playTone completes without an error and keeps no handle.
    AudioService::instance().resetForTesting();
    TunerService tuner;
    QCoro::waitFor(tuner.playTone(110.0));
    EXPECT_FALSE(tuner.currentHandle().has_value());
    // The file is written all the same, ready for later.
    EXPECT_EQ(readAll(tonePath(110.0)).size(), 176444);
}
