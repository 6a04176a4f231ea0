#include "features/mixer/presentation/session_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

namespace {

QString canonicalFolderOf(const QString& path) { return QFileInfo(QFileInfo(path).path()).canonicalFilePath(); }

// Removes `folder` and the real folders inside it, as far as they are empty; files stay.
void removeEmptyBelow(const QString& folder) {
    const QStringList children = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& child : children) {
        const QString path = folder + QLatin1Char('/') + child;
        if (!QFileInfo(path).isSymLink()) {
            removeEmptyBelow(path);
        }
    }
    QDir().rmdir(folder);
}

} // namespace

void SessionFiles::note(std::vector<Made>& list, const QString& path, const QString& realPlace) {
    const QString clean = QDir::cleanPath(path);
    const bool known = std::any_of(list.begin(), list.end(), [&](const Made& m) { return m.clean == clean; });
    if (!known) {
        list.push_back({path, clean, realPlace});
    }
}

QString SessionFiles::newTakePath(const QString& folder, const QDateTime& now) {
    const QString path =
        folder + QStringLiteral("/rec_") + QString::number(now.toMSecsSinceEpoch()) + QStringLiteral(".wav");
    note(_files, path, canonicalFolderOf(path));
    return path;
}

void SessionFiles::noteUnpacked(const QString& folder) {
    if (folder.isEmpty()) {
        return;
    }
    const QFileInfo info(folder);
    note(_folders, folder, info.isSymLink() ? QString() : canonicalFolderOf(folder));
    QStringList files;
    // Without FollowSymlinks: a link inside the folder is not a way out of it.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    files.sort(); // the quit then reports them in a steady order
    for (const QString& file : files) {
        note(_files, file, canonicalFolderOf(file));
    }
}

void SessionFiles::handOver(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    std::erase_if(_files, [&clean](const Made& m) { return m.clean == clean; });
}

bool SessionFiles::stillWhereMade(const Made& made) {
    // The folder it lies in must be the very folder it was made in, and it no link: had a folder
    // on the way been swapped for a link, the delete would land in whatever the link points to.
    return !made.realPlace.isEmpty() && !QFileInfo(made.path).isSymLink() &&
           canonicalFolderOf(made.path) == made.realPlace;
}

std::vector<QString> SessionFiles::filesToDelete(const std::vector<QString>& trackFiles) const {
    std::vector<const Made*> order;
    const auto add = [&order](const Made& m) {
        if (std::find(order.begin(), order.end(), &m) == order.end()) {
            order.push_back(&m);
        }
    };
    for (const QString& path : trackFiles) {
        const QString clean = QDir::cleanPath(path);
        const auto it = std::find_if(_files.begin(), _files.end(), [&](const Made& m) { return m.clean == clean; });
        if (it != _files.end()) {
            add(*it);
        }
    }
    for (const Made& m : _files) {
        add(m);
    }
    std::vector<QString> result;
    for (const Made* m : order) {
        if (stillWhereMade(*m)) {
            result.push_back(m->path);
        }
    }
    return result;
}

void SessionFiles::removeEmptyFolders() const {
    for (const Made& folder : _folders) {
        if (stillWhereMade(folder)) {
            removeEmptyBelow(folder.path);
        }
    }
}
