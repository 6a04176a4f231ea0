/*
 * Checks how log lines are formatted and how Logger filters records and feeds listeners.
 * formatLogTime always prints milliseconds and appends microseconds only when they are not zero.
 * formatLogLine joins level, time and message. Logger drops records below the static root level
 * and hands each kept record, with its logger name, error and stack trace, to registered
 * listeners. CapturedOutput collects what was printed during a test.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "test_support.h"

TEST(LogLine, TimeShowsMicrosecondsOnlyWhenNotZero) {
    const QDateTime t(QDate(2026, 3, 4), QTime(9, 3, 7, 250));
    // With zero microseconds the three millisecond digits stand alone; 5 microseconds add three
    // more digits, turning .250 into .250005.
    EXPECT_EQ(formatLogTime(t, 0), QStringLiteral("2026-03-04 09:03:07.250"));
    EXPECT_EQ(formatLogTime(t, 5), QStringLiteral("2026-03-04 09:03:07.250005"));
    // A three-digit year is zero-padded to four digits, and 7 ms with 120 µs gives .007120.
    EXPECT_EQ(formatLogTime(QDateTime(QDate(812, 12, 31), QTime(23, 59, 59, 7)), 120),
              QStringLiteral("0812-12-31 23:59:59.007120"));
}

TEST(LogLine, LevelTimeMessage) {
    LogRecord r{Level::WARNING, QStringLiteral("Permission denied for recording"), QStringLiteral("RecorderService"),
                QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6)), 0, std::nullopt, std::nullopt};
    // The logger name given in the record is not part of the formatted line.
    EXPECT_EQ(formatLogLine(r), QStringLiteral("WARNING: 2026-01-02 03:04:05.006: Permission denied for recording"));
}

TEST(Logger, RootLevelAllLetsFineThrough) {
    CapturedOutput out;
    Logger::setRootLevel(Level::ALL);
    // With the root level at ALL, both FINE and FINEST records pass, whichever logger sends them.
    Logger(QStringLiteral("MetronomeService")).fine(QStringLiteral("fine detail"));
    Logger(QStringLiteral("AudioService")).finest(QStringLiteral("finest detail"));
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("FINE: fine detail"), QStringLiteral("FINEST: finest detail")}));
}

TEST(Logger, RecordsBelowTheRootLevelAreDropped) {
    CapturedOutput out;
    Logger::setRootLevel(Level::WARNING);
    Logger log(QStringLiteral("ProjectService"));
    log.info(QStringLiteral("quiet"));
    log.severe(QStringLiteral("loud"));
    // Puts the root level back to ALL before the check, so later tests do not run filtered at
    // WARNING.
    Logger::setRootLevel(Level::ALL);
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("SEVERE: loud")}));
}

TEST(Logger, ListenerMayPrintWithoutDeadlock) {
    CapturedOutput out;
    // The listener prints from inside the logging call itself; the test passes only if that
    // re-entry neither blocks nor yields more than one line.
    const int id = Logger::addListener([](const LogRecord& r) { consolePrint(formatLogLine(r)); });
    Logger(QStringLiteral("AudioService")).info(QStringLiteral("SoLoud initialized"));
    // Removing by the id returned from addListener stops later records from reaching this lambda.
    Logger::removeListener(id);
    ASSERT_EQ(out.lines.size(), 1);
    EXPECT_TRUE(out.lines[0].startsWith(QStringLiteral("INFO: ")));
    EXPECT_TRUE(out.lines[0].endsWith(QStringLiteral(": SoLoud initialized")));
}

TEST(Logger, CarriesErrorAndStackTrace) {
    std::optional<LogRecord> seen;
    const int id = Logger::addListener([&](const LogRecord& r) { seen = r; });
    Logger::setRootLevel(Level::ALL);
    // The second and third arguments to severe end up in the record's error and stackTrace fields.
    Logger(QStringLiteral("ProjectService")).severe(QStringLiteral("Export failed"), QStringLiteral("boom"), QStringLiteral("#0 here"));
    Logger::removeListener(id);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->loggerName, QStringLiteral("ProjectService"));
    EXPECT_EQ(seen->error, QStringLiteral("boom"));
    EXPECT_EQ(seen->stackTrace, QStringLiteral("#0 here"));
}
