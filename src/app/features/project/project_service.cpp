/*
 * Saves a mixer state as a project archive and loads one back into a fresh working folder, with
 * the blocking archive work run through QtConcurrent and awaited from coroutines that assert they
 * start on the UI thread. Saving encodes "project.json" before the worker starts; the worker then
 * writes it together with the track audio files that still exist. Loading opens the archive on one
 * worker, makes a unique session folder under the documents directory, unpacks on a second worker,
 * decodes the JSON, repoints tracks that shared a file name at their separate copies and adds
 * "base_path". Failures become a log entry and an empty result, and a working folder made by the
 * load is removed.
 */
#include "features/project/project_service.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorofuture.h>

#include "features/project/project_archive.h"
#include "features/project/project_json.h"
#include "base/plugin_registrant.h"
#include "platform/ui_thread_check.h"

namespace {

// Text after the last '/', or the whole path when there is none (lastIndexOf gives -1, plus 1 is
// 0); "/a/b/take.wav" gives "take.wav".
QString baseName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// What a worker hands back: an error text, or nothing when all went well.
struct Outcome {
    // Workers catch their own exceptions and hand the text back, so the coroutine can rethrow it
    // into its own catch.
    std::optional<QString> error;
};

// The file keeps one name per track file, so tracks whose files shared a name name the same
// entry: the k-th track that names it takes the k-th entry of that name, as they were saved.
void spreadSameNames(ProjectMap& map, const QString& folder, const std::map<QString, QStringList>& placed) {
    const auto tracks = map.find("tracks");
    if (tracks == map.end() || !tracks->second.is_array()) {
        return;
    }
    // Length of the cleaned folder plus its slash, to cut placed paths back to names relative to
    // it: "/d/session_5" gives 13, and "/d/session_5/take (2).wav" becomes "take (2).wav".
    const qsizetype prefix = QDir::cleanPath(folder).size() + 1;
    std::map<QString, qsizetype> uses;
    for (nlohmann::json& track : tracks->second) {
        if (!track.is_object()) {
            continue;
        }
        const auto audio = track.find("audioFilePath");
        if (audio == track.end() || !audio->is_string()) {
            continue;
        }
        // The same check the unpacking used, so a name that would leave the folder finds no placed
        // entry and the track is left alone.
        const auto target = projectarchive::targetInside(folder, QString::fromStdString(audio->get<std::string>()));
        const auto landed = target ? placed.find(*target) : placed.end();
        if (landed == placed.end()) {
            continue;
        }
        // k counts earlier tracks naming this target; with three tracks naming "take.wav" and two
        // entries placed, the first keeps it, the second gets "take (2).wav" and the third, past
        // the entries, keeps "take.wav".
        const qsizetype k = uses[*target]++;
        if (k > 0 && k < landed->second.size()) {
            *audio = landed->second[k].mid(prefix).toStdString();
        }
    }
}

} // namespace

ProjectService::ProjectService(Logger log) : _log(std::move(log)) {}

// Keys come out in a fixed order; volume and pan go through number(), which throws for NaN or an
// infinity and so fails the save. Only the base name of the audio path is stored, matching the
// entry name saveProject gives that file; a track without audio gets null.
std::string ProjectService::encodeProjectJson(const MixerState& state) {
    std::string out = "{\"bpm\":" + std::to_string(state.bpm) + ",\"tracks\":[";
    bool first = true;
    for (const Track& t : state.tracks) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += "{\"id\":" + std::to_string(t.id);
        out += ",\"name\":" + projectjson::quoted(t.name);
        out += ",\"volume\":" + projectjson::number(t.volume);
        out += ",\"pan\":" + projectjson::number(t.pan);
        out += std::string(",\"isMuted\":") + (t.isMuted ? "true" : "false");
        out += std::string(",\"isSoloed\":") + (t.isSoloed ? "true" : "false");
        out += ",\"audioFilePath\":" + (t.audioFilePath ? projectjson::quoted(baseName(*t.audioFilePath)) : "null");
        out += '}';
    }
    out += "]}";
    return out;
}

