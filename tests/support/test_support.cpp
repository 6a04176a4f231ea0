/*
 * Provides the Qt-side test helpers. CapturedOutput routes the console sink and a log listener
 * into its lists for its lifetime. spinUntil and spinFor process events in slices of at most 5 ms
 * while they poll or wait.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

CapturedOutput::CapturedOutput() {
    Logger::setRootLevel(Level::ALL);
    setConsoleSink([this](const QString& line) { lines << line; });
    _listener = Logger::addListener([this](const LogRecord& r) {
        records << QString::fromLatin1(r.level.name) + QStringLiteral(": ") + r.message;
    });
}

// Removing the listener and clearing the sink keeps later output away from lambdas that captured
// this.
CapturedOutput::~CapturedOutput() {
    Logger::removeListener(_listener);
    setConsoleSink({});
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void spinFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

QString makeTempDir(const QString& prefix) {
    QTemporaryDir dir(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    // Turning auto-removal off keeps the folder after dir goes out of scope, so the caller must
    // remove it.
    dir.setAutoRemove(false);
    return dir.path();
}

bool audioServerAnswers() {
    QProcess info;
    info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

bool audioServerRequired() { return qEnvironmentVariableIsSet("MORLAVEN_REQUIRE_AUDIO"); }
