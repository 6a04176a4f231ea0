#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "base/log.h"

// Collects console lines and log records for the life of the object.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Plain console lines.
    QStringList lines;
    // Log records as "LEVEL: message" (no time), in order.
    QStringList records;

    bool hasLine(const QString& line) const { return lines.contains(line); }
    bool hasRecord(const QString& record) const { return records.contains(record); }

private:
    int _listener;
};

// Spins the event loop until `done` holds or `timeoutMs` passes; returns `done()`.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Spins the event loop for about `ms` milliseconds.
void spinFor(int ms);
// Whether a PulseAudio server answers `pactl info` (the tests that play and record need one).
bool audioServerAnswers();
// True when this run must have a server (scripts/ci-audio sets MORLAVEN_REQUIRE_AUDIO).
bool audioServerRequired();
// A new empty folder under the system temp folder, removed by the caller if wanted.
QString makeTempDir(const QString& prefix = QStringLiteral("morlaven_test_"));
