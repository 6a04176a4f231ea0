/*
 * Builds and runs the ffmpeg command that mixes a project's audible tracks into one file. Tracks
 * that have an audio file and are not muted each become an ffmpeg input, in track order. Each
 * input's filter chain sets its volume, forces stereo and pans it, and amix sums the chains
 * without normalising. exportMixdown runs the command as a coroutine on the UI thread. It returns
 * text that starts with "Success:" or "Error:", and it turns exceptions into the latter.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <stdexcept>
#include <vector>

#include <qcoro/qcoroprocess.h>

#include "features/project/project_service.h"
#include "base/number_text.h"
#include "platform/ui_thread_check.h"

namespace {

// filterGraph and exportArguments both call this on the same state. The i-th track here is
// therefore the i-th "-i" input that the filter's "[i:a]" refers to.
std::vector<const Track*> activeTracks(const MixerState& state) {
    std::vector<const Track*> active;
    for (const Track& t : state.tracks) {
        if (t.audioFilePath && !t.isMuted) {
            active.push_back(&t);
        }
    }
    return active;
}

QString channelText(double factor, const char* channel) {
    // A factor of exactly 1 gives the bare channel, e.g. "c0".
    if (factor == 1.0) {
        return QString::fromLatin1(channel);
    }
    if (factor == 0.0) {
        // ffmpeg's pan filter refuses a bare "0" as a channel's expression.
        return QStringLiteral("0*") + QLatin1String(channel);
    }
    // For example, 0.25 gives "0.250*c1".
    return ProjectService::channelFactorText(factor) + QLatin1Char('*') + QLatin1String(channel);
}

// The backtrace goes into the severe log entry. If backtrace_symbols returns null, the loop is
// skipped and the text is empty.
QString currentStack() {
    void* frames[64];
    const int depth = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, depth);
    QStringList lines;
    for (int i = 0; symbols && i < depth; ++i) {
        lines << QString::fromLocal8Bit(symbols[i]);
    }
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString ProjectService::channelFactorText(double factor) {
    // Infinities and NaN skip the digit work because snprintf would not print them with a decimal
    // point.
    if (!std::isfinite(factor)) {
        return numberQText(factor);
    }
    // Every digit of the exact binary value, so the fourth decimal decides without rounding
    // on the way: 5 and above goes away from zero, which also settles exact ties. Room for the
    // largest double's 309 integer digits, the point and the decimals.
    char buffer[1500];
    // The magnitude is formatted so that rounding goes away from zero, and the sign is put back
    // afterwards. This means −0.0 comes out as "-0.000".
    std::snprintf(buffer, sizeof buffer, "%.1100f", std::fabs(factor));
    std::string digits(buffer);
    const auto point = digits.find('.');
    // kept holds the integer digits and the first three decimals without the point. For 0.0625 it
    // is "0062", and the fourth decimal '5' rounds it up to "0063", giving "0.063".
    std::string kept = digits.substr(0, point) + digits.substr(point + 1, 3);
    if (digits[point + 4] >= '5') {
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0 && kept[static_cast<std::size_t>(i)] == '9'; --i) {
            kept[static_cast<std::size_t>(i)] = '0';
        }
        // A carry through every digit adds a leading 1. For example, 9.99951171875 (exact in
        // binary) gives "9999", which becomes "10000" and then "10.000".
        if (i < 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }
    const std::string integer = kept.substr(0, kept.size() - 3);
    const std::string text = (std::signbit(factor) ? "-" : "") + integer + "." + kept.substr(kept.size() - 3);
    return QString::fromStdString(text);
}

QString ProjectService::filterGraph(const MixerState& state) {
    const auto active = activeTracks(state);
    QStringList filters;
    QString mixInputs;
    for (std::size_t i = 0; i < active.size(); ++i) {
        const double p = active[i]->pan;
        // Panning right lowers only the left gain, and panning left lowers only the right. For
        // example, p = 0.25 gives left 0.75 and right 1, so the track's chain ends
        // "pan=stereo|c0=0.750*c0|c1=c1[a0]".
        const double left = p > 0 ? 1 - p : 1;
        const double right = p < 0 ? 1 + p : 1;
        const QString n = QString::number(i);
        filters << QStringLiteral("[") + n + QStringLiteral(":a]volume=") + numberQText(active[i]->volume) +
                       QStringLiteral(",aformat=channel_layouts=stereo,pan=stereo|c0=") + channelText(left, "c0") +
                       QStringLiteral("|c1=") + channelText(right, "c1") + QStringLiteral("[a") + n +
                       QLatin1Char(']');
        mixInputs += QStringLiteral("[a") + n + QLatin1Char(']');
    }
    // amix reads the labels "[a0][a1]…" gathered above. normalize=0 keeps each track's volume as
    // set, and duration=longest runs to the end of the longest input.
    filters << mixInputs + QStringLiteral("amix=inputs=") + QString::number(active.size()) +
                   QStringLiteral(":duration=longest:normalize=0[out]");
    return filters.join(QLatin1Char(';'));
}

QStringList ProjectService::exportArguments(const MixerState& state, const QString& outputPath) {
    const auto active = activeTracks(state);
    // An empty list means nothing to export; exportMixdown turns it into an error text.
    if (active.empty()) {
        return {};
    }
    QStringList args;
    for (const Track* t : active) {
        args << QStringLiteral("-i") << *t->audioFilePath;
    }
    args << QStringLiteral("-filter_complex") << filterGraph(state) << QStringLiteral("-map") << QStringLiteral("[out]")
         << QStringLiteral("-y") << outputPath;
    return args;
}

QString ProjectService::locateFfmpeg(const QString& executableDir) {
    const QString beside = executableDir + QStringLiteral("/ffmpeg");
    // An ffmpeg next to the executable wins; otherwise the bare name leaves the lookup to QProcess
    // and the search path.
    if (QFileInfo(beside).isFile()) {
        return beside;
    }
    return QStringLiteral("ffmpeg");
}

QCoro::Task<QString> ProjectService::exportMixdown(MixerState state, QString outputPath) {
    MORLAVEN_ASSERT_UI_THREAD();
    try {
        const QStringList args = exportArguments(state, outputPath);
        if (args.isEmpty()) {
            co_return QStringLiteral("Error: No active tracks to export.");
        }
        _log.info(QStringLiteral("Exporting with ffmpeg: [") + args.join(QStringLiteral(", ")) + QLatin1Char(']'));

        // applicationDirPath comes from /proc/self/exe, so links are already resolved.
        const QString program = locateFfmpeg(QCoreApplication::applicationDirPath());
        QProcess process;
        // Standard input is the null device, so ffmpeg cannot stop to wait for input from the
        // console.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, args);
        // The exec itself is quick; the awaitable start would sit out its whole timeout when
        // the program is missing.
        if (!process.waitForStarted(-1)) {
            throw std::runtime_error(QStringLiteral("Cannot start %1: %2").arg(program, process.errorString()).toStdString());
        }
        // The wait has no timeout. The coroutine suspends here, so the UI goes on while ffmpeg
        // runs.
        auto finishing = qCoro(process).waitForFinished(-1);
        co_await finishing;
        // A child killed by a signal reports the signal as a negative code.
        const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -process.exitCode();
        // ffmpeg's error output is read only after it exits, and only the failure text uses it.
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        if (code == 0) {
            _log.info(QStringLiteral("Export successful: ") + outputPath);
            co_return QStringLiteral("Success: Exported to ") + outputPath;
        }
        _log.severe(QStringLiteral("FFmpeg failed with exit code ") + QString::number(code));
        co_return QStringLiteral("Error: FFmpeg failed (code ") + QString::number(code) + QStringLiteral(").\nstderr: ") +
            errors;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        _log.severe(QStringLiteral("Export failed: ") + error, error, currentStack());
        co_return QStringLiteral("Error: Exception during export: ") + error;
    }
}
