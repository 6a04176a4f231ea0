#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "features/mixer/domain/mixer_state.h"
#include "base/log.h"

// The decoded project as the controller receives it: the keys of "project.json" plus
// "base_path", the working folder the audio was unpacked into.
using ProjectMap = nlohmann::json::object_t;

// Project files (ZIP with project.json and the tracks' audio) and the MP3 mixdown.
class ProjectService {
public:
    explicit ProjectService(Logger log);

    // What a save gives: the path on success; on failure nothing, and the reason (also logged).
    struct Saved {
        std::optional<QString> path;
        QString error;
    };
    // Writes the project file.
    QCoro::Task<Saved> saveProject(MixerState state, QString path);
    // Unpacks the project into a new working folder in the documents directory. Nothing on
    // failure (logged) or when the file has no "project.json"; either way the working folder
    // is removed again.
    QCoro::Task<std::optional<ProjectMap>> loadProject(QString path);
    // Renders the active tracks to an MP3 through ffmpeg. The message begins with "Success"
    // or "Error"; never throws.
    QCoro::Task<QString> exportMixdown(MixerState state, QString outputPath);

    // "project.json" for a state, byte for byte. Throws for a value JSON cannot express.
    static std::string encodeProjectJson(const MixerState& state);
    // The filter graph and the full ffmpeg argument list for the active tracks; an empty list
    // when no track is active.
    static QString filterGraph(const MixerState& state);
    static QStringList exportArguments(const MixerState& state, const QString& outputPath);
    // A channel factor with three decimals, ties away from zero (0.0625 gives "0.063").
    static QString channelFactorText(double factor);
    // "<executableDir>/ffmpeg" when that file exists, else "ffmpeg" from the search path.
    static QString locateFfmpeg(const QString& executableDir);

    // Removes a working folder that a failed load made; a failure to do so is logged.
    void removeWorkingFolder(const QString& folder);

private:
    Logger _log;
};
