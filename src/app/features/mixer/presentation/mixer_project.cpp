// The project operations of the controller: save, load and the mixdown export.

#include <QDir>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "features/mixer/presentation/mixer_provider.h"
#include "features/mixer/presentation/project_prompts.h"
#include "features/project/project_archive.h"
#include "features/project/project_json.h"
#include "features/project/project_service.h"
#include "base/log.h"
#include "base/plugin_registrant.h"

namespace {

// The exception text is read as UTF-8 for the console and the error prompts.
QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

std::shared_ptr<platform::FileDialogs> fileDialogs() {
    // Throws when no file picker plugin is installed. Each caller's catch turns that into a
    // console line or an error prompt.
    auto dialogs = appPlugins().filePicker;
    if (!dialogs) {
        throw std::runtime_error("No file dialog plugin is installed");
    }
    return dialogs;
}

[[noreturn]] void refuse(const std::string& key, const char* expected, const nlohmann::json& value) {
    // The message names the key and dumps the offending JSON value, e.g. "bpm" is not an integer:
    // 1.5.
    throw std::runtime_error("\"" + key + "\" is not " + expected + ": " + value.dump());
}

const nlohmann::json& required(const nlohmann::json& object, const std::string& key) {
    // Checks the kind first, so a track that is a list or a number is reported as such rather than
    // as a missing key.
    if (!object.is_object()) {
        throw std::runtime_error("A track is not an object: " + object.dump());
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        throw std::runtime_error("\"" + key + "\" is missing");
    }
    return *it;
}

int integerValue(const std::string& key, const nlohmann::json& value) {
    // 1.0 is a double in the file, not an integer.
    if (!value.is_number_integer()) {
        refuse(key, "an integer", value);
    }
    // Each sign has its own bound: unsigned values need only an upper bound, signed ones need
    // both. For example, 3000000000 is refused and -5 passes.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                                   : (value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
                                      value.get<std::int64_t>() > std::numeric_limits<int>::max())) {
        refuse(key, "an integer in range", value);
    }
    // Only reached when the value is in range, so the conversion to int cannot wrap.
    return value.get<int>();
}

double numberValue(const std::string& key, const nlohmann::json& value) {
    // Integers pass as well as doubles, so a volume of 1 reads as 1.0.
    if (!value.is_number()) {
        refuse(key, "a number", value);
    }
    return value.get<double>();
}

bool boolValue(const std::string& key, const nlohmann::json& value) {
    if (!value.is_boolean()) {
        refuse(key, "a boolean", value);
    }
    return value.get<bool>();
}

QString stringValue(const std::string& key, const nlohmann::json& value) {
    if (!value.is_string()) {
        refuse(key, "a string", value);
    }
    return QString::fromStdString(value.get<std::string>());
}

// One track of a loaded project; its audio path is read first, then the other keys.
Track trackFrom(const nlohmann::json& element, const QString& basePath) {
    Track t;
    // Checked before find, which searches keys only in an object.
    if (!element.is_object()) {
        throw std::runtime_error("A track is not an object: " + element.dump());
    }
    const auto audio = element.find("audioFilePath");
    // A missing or null path leaves the track without audio; any other value that is not a string
    // throws.
    if (audio != element.end() && !audio->is_null()) {
        const QString name = stringValue("audioFilePath", *audio);
        // The file decides only a name inside its working folder; anything else would let it
        // point the track (and the clean-up at the quit) anywhere on the disk.
        if (name.isEmpty()) {
            // An empty name is a track without audio, as null is.
        } else if (projectarchive::targetInside(basePath, name)) {
            t.audioFilePath = basePath + QLatin1Char('/') + name;
        } else {
            consolePrint(QStringLiteral("Ignored audio path outside the project folder: ") + name);
        }
    }
    // Every remaining key is required: a missing or mistyped one throws, and the whole load fails.
    t.id = integerValue("id", required(element, "id"));
    t.name = stringValue("name", required(element, "name"));
    t.volume = numberValue("volume", required(element, "volume"));
    t.pan = numberValue("pan", required(element, "pan"));
    t.isMuted = boolValue("isMuted", required(element, "isMuted"));
    t.isSoloed = boolValue("isSoloed", required(element, "isSoloed"));
    // Arming is never restored from a file, so every loaded track starts disarmed.
    t.isRecArmed = false;
    return t;
}

const nlohmann::json& mapEntry(const ProjectMap& map, const std::string& key) {
    // Like required, for the top-level map of the loaded project.
    const auto it = map.find(key);
    if (it == map.end()) {
        throw std::runtime_error("\"" + key + "\" is missing");
    }
    return it->second;
}

} // namespace

QCoro::Task<void> MixerNotifier::saveProject(QPointer<QWidget> context) {
    try {
        auto dialogs = fileDialogs();
        auto asking = dialogs->saveFile(QStringLiteral("Save Project"), QStringLiteral("project.mvx"),
                                        platform::FileType::custom, {QStringLiteral("mvx")});
        // A cancelled dialog ends quietly; any exception only reaches the console.
        const std::optional<QString> chosen = co_await asking;
        if (!chosen) {
            co_return;
        }
        QString path = *chosen;
        // Appends the extension when it is missing, e.g. song becomes song.mvx. The match is
        // case-sensitive.
        if (!path.endsWith(QLatin1String(".mvx"))) {
            path += QStringLiteral(".mvx");
        }
        auto saving = _projectService->saveProject(_state, path);
        const ProjectService::Saved saved = co_await saving;
        // Said where the user looks: a save that failed unseen would let the quit take the takes.
        if (!saved.path && !context.isNull()) {
            if (const auto prompts = providedProjectPrompts()) {
                prompts->openSaveError(context, path, saved.error);
            }
        }
    } catch (const std::exception& e) {
        consolePrint(QStringLiteral("Save Error: ") + errorText(e));
    }
}

