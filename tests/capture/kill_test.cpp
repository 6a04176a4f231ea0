/*
 * Runs the kill helper as a child process and reads its stdout lines to learn when recording began
 * and how many frames the input had delivered. It kills the helper two seconds after the
 * "recording" line, then reopens the WAV with libsndfile. The take must be 44100 Hz stereo 16-bit
 * PCM and hold at least the delivered count minus one second of frames. Every surviving frame must
 * match the helper's tone, left as generated and right inverted.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <iostream>

#include "take_file.h"
#include "test_support.h"

namespace {

// Records in another process, kills it without warning, and opens what it left.
TEST(CaptureKill, AKilledRecordingLeavesAPlayableTake) {
    const QString dir = makeTempDir();
    const QString path = dir + QStringLiteral("/killed.wav");
    QProcess helper;
    helper.start(QStringLiteral(CAPTURE_KILL_HELPER), {path});
    ASSERT_TRUE(helper.waitForStarted(5000));

    std::uint64_t delivered = 0;
    bool recording = false;
    QElapsedTimer sinceStart;
    // Drains every complete line; each "delivered" report overwrites the last, so the variable
    // ends at the latest count.
    auto readLines = [&] {
        while (helper.canReadLine()) {
            const QByteArray line = helper.readLine().trimmed();
            if (line == "recording") {
                recording = true;
                sinceStart.start();
            } else if (line.startsWith("delivered ")) {
                delivered = line.mid(10).toULongLong();
            }
        }
    };
    // Each wait fails after 5 s with the helper's stderr, so a helper that died or hung fails the
    // test instead of looping forever.
    while (!(recording && sinceStart.elapsed() >= 2000)) {
        ASSERT_TRUE(helper.waitForReadyRead(5000)) << "the helper stopped talking: " << helper.readAllStandardError().toStdString();
        readLines();
    }
    helper.kill(); // SIGKILL: no clean-up of any kind
    ASSERT_TRUE(helper.waitForFinished(5000));
    // Picks up reports already buffered before the kill, so the bound below uses the latest count.
    readLines();
    ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit);

    const TakeFile take = readTake(path);
    ASSERT_TRUE(take.opened) << "libsndfile cannot open the killed take";
    EXPECT_EQ(take.info.samplerate, 44100);
    EXPECT_EQ(take.info.channels, 2);
    EXPECT_EQ(take.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // All but the last second survives, and what survives is the tone, unbroken.
    ASSERT_GT(delivered, 44100u);
    // For example, 132300 frames delivered (3 s) requires at least 88200 frames in the file.
    EXPECT_GE(static_cast<std::uint64_t>(take.frames()), delivered - 44100);
    for (std::int64_t i = 0; i < take.frames(); ++i) {
        const float v = sineAt(static_cast<std::uint64_t>(i), 441.0, 0.5, 44100.0);
        // The 1e-4 tolerance exceeds the 16-bit quantisation step of about 3e-5.
        ASSERT_NEAR(take.at(i, 0), v, 1e-4) << "frame " << i;
        ASSERT_NEAR(take.at(i, 1), -v, 1e-4) << "frame " << i;
    }
    std::cout << "[ figure ] killed after " << delivered << " frames delivered; " << take.frames()
              << " frames survived (" << static_cast<double>(take.frames()) / 44100.0 << " s of "
              << static_cast<double>(delivered) / 44100.0 << " s)\n";
    QDir(dir).removeRecursively();
}

} // namespace
