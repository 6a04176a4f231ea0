/*
 * Keeps one process-wide logging state (the root level, the listener table and the console sink)
 * behind a single mutex, and turns records into console lines. Logger::log stamps a record with
 * the current time and drops it when its level is below the root level. Otherwise it hands the
 * record to a copy of the listeners taken under the lock. consolePrint also copies the sink under
 * the lock and calls it outside; with no sink set it writes to stdout.
 */
#include "base/log.h"

#include <QMutex>
#include <QMutexLocker>
#include <chrono>
#include <cstdio>
#include <map>

// Only the numeric values order the levels. A record passes the root filter when its value is at
// least the root's: WARNING 900 passes under INFO 800, FINE 500 does not.
const Level Level::ALL{"ALL", 0};
const Level Level::FINEST{"FINEST", 300};
const Level Level::FINER{"FINER", 400};
const Level Level::FINE{"FINE", 500};
const Level Level::CONFIG{"CONFIG", 700};
const Level Level::INFO{"INFO", 800};
const Level Level::WARNING{"WARNING", 900};
const Level Level::SEVERE{"SEVERE", 1000};
const Level Level::SHOUT{"SHOUT", 1200};
const Level Level::OFF{"OFF", 2000};

namespace {

// Records may come from worker threads (analysis, loading); listeners run under this lock.
struct RootLogger {
    QMutex mutex;
    Level level = Level::INFO;
    // Keyed by the id addListener returns. Ids only grow, so the map also delivers records in
    // registration order.
    std::map<int, Logger::Listener> listeners;
    int nextId = 1;
    std::function<void(const QString&)> sink;
};

RootLogger& root() {
    // A function-local static, built on the first call from any logger rather than at some
    // unordered static-initialisation point.
    static RootLogger r;
    return r;
}

QString two(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

} // namespace

Logger::Logger(QString name) : _name(std::move(name)) {}

void Logger::log(const Level& level, const QString& message, std::optional<QString> error,
                 std::optional<QString> stackTrace) const {
    const auto now = std::chrono::system_clock::now();
    // Microseconds since the epoch are split into whole milliseconds for QDateTime and a 0..999
    // remainder. For example, 1234567 µs gives 1234 ms and 567.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    LogRecord record{level, message, _name, QDateTime::fromMSecsSinceEpoch(us / 1000), static_cast<int>(us % 1000),
                     std::move(error), std::move(stackTrace)};
    auto& r = root();
    // Working from copies means a listener added or removed during delivery does not disturb the
    // loop below.
    std::vector<Listener> listeners;
    {
        QMutexLocker lock(&r.mutex);
        if (level < r.level) {
            return;
        }
        for (auto& entry : r.listeners) {
            listeners.push_back(entry.second);
        }
    }
    // Outside the lock: a listener may print, and printing takes the lock too.
    for (auto& listener : listeners) {
        listener(record);
    }
}

void Logger::setRootLevel(const Level& level) {
    auto& r = root();
    QMutexLocker lock(&r.mutex);
    r.level = level;
}

Level Logger::rootLevel() {
    auto& r = root();
    QMutexLocker lock(&r.mutex);
    return r.level;
}

int Logger::addListener(Listener listener) {
    auto& r = root();
    QMutexLocker lock(&r.mutex);
    // Ids start at 1 and are never reused. Removing an id twice, or an unknown one, erases
    // nothing.
    const int id = r.nextId++;
    r.listeners.emplace(id, std::move(listener));
    return id;
}

void Logger::removeListener(int id) {
    auto& r = root();
    QMutexLocker lock(&r.mutex);
    r.listeners.erase(id);
}

QString formatLogTime(const QDateTime& time, int microsecond) {
    const QDate d = time.date();
    const QTime t = time.time();
    QString text = QString::number(d.year()).rightJustified(4, QLatin1Char('0')) + QLatin1Char('-') + two(d.month()) +
                   QLatin1Char('-') + two(d.day()) + QLatin1Char(' ') + two(t.hour()) + QLatin1Char(':') +
                   two(t.minute()) + QLatin1Char(':') + two(t.second()) + QLatin1Char('.') +
                   QString::number(t.msec()).rightJustified(3, QLatin1Char('0'));
    // A zero remainder is left out, giving "12:00:05.120". A remainder of 45 gives
    // "12:00:05.120045".
    if (microsecond != 0) {
        text += QString::number(microsecond).rightJustified(3, QLatin1Char('0'));
    }
    return text;
}

QString formatLogLine(const LogRecord& record) {
    return QString::fromLatin1(record.level.name) + QStringLiteral(": ") + formatLogTime(record.time, record.microsecond) +
           QStringLiteral(": ") + record.message;
}

void consolePrint(const QString& line) {
    auto& r = root();
    std::function<void(const QString&)> sink;
    {
        QMutexLocker lock(&r.mutex);
        // The sink is copied under the lock and called outside it, so a sink that logs or replaces
        // the sink does not block on the mutex.
        sink = r.sink;
    }
    if (sink) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void setConsoleSink(std::function<void(const QString&)> sink) {
    auto& r = root();
    QMutexLocker lock(&r.mutex);
    r.sink = std::move(sink);
}
