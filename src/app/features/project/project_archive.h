#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// ZIP reading and writing for project files. Plain blocking functions: callers run them on a
// worker thread. Every failure throws std::runtime_error with a readable text.
namespace projectarchive {

struct FileEntry {
    QString name; // the entry name inside the archive
    QString path; // the file whose bytes go in unchanged
};

// Writes "project.json" and then the files, deflated, into a temporary file beside `path`,
// and renames it over `path` only once it is complete. On failure the temporary file is
// removed and whatever was at `path` is left as it was. Entries may share a name.
void write(const QString& path, const std::string& projectJson, const std::vector<FileEntry>& files,
           int compressionLevel = 6);

// "project.json" is refused beyond this size: a few MiB already describe thousands of tracks.
constexpr std::uint64_t kMaxProjectJsonBytes = std::uint64_t{4} << 20;
// An archive may unpack to this many bytes plus kMaxExpansion times its own size. Recorded audio
// deflates by a few percent; only long digital silence or a ZIP bomb gets near that ratio.
constexpr std::uint64_t kUnpackAllowance = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxExpansion = 100;
// A project holds its "project.json" and one entry per track with audio; an archive of more
// entries is refused before its directory is read (each entry costs memory and a file).
constexpr std::uint64_t kMaxEntries = 4096;

// An archive opened for unpacking.
class Reader {
public:
    // Opens and checks the archive; throws when it is unreadable, not a regular file (a FIFO
    // would block the worker for good) or not a ZIP.
    explicit Reader(const QString& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    struct Result {
        // The last entry named exactly "project.json", when there is one.
        std::optional<std::string> projectJson;
        // Entries refused because their name would leave the folder.
        QStringList skipped;
        // For each path an entry name leads to, where the entries of that name were written, in
        // archive order: the first at that path, each later one under a distinct name beside it
        // ("take.wav", "take (2).wav", ...) that no other entry names.
        std::map<QString, QStringList> placed;
    };

    // Goes through the entries in order: folder entries are skipped, "project.json" is kept
    // in memory, every other entry is written below `folder` (folders created as needed,
    // existing files replaced, entries of one name kept apart), one after another. Throws, before writing anything when the
    // declared sizes tell already, for a "project.json" beyond kMaxProjectJsonBytes or an
    // archive that unpacks beyond its allowance; what was written stays for the caller to
    // remove with the folder.
    Result unpack(const QString& folder);

    // Bytes the archive may unpack to.
    std::uint64_t unpackLimit() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// Where an entry name lands below `folder`, or nothing when the name is absolute, names a
// drive, climbs out of the folder or names the folder itself.
std::optional<QString> targetInside(const QString& folder, const QString& entryName);

} // namespace projectarchive
