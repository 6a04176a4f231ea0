/*
 * Checks ProjectService's mixdown in two layers: the pure text builders (filter graph, channel
 * factor text, argument list, ffmpeg lookup) are compared string for string, then exportMixdown is
 * run end to end through a fixture that owns a fresh temp folder and a service. End-to-end cases
 * capture log output with CapturedOutput and compare the returned message and the log records.
 * They cover no active track, ffmpeg missing from PATH, ffmpeg exiting with an error, and a real
 * export whose MP3 is inspected with ffprobe.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <limits>

#include <qcoro/qcorotask.h>

#include "features/project/project_service.h"
#include "project_fixtures.h"
#include "test_support.h"

namespace {

// Builds a MixerState that holds only the given tracks; every other field keeps its default.
MixerState stateOf(std::vector<Track> tracks) {
    MixerState s;
    s.tracks = std::move(tracks);
    return s;
}

// Expected graph for a single track: scale by volume, force stereo, pan each side by its factor
// expression, then pass through amix with one input and normalize=0, so amix does not rescale by
// the number of inputs.
QString singleGraph(const QString& volume, const QString& left, const QString& right) {
    return QStringLiteral("[0:a]volume=%1,aformat=channel_layouts=stereo,pan=stereo|c0=%2|c1=%3[a0];"
                          "[a0]amix=inputs=1:duration=longest:normalize=0[out]")
        .arg(volume, left, right);
}

// Pan -0.5 on B leaves its left channel whole and scales the right by 1 + (-0.5) = 0.500. Inputs
// are numbered in track order, and their labels a0 and a1 feed amix with inputs=2.
TEST(Mixdown, FilterGraphForTwoTracksReadsExactly) {
    const MixerState state = stateOf({makeTrack(0, QStringLiteral("A"), QStringLiteral("/a.wav"), 1.0, 0.0),
                                      makeTrack(1, QStringLiteral("B"), QStringLiteral("/b.wav"), 0.8, -0.5)});
    EXPECT_EQ(ProjectService::filterGraph(state),
              QStringLiteral("[0:a]volume=1.0,aformat=channel_layouts=stereo,pan=stereo|c0=c0|c1=c1[a0];"
                             "[1:a]volume=0.8,aformat=channel_layouts=stereo,pan=stereo|c0=c0|c1=0.500*c1[a1];"
                             "[a0][a1]amix=inputs=2:duration=longest:normalize=0[out]"));
}

// A positive pan scales the left side by 1 - pan, and a negative pan scales the right side by 1 +
// pan. A factor of exactly 1 is written as the bare channel. Exactly 0 is written "0", while
// 0.9995 rounds to "0.000". Volume is the shortest round-trip text, with ".0" added when it is
// integral ("1e-7" stays as it is). Pan is not clamped: 3.0 gives a left factor of 1 - 3 = -2.000.
// Pan -0.0 counts as centre.
TEST(Mixdown, VolumeAndPanTexts) {
    struct Case {
        double volume, pan;
        const char *v, *left, *right;
    };
    const Case cases[] = {
        {1.0, 0.0, "1.0", "c0", "c1"},
        {0.0, 1.0, "0.0", "0*c0", "c1"},
        {0.75, -1.0, "0.75", "c0", "0*c1"},
        {1.0, 0.25, "1.0", "0.750*c0", "c1"},
        {0.1 + 0.2, -0.0625, "0.30000000000000004", "c0", "0.938*c1"},
        {1e-7, 0.9995, "1e-7", "0.000*c0", "c1"},
        {2.0, 3.0, "2.0", "-2.000*c0", "c1"},
        {1.0, -0.0, "1.0", "c0", "c1"},
    };
    // Each case is a one-track mix, so the whole graph can be compared to singleGraph.
    for (const Case& c : cases) {
        const MixerState state = stateOf({makeTrack(0, QStringLiteral("T"), QStringLiteral("/t.wav"), c.volume, c.pan)});
        EXPECT_EQ(ProjectService::filterGraph(state),
                  singleGraph(QLatin1String(c.v), QLatin1String(c.left), QLatin1String(c.right)))
            << "pan " << c.pan;
    }
}

// Rounding to three decimals follows the stored binary value, not the decimal literal: 0.0625 is
// exact and ties away to 0.063, while 1.0005 gives 1.000 and 0.1235 gives 0.123. A tiny negative
// such as -0.0001 keeps its sign as "-0.000".
TEST(Mixdown, ChannelFactorsRoundTheExactValueTiesAwayFromZero) {
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.500"},     {0.0625, "0.063"},  {0.7071, "0.707"},  {-0.0625, "-0.063"}, {0.0005, "0.001"},
        {0.0015, "0.002"},  {0.9375, "0.938"},  {1.0005, "1.000"},  {0.9995, "1.000"},   {9.9995, "9.999"},
        {123.4565, "123.457"}, {0.1235, "0.123"}, {-0.0001, "-0.000"}, {2.0, "2.000"},   {1e22, "10000000000000000000000.000"},
    };
    for (const auto& [factor, text] : cases) {
        EXPECT_EQ(ProjectService::channelFactorText(factor), QLatin1String(text)) << factor;
    }
}

// Output is always fixed notation: 1e23 prints its exact binary value 99999999999999991611392. The
// largest double has 309 integer digits, plus ".000" makes 313 characters.
TEST(Mixdown, HugeChannelFactorsKeepThreeDecimalsWithoutExponent) {
    // Pan is stored unclamped, so a project file can bring any factor.
    const std::pair<double, const char*> cases[] = {
        {-1e21, "-1000000000000000000000.000"},
        {1e23, "99999999999999991611392.000"},
        {-123456789012345678901234567890.0, "-123456789012345677877719597056.000"},
    };
    for (const auto& [factor, text] : cases) {
        EXPECT_EQ(ProjectService::channelFactorText(factor), QLatin1String(text)) << factor;
    }
    const QString largest = ProjectService::channelFactorText(std::numeric_limits<double>::max());
    EXPECT_EQ(largest.size(), 309 + 4);
    EXPECT_TRUE(largest.startsWith(QLatin1String("17976931348623157"))) << largest.toStdString();
    EXPECT_TRUE(largest.endsWith(QLatin1String(".000")));
    EXPECT_FALSE(largest.contains(QLatin1Char('e')));

    // Pan 1e21 gives a left factor of 1 - 1e21, printed as -1e21. Pan -1e21 gives a right factor
    // of 1 + (-1e21), printed the same way, and that text must reach the graph unchanged.
    const MixerState state = stateOf({makeTrack(0, QStringLiteral("a"), QStringLiteral("/a.wav"), 1.0, 1e21),
                                      makeTrack(1, QStringLiteral("b"), QStringLiteral("/b.wav"), 1.0, -1e21)});
    const QString graph = ProjectService::filterGraph(state);
    EXPECT_TRUE(graph.contains(QLatin1String("c0=-1000000000000000000000.000*c0|c1=c1[a0]"))) << graph.toStdString();
    EXPECT_TRUE(graph.contains(QLatin1String("c0=c0|c1=-1000000000000000000000.000*c1[a1]"))) << graph.toStdString();
}

// A track counts only if it has an audio path and is not muted; solo plays no part. The surviving
// tracks are renumbered from 0 in order, so /p.wav becomes input 0. The arguments are one -i per
// input, the graph, -map [out], -y to overwrite, and then the output path.
TEST(Mixdown, ActiveTracksAreThoseWithAudioNotMutedRegardlessOfSolo) {
    const MixerState state = stateOf({
        makeTrack(0, QStringLiteral("no audio"), std::nullopt),
        makeTrack(1, QStringLiteral("muted and soloed"), QStringLiteral("/m.wav"), 1.0, 0.0, true, true),
        makeTrack(2, QStringLiteral("plain"), QStringLiteral("/p.wav")),
        makeTrack(3, QStringLiteral("soloed"), QStringLiteral("/s.wav"), 0.5, 0.0, false, true),
    });
    EXPECT_EQ(ProjectService::exportArguments(state, QStringLiteral("/out/mix.mp3")),
              (QStringList{QStringLiteral("-i"), QStringLiteral("/p.wav"), QStringLiteral("-i"), QStringLiteral("/s.wav"),
                           QStringLiteral("-filter_complex"),
                           QStringLiteral("[0:a]volume=1.0,aformat=channel_layouts=stereo,pan=stereo|c0=c0|c1=c1[a0];"
                                          "[1:a]volume=0.5,aformat=channel_layouts=stereo,pan=stereo|c0=c0|c1=c1[a1];"
                                          "[a0][a1]amix=inputs=2:duration=longest:normalize=0[out]"),
                           QStringLiteral("-map"), QStringLiteral("[out]"), QStringLiteral("-y"),
                           QStringLiteral("/out/mix.mp3")}));
}

// A regular file named ffmpeg in the given folder wins; a folder of that name does not. Otherwise
// the bare name is returned, leaving the search to PATH.
TEST(Mixdown, FfmpegBesideTheExecutableComesFirst) {
    const QString dir = makeTempDir();
    EXPECT_EQ(ProjectService::locateFfmpeg(dir), QStringLiteral("ffmpeg"));
    QDir(dir).mkdir(QStringLiteral("ffmpeg"));
    EXPECT_EQ(ProjectService::locateFfmpeg(dir), QStringLiteral("ffmpeg")) << "a folder is no program";
    QDir(dir).rmdir(QStringLiteral("ffmpeg"));
    writeFile(dir + QStringLiteral("/ffmpeg"), QByteArray("#!/bin/sh\n"));
    EXPECT_EQ(ProjectService::locateFfmpeg(dir), dir + QStringLiteral("/ffmpeg"));
    QDir(dir).removeRecursively();
}

// Each test gets its own temp folder, removed afterwards; exportTo blocks on the export coroutine
// with QCoro::waitFor.
class MixdownExport : public ::testing::Test {
protected:
    void SetUp() override { dir = makeTempDir(QStringLiteral("morlaven_mixdown_")); }
    void TearDown() override { QDir(dir).removeRecursively(); }
    QString exportTo(const MixerState& state, const QString& path) {
        return QCoro::waitFor(service.exportMixdown(state, path));
    }
    ProjectService service{Logger(QStringLiteral("ProjectService"))};
    QString dir;
};

// The error is returned before anything is logged or started, so no output file appears.
TEST_F(MixdownExport, NothingActiveIsAnErrorWithoutLogOrProcess) {
    CapturedOutput out;
    const MixerState state = stateOf({makeTrack(0, QStringLiteral("A")),
                                      makeTrack(1, QStringLiteral("B"), QStringLiteral("/b.wav"), 1.0, 0.0, true)});
    EXPECT_EQ(exportTo(state, dir + QStringLiteral("/x.mp3")), QStringLiteral("Error: No active tracks to export."));
    EXPECT_TRUE(out.records.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/x.mp3")));
}

// PATH is pointed at the empty temp folder so a bare "ffmpeg" cannot be found.
TEST_F(MixdownExport, MissingFfmpegIsReportedAsAnException) {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.toUtf8()); // a folder without ffmpeg
    CapturedOutput out;
    const QString message = exportTo(stateOf({makeTrack(0, QStringLiteral("A"), QStringLiteral("/a.wav"))}),
                                     dir + QStringLiteral("/x.mp3"));
    // PATH is restored before any ASSERT, because a failing assertion returns early and would
    // otherwise leave later tests without ffmpeg.
    qputenv("PATH", path);

    EXPECT_TRUE(message.startsWith(QStringLiteral("Error: Exception during export: "))) << message.toStdString();
    // The two records are an INFO line with the argument list and a SEVERE line whose text equals
    // the message after its prefix.
    ASSERT_EQ(out.records.size(), 2);
    EXPECT_TRUE(out.records[0].startsWith(QStringLiteral("INFO: Exporting with ffmpeg: [-i, /a.wav, -filter_complex, ")));
    EXPECT_EQ(out.records[1], QStringLiteral("SEVERE: Export failed: ") +
                                  message.mid(QStringLiteral("Error: Exception during export: ").size()));
}

// A missing input lets ffmpeg start but exit with an error, so the message carries a non-zero code
// and stderr naming the path; DotMatchesEverythingOption lets stderr span lines.
TEST_F(MixdownExport, FfmpegFailureGivesItsCodeAndStandardError) {
    CapturedOutput out;
    const QString missing = dir + QStringLiteral("/no_such_take.wav");
    const QString message = exportTo(stateOf({makeTrack(0, QStringLiteral("A"), missing)}), dir + QStringLiteral("/x.mp3"));

    const QRegularExpression shape(QStringLiteral("^Error: FFmpeg failed \\(code (\\d+)\\)\\.\nstderr: (.*)$"),
                                   QRegularExpression::DotMatchesEverythingOption);
    const auto match = shape.match(message);
    ASSERT_TRUE(match.hasMatch()) << message.toStdString();
    EXPECT_NE(match.captured(1), QStringLiteral("0"));
    EXPECT_TRUE(match.captured(2).contains(missing));
    ASSERT_EQ(out.records.size(), 2);
    EXPECT_EQ(out.records[1], QStringLiteral("SEVERE: FFmpeg failed with exit code ") + match.captured(1));
}

// Inputs differ in channels (1 vs 2), rate (44100 vs 48000) and length (1 s vs 2 s). The output
// path contains a space to check that arguments are passed without a shell.
TEST_F(MixdownExport, RealExportOfTwoTracksIsAStereoMp3OfTheLongestLength) {
    writeFile(dir + QStringLiteral("/one.wav"), wavTone(1.0, 1, 44100, 440.0));
    writeFile(dir + QStringLiteral("/two.wav"), wavTone(2.0, 2, 48000, 660.0));
    const MixerState state = stateOf({makeTrack(0, QStringLiteral("A"), dir + QStringLiteral("/one.wav"), 1.0, 0.5),
                                      makeTrack(1, QStringLiteral("B"), dir + QStringLiteral("/two.wav"), 0.8, -0.5)});
    const QString output = dir + QStringLiteral("/mix down.mp3");
    CapturedOutput out;

    EXPECT_EQ(exportTo(state, output), QStringLiteral("Success: Exported to ") + output);

    ASSERT_EQ(out.records.size(), 2);
    EXPECT_EQ(out.records[1], QStringLiteral("INFO: Export successful: ") + output);
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=codec_name,channels:format=duration"),
                                            QStringLiteral("-of"), QStringLiteral("default=nw=1"), output});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString info = QString::fromUtf8(probe.readAllStandardOutput());
    // The stereo result comes from aformat plus pan, and duration=longest makes it about 2 s, the
    // longer take.
    EXPECT_TRUE(info.contains(QStringLiteral("codec_name=mp3"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("channels=2"))) << info.toStdString();
    const auto duration = QRegularExpression(QStringLiteral("duration=([0-9.]+)")).match(info);
    ASSERT_TRUE(duration.hasMatch()) << info.toStdString();
    EXPECT_NEAR(duration.captured(1).toDouble(), 2.0, 0.1);
}

} // namespace