QCoro::Task<ProjectService::Saved> ProjectService::saveProject(MixerState state, QString path) {
    MORLAVEN_ASSERT_UI_THREAD();
    try {
        // Encoding before the worker starts means a bad value fails the save without touching the
        // file at path.
        const std::string json = encodeProjectJson(state);
        QStringList audioPaths;
        for (const Track& t : state.tracks) {
            if (t.audioFilePath) {
                audioPaths << *t.audioFilePath;
            }
        }
        // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
        auto writing = QtConcurrent::run([json, audioPaths, path]() -> Outcome {
            try {
                std::vector<projectarchive::FileEntry> files;
                for (const QString& audio : audioPaths) {
                    // A file that has gone is left out; its track still names it.
                    if (QFileInfo(audio).isFile()) {
                        files.push_back({baseName(audio), audio});
                    }
                }
                // Uses the default compression level; an existing file at path is replaced only
                // once the new archive is complete.
                projectarchive::write(path, json, files);
                return {};
            } catch (const std::exception& e) {
                return {errorText(e)};
            }
        });
        Outcome outcome = co_await writing;
        if (outcome.error) {
            // Rethrown so worker errors share the catch below with encoding errors.
            throw std::runtime_error(outcome.error->toStdString());
        }
        _log.info(QStringLiteral("Project saved to ") + path);
        co_return Saved{path, {}};
    } catch (const std::exception& e) {
        _log.severe(QStringLiteral("Failed to save project: ") + errorText(e), errorText(e));
        co_return Saved{std::nullopt, errorText(e)};
    }
}

QCoro::Task<std::optional<ProjectMap>> ProjectService::loadProject(QString path) {
    MORLAVEN_ASSERT_UI_THREAD();
    // The working folder, once made; a load that fails takes it away again.
    QString folder;
    try {
        struct Opened {
            std::shared_ptr<projectarchive::Reader> reader;
            std::optional<QString> error;
        };
        // Opening reads the file, so it runs on a worker; the Reader is not copyable, so a
        // shared_ptr carries it into the unpacking lambda.
        auto opening = QtConcurrent::run([path]() -> Opened {
            try {
                return {std::make_shared<projectarchive::Reader>(path), std::nullopt};
            } catch (const std::exception& e) {
                return {nullptr, errorText(e)};
            }
        });
        Opened opened = co_await opening;
        if (opened.error) {
            throw std::runtime_error(opened.error->toStdString());
        }

        auto directories = appPlugins().pathProvider;
        if (!directories) {
            throw std::runtime_error("No application directories plugin is installed");
        }
        auto lookup = directories->documents();
        // Awaited from the plugin; an empty answer is refused just below.
        QString documents = co_await lookup;
        if (documents.isEmpty()) {
            // An empty answer would put the working folder at the file system root.
            throw std::runtime_error("No documents directory");
        }
        // Two loads in the same millisecond still get folders of their own.
        qint64 stamp = QDateTime::currentMSecsSinceEpoch();
        QString candidate;
        // Counts up from the current millisecond until a name is unused; mkdir failing afterwards
        // still throws.
        for (;; ++stamp) {
            candidate = documents + QStringLiteral("/session_") + QString::number(stamp);
            if (!QFileInfo::exists(candidate)) {
                break;
            }
        }
        // QDir().mkdir makes only the last level, so the documents directory must already exist.
        if (!QDir().mkdir(candidate)) {
            throw std::runtime_error(QStringLiteral("Cannot create the working folder %1").arg(candidate).toStdString());
        }
        // Set only after mkdir succeeds, so the catch removes only a folder this load made.
        folder = candidate;

        struct Unpacked {
            projectarchive::Reader::Result result;
            std::optional<QString> error;
        };
        auto unpacking = QtConcurrent::run([reader = opened.reader, folder]() -> Unpacked {
            try {
                return {reader->unpack(folder), std::nullopt};
            } catch (const std::exception& e) {
                return {{}, errorText(e)};
            }
        });
        Unpacked unpacked = co_await unpacking;
        for (const QString& name : unpacked.result.skipped) {
            _log.warning(QStringLiteral("Skipped entry outside the working folder: ") + name);
        }
        if (unpacked.error) {
            throw std::runtime_error(unpacked.error->toStdString());
        }
        // An archive without "project.json" yields no map and no severe log.
        if (!unpacked.result.projectJson) {
            // Nothing refers to what was unpacked: it goes with the folder.
            removeWorkingFolder(folder);
            co_return std::nullopt;
        }

        // Malformed JSON throws here and the catch removes the unpacked folder.
        ProjectMap map = projectjson::decodeObject(*unpacked.result.projectJson);
        spreadSameNames(map, folder, unpacked.result.placed);
        // Set last, so it overwrites any "base_path" key that came in the file.
        map["base_path"] = folder.toStdString();
        co_return map;
    } catch (const std::exception& e) {
        _log.severe(QStringLiteral("Failed to load project: ") + errorText(e), errorText(e));
        if (!folder.isEmpty()) {
            removeWorkingFolder(folder);
        }
        co_return std::nullopt;
    }
}

void ProjectService::removeWorkingFolder(const QString& folder) {
    // A folder that cannot be fully removed is only logged; the caller carries on.
    if (!QDir(folder).removeRecursively()) {
        _log.warning(QStringLiteral("Could not remove the working folder ") + folder);
    }
}
