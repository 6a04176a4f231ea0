#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

// The files this run made and the quit's clean-up of them, in one place. A file is the run's own
// only when the run made it: a take it started, or audio it unpacked from a project. What the
// user picked is never the run's, whatever its name or folder, so the quit never deletes it.
class SessionFiles {
public:
    // The path of a new take in `folder` (which exists) at `now`, noted as made by this run.
    QString newTakePath(const QString& folder, const QDateTime& now);
    // Notes a working folder this run made and every file unpacked into it.
    void noteUnpacked(const QString& folder);
    // A file of the run handed to the user by its path (a take no track could take): from now on
    // it is theirs, and the quit leaves it.
    void handOver(const QString& path);

    // The files to delete at the quit: the run's own among `trackFiles` first, in that order, then
    // the run's other files in the order they were made. A file is left out when it is no longer
    // where it was made: a folder on its way was swapped for a link, or it is a link itself.
    std::vector<QString> filesToDelete(const std::vector<QString>& trackFiles) const;
    // Removes the folders this run made, as far as they are empty. Never descends through a link.
    void removeEmptyFolders() const;

private:
    struct Made {
        QString path;      // as made
        QString clean;     // cleaned, for comparison
        // The canonical folder it lay in when made; empty for a folder that was a link already.
        QString realPlace;
    };
    void note(std::vector<Made>& list, const QString& path, const QString& realPlace);
    static bool stillWhereMade(const Made& made);

    std::vector<Made> _files;
    std::vector<Made> _folders;
};
