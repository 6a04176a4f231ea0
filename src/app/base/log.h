#pragma once

// Named loggers with levels, records on one root stream, and the console line format.

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

struct Level {
    const char* name;
    int value;

    static const Level ALL;
    static const Level FINEST;
    static const Level FINER;
    static const Level FINE;
    static const Level CONFIG;
    static const Level INFO;
    static const Level WARNING;
    static const Level SEVERE;
    static const Level SHOUT;
    static const Level OFF;

    bool operator==(const Level& other) const { return value == other.value; }
    bool operator<(const Level& other) const { return value < other.value; }
    bool operator<=(const Level& other) const { return value <= other.value; }
};

struct LogRecord {
    Level level;
    QString message;
    QString loggerName;
    // Local time with microseconds.
    QDateTime time;
    int microsecond = 0; // 0..999 beyond the milliseconds of `time`
    std::optional<QString> error;
    std::optional<QString> stackTrace;
};

class Logger {
public:
    explicit Logger(QString name);

    const QString& name() const { return _name; }

    void log(const Level& level, const QString& message, std::optional<QString> error = std::nullopt,
             std::optional<QString> stackTrace = std::nullopt) const;
    void finest(const QString& message) const { log(Level::FINEST, message); }
    void finer(const QString& message) const { log(Level::FINER, message); }
    void fine(const QString& message) const { log(Level::FINE, message); }
    void config(const QString& message) const { log(Level::CONFIG, message); }
    void info(const QString& message) const { log(Level::INFO, message); }
    void warning(const QString& message, std::optional<QString> error = std::nullopt) const {
        log(Level::WARNING, message, std::move(error));
    }
    void severe(const QString& message, std::optional<QString> error = std::nullopt,
                std::optional<QString> stackTrace = std::nullopt) const {
        log(Level::SEVERE, message, std::move(error), std::move(stackTrace));
    }
    void shout(const QString& message) const { log(Level::SHOUT, message); }

    // The root logger's level; records below it go nowhere. INFO until start-up lowers it.
    static void setRootLevel(const Level& level);
    static Level rootLevel();

    using Listener = std::function<void(const LogRecord&)>;
    // Returns an id for removeListener.
    static int addListener(Listener listener);
    static void removeListener(int id);

private:
    QString _name;
};

// "LEVEL: time: message", the time as yyyy-MM-dd HH:mm:ss.mmm plus three more digits of
// microseconds only when they are not zero.
QString formatLogLine(const LogRecord& record);
QString formatLogTime(const QDateTime& time, int microsecond);

// Writes one plain diagnostic line to the console (standard output), flushed.
void consolePrint(const QString& line);
// Where console lines go; tests capture them. Passing an empty function restores stdout.
void setConsoleSink(std::function<void(const QString&)> sink);