QCoro::Task<void> MixerNotifier::loadProject() {
    // The load's working folder, once the service has made it; a failed load removes it.
    QString workingFolder;
    try {
        auto dialogs = fileDialogs();
        auto picking = dialogs->pickFile(platform::FileType::custom, {QStringLiteral("mvx")});
        const std::optional<platform::PickedFile> picked = co_await picking;
        if (!picked) {
            co_return;
        }
        auto loading = _projectService->loadProject(picked->path);
        const std::optional<ProjectMap> map = co_await loading;
        if (!map) {
            co_return;
        }
        // Taken before any check, so the catch can remove the folder even when the rest of the map
        // is refused. A base path that is not a string leaves the name empty, and then nothing is
        // removed.
        if (const auto base = map->find("base_path"); base != map->end() && base->second.is_string()) {
            workingFolder = QString::fromStdString(base->second.get<std::string>());
        }
        // Before anything below walks a value recursively (error texts dump values).
        projectjson::requireDepth(*map);
        const QString basePath = stringValue("base_path", mapEntry(*map, "base_path"));
        // Recorded before any track is parsed, so the folder is in the session's list even when a
        // later step throws.
        _sessionFiles.noteUnpacked(basePath);
        const nlohmann::json& list = mapEntry(*map, "tracks");
        if (!list.is_array()) {
            refuse("tracks", "a list", list);
        }
        std::vector<Track> tracks;
        // All tracks are parsed before any audio is loaded, so one bad track fails the load before
        // a file is opened.
        for (const nlohmann::json& element : list) {
            tracks.push_back(trackFrom(element, basePath));
        }

        // All loads start at once; each track then takes its source, in order.
        std::vector<std::pair<std::size_t, QCoro::Task<std::optional<engine::AudioSource>>>> loads;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].audioFilePath) {
                loads.emplace_back(i, _services->loadFile(*tracks[i].audioFilePath));
            }
        }
        for (auto& [index, task] : loads) {
            const std::optional<engine::AudioSource> source = co_await task;
            // A file that fails to load leaves its track with the path but no source.
            if (source) {
                tracks[index].source = *source;
            }
        }
        // Read before stop(), so an invalid tempo aborts the load while the current project stays
        // as it was.
        const int bpm = integerValue("bpm", mapEntry(*map, "bpm"));

        // Voices of the old tracks and a running take would otherwise go on with nothing left
        // that could stop them.
        auto stopping = stop();
        co_await stopping;
        // The flags are set to false here directly, not taken from the transport through
        // _publishTransport.
        MixerState::Changes changes;
        changes.tracks = std::move(tracks);
        changes.isPlaying = false;
        changes.isRecording = false;
        changes.bpm = bpm;
        setState(_state.copyWith(changes));
        workingFolder.clear(); // the tracks use it from now on
        _services->setMetronomeBpm(bpm);
        // The longest duration is recomputed from the new tracks after the state is published.
        _recalculateMaxDuration();
    } catch (const std::exception& e) {
        consolePrint(QStringLiteral("Load Error: ") + errorText(e));
        // Only a folder the service made, and that no published track uses yet, is removed.
        if (!workingFolder.isEmpty()) {
            _projectService->removeWorkingFolder(workingFolder);
        }
    }
}

QCoro::Task<void> MixerNotifier::exportProject(QPointer<QWidget> context) {
    // The prompts are fetched once. closeProgress lives outside the try so that the catch can
    // close the progress dialog too.
    const std::shared_ptr<ProjectPrompts> prompts = providedProjectPrompts();
    std::function<void()> closeProgress;
    try {
        auto dialogs = fileDialogs();
        auto asking = dialogs->saveFile(QStringLiteral("Export Mixdown"), QStringLiteral("mixdown.mp3"),
                                        platform::FileType::audio,
                                        {QStringLiteral("aac"), QStringLiteral("midi"), QStringLiteral("mp3"),
                                         QStringLiteral("ogg"), QStringLiteral("wav")});
        const std::optional<QString> chosen = co_await asking;
        if (!chosen) {
            co_return;
        }
        // Checked after the dialog, since the screen may close while it is open. The throw goes to
        // the catch, which then shows nothing.
        if (context.isNull()) {
            throw std::runtime_error("The screen is gone");
        }
        if (prompts) {
            closeProgress = prompts->openExportProgress(context);
        }
        QString path = *chosen;
        // A name without .mp3 at its end gets it appended, e.g. mix becomes mix.mp3.
        if (!path.endsWith(QLatin1String(".mp3"))) {
            path += QStringLiteral(".mp3");
        }
        auto exporting = _projectService->exportMixdown(_state, path);
        const QString message = co_await exporting;
        // The screen is checked again after the await, since the export can outlast it.
        if (!context.isNull() && closeProgress) {
            closeProgress();
        }
        if (!context.isNull() && prompts) {
            prompts->openExportResult(context, message);
        }
    } catch (const std::exception& e) {
        if (closeProgress) {
            // Closes the progress dialog only if it was opened before the failure.
            closeProgress();
        }
        if (!context.isNull() && prompts) {
            prompts->openExportError(context, errorText(e));
        }
    }
}
