/*
 * Writes and reads project archives: ZIP files holding project.json and the project's media files.
 * write lets libzip build the archive in a temporary file next to the target, using placeholder
 * names for repeated entry names. It then patches the real names back into the raw ZIP records and
 * renames the file over the target. Reader checks the entry count both before and after libzip
 * opens the file. unpack extracts entries only to paths inside the given folder and gives clashing
 * names distinct files. It also caps project.json and the total unpacked bytes against limits tied
 * to the archive size.
 */
#include "features/project/project_archive.h"

#include "features/project/project_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include <sys/stat.h>
#include <zip.h>

namespace projectarchive {

namespace {

// Every failure in this file ends here as a std::runtime_error carrying the message.
[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

QString zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Decides whether a restored name needs the UTF-8 flag bit.
bool isAscii(const std::string& s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// A name of `length` bytes that no entry uses, to stand in for a repeated name while libzip
// writes (it refuses two entries of one name).
std::string placeholderName(std::size_t length, const std::set<std::string>& used) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Candidates are k written in base 36 and left-padded with '_' to `length` bytes. For example,
    // with length 8, k = 0 gives "_______0" and k = 37 gives "______11". Names already in `used`
    // are skipped. Once k's digits outgrow `length`, the search fails; a one-byte name therefore
    // allows at most 36 candidates.
    for (std::uint64_t k = 0;; ++k) {
        std::string s;
        for (std::uint64_t v = k;; v /= 36) {
            s.insert(s.begin(), digits[v % 36]);
            if (v < 36) {
                break;
            }
        }
        if (s.size() > length) {
            fail(QStringLiteral("Too many entries share one name"));
        }
        s.insert(s.begin(), length - s.size(), '_');
        if (!used.contains(s)) {
            return s;
        }
    }
}

// Reads an unsigned little-endian value `bytes` long at `at`. The bytes 50 4b 05 06 read as
// 0x06054b50. Any out-of-range read throws instead of reading past the buffer.
std::uint64_t le(const QByteArray& b, qsizetype at, int bytes) {
    if (at < 0 || at + bytes > b.size()) {
        fail(QStringLiteral("Archive directory is cut short"));
    }
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    }
    return v;
}

QByteArray readAt(QFile& file, std::uint64_t offset, std::uint64_t length) {
    if (!file.seek(static_cast<qint64>(offset))) {
        fail(QStringLiteral("Cannot seek in the archive"));
    }
    // A short read means the declared offsets point past the end of the file.
    const QByteArray data = file.read(static_cast<qint64>(length));
    if (static_cast<std::uint64_t>(data.size()) != length) {
        fail(QStringLiteral("Archive is cut short"));
    }
    return data;
}

void writeAt(QFile& file, std::uint64_t offset, const QByteArray& data) {
    if (!file.seek(static_cast<qint64>(offset)) || file.write(data) != data.size()) {
        fail(QStringLiteral("Cannot rewrite the archive: ") + file.errorString());
    }
}

// The low 16 bits of v, little-endian, for rewriting a flags field.
QByteArray le16(std::uint64_t v) {
    QByteArray b(2, '\0');
    b[0] = static_cast<char>(v & 0xFF);
    b[1] = static_cast<char>((v >> 8) & 0xFF);
    return b;
}

// Gives entries of a finished archive their real names back, in the central directory and in
// the local headers. Placeholder and real name have the same length, so nothing moves.
void restoreNames(const QString& path, const std::map<std::string, std::string>& realNames) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        fail(QStringLiteral("Cannot reopen the archive: ") + file.errorString());
    }
    const std::uint64_t size = static_cast<std::uint64_t>(file.size());
    // The end record is 22 bytes followed by a comment of at most 65535 bytes, so it must lie
    // within this tail.
    const std::uint64_t tailLength = std::min<std::uint64_t>(size, 22 + 65535);
    const QByteArray tail = readAt(file, size - tailLength, tailLength);
    qsizetype eocd = -1;
    // The scan runs backward from the last place a whole 22-byte record fits, so the signature
    // nearest the end is taken.
    for (qsizetype i = tail.size() - 22; i >= 0; --i) {
        if (le(tail, i, 4) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0) {
        fail(QStringLiteral("Archive has no end record"));
    }
    // End record fields: the total entry count at 10, the directory size at 12, and the directory
    // offset at 16.
    std::uint64_t entries = le(tail, eocd + 10, 2);
    std::uint64_t cdSize = le(tail, eocd + 12, 4);
    std::uint64_t cdOffset = le(tail, eocd + 16, 4);
    // All-ones values mean the real values are in the ZIP64 end record. Its 20-byte locator sits
    // right before the end record.
    if (entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
        const std::uint64_t locatorAt = size - tailLength + static_cast<std::uint64_t>(eocd) - 20;
        const QByteArray locator = readAt(file, locatorAt, 20);
        if (le(locator, 0, 4) != 0x07064b50) {
            fail(QStringLiteral("Archive has no ZIP64 locator"));
        }
        // The locator holds the ZIP64 record's offset at 8. The record holds the count, size and
        // offset at 32, 40 and 48.
        const QByteArray record = readAt(file, le(locator, 8, 8), 56);
        if (le(record, 0, 4) != 0x06064b50) {
            fail(QStringLiteral("Archive has no ZIP64 end record"));
        }
        entries = le(record, 32, 8);
        cdSize = le(record, 40, 8);
        cdOffset = le(record, 48, 8);
    }
    const QByteArray cd = readAt(file, cdOffset, cdSize);
    qsizetype p = 0;
    for (std::uint64_t e = 0; e < entries; ++e) {
        if (le(cd, p, 4) != 0x02014b50) {
            fail(QStringLiteral("Archive directory entry is damaged"));
        }
        // Central header fields: flags at 8, sizes at 20 and 24, the three lengths at 28, 30 and
        // 32, the local header offset at 42, and the name at 46.
        const auto flags = le(cd, p + 8, 2);
        const auto nameLength = static_cast<qsizetype>(le(cd, p + 28, 2));
        const auto extraLength = static_cast<qsizetype>(le(cd, p + 30, 2));
        const auto commentLength = static_cast<qsizetype>(le(cd, p + 32, 2));
        const std::string name = cd.mid(p + 46, nameLength).toStdString();
        const auto found = realNames.find(name);
        if (found != realNames.end()) {
            std::uint64_t localAt = le(cd, p + 42, 4);
            if (localAt == 0xFFFFFFFF) {
                // The offset sits in the ZIP64 extra field, after the sizes that overflowed.
                qsizetype x = p + 46 + nameLength;
                const qsizetype end = x + extraLength;
                bool located = false;
                while (x + 4 <= end) {
                    const auto id = le(cd, x, 2);
                    const auto length = static_cast<qsizetype>(le(cd, x + 2, 2));
                    if (id == 0x0001) {
                        qsizetype field = x + 4;
                        // The ZIP64 field lists the uncompressed size, then the compressed size,
                        // each present only when its header slot is all ones. With both
                        // overflowed, the offset is 16 bytes into the field.
                        field += le(cd, p + 24, 4) == 0xFFFFFFFF ? 8 : 0;
                        field += le(cd, p + 20, 4) == 0xFFFFFFFF ? 8 : 0;
                        localAt = le(cd, field, 8);
                        located = true;
                        break;
                    }
                    x += 4 + length;
                }
                if (!located) {
                    fail(QStringLiteral("Archive entry has no offset"));
                }
            }
            const std::string& real = found->second;
            const QByteArray realBytes = QByteArray::fromStdString(real);
            // Bit 0x0800 marks a UTF-8 name. It is only ever added, so an ASCII name leaves the
            // existing flags unchanged.
            const std::uint64_t utf8Flag = isAscii(real) ? 0 : 0x0800;
            const QByteArray local = readAt(file, localAt, 30);
            // The local header's name length at 26 must match, because the name at 30 is
            // overwritten in place.
            if (le(local, 0, 4) != 0x04034b50 || static_cast<qsizetype>(le(local, 26, 2)) != nameLength) {
                fail(QStringLiteral("Archive local header is damaged"));
            }
            // The same flag goes into both headers: at 6 in the local header and at 8 in the
            // central one.
            writeAt(file, localAt + 6, le16(le(local, 6, 2) | utf8Flag));
            writeAt(file, localAt + 30, realBytes);
            writeAt(file, cdOffset + static_cast<std::uint64_t>(p) + 8, le16(flags | utf8Flag));
            writeAt(file, cdOffset + static_cast<std::uint64_t>(p) + 46, realBytes);
        }
        // Each central record is 46 fixed bytes followed by its name, extra field and comment.
        p += 46 + nameLength + extraLength + commentLength;
    }
    if (!file.flush()) {
        fail(QStringLiteral("Cannot rewrite the archive: ") + file.errorString());
    }
}

// The entry count that the archive's end record declares, or nothing when there is no end
// record to be found (libzip then says what is wrong).
std::optional<std::uint64_t> declaredEntries(QFile& file) {
    const auto size = static_cast<std::uint64_t>(file.size());
    // A file shorter than one end record cannot hold one.
    if (size < 22) {
        return std::nullopt;
    }
    const std::uint64_t tailLength = std::min<std::uint64_t>(size, 22 + 65535);
    const QByteArray tail = readAt(file, size - tailLength, tailLength);
    for (qsizetype i = tail.size() - 22; i >= 0; --i) {
        if (le(tail, i, 4) != 0x06054b50) {
            continue;
        }
        const std::uint64_t entries = le(tail, i + 10, 2);
        const std::uint64_t locatorAt = size - tailLength + static_cast<std::uint64_t>(i);
        // The 16-bit count is taken as declared unless it is 0xFFFF and a locator could precede
        // the record.
        if (entries != 0xFFFF || locatorAt < 20) {
            return entries;
        }
        const QByteArray locator = readAt(file, locatorAt - 20, 20);
        // A missing locator, or one pointing where a 56-byte record cannot fit, falls back to the
        // 16-bit count instead of failing.
        if (le(locator, 0, 4) != 0x07064b50 || size < 56 || le(locator, 8, 8) > size - 56) {
            return entries;
        }
        const QByteArray record = readAt(file, le(locator, 8, 8), 56);
        return le(record, 0, 4) == 0x06064b50 ? le(record, 32, 8) : entries;
    }
    return std::nullopt;
}

[[noreturn]] void refuseEntries(const QString& path, std::uint64_t entries) {
    fail(QStringLiteral("Cannot open %1 as a project: it holds %2 entries, more than the %3 a project can have")
             .arg(path)
             .arg(entries)
             .arg(kMaxEntries));
}

struct ZipCloser {
    // zip_discard frees the handle without writing, so an archive is written only by an explicit
    // zip_close.
    void operator()(zip_t* za) const { zip_discard(za); }
};

} // namespace

void write(const QString& path, const std::string& projectJson, const std::vector<FileEntry>& files,
           int compressionLevel) {
    // Replace the file a link points to rather than the link itself.
    QString target = path;
    const QFileInfo targetInfo(path);
    if (targetInfo.isSymLink() && targetInfo.exists()) {
        target = targetInfo.canonicalFilePath();
    }

    // Index 0 is project.json and files[i] is index i + 1; stored keeps the same order.
    std::vector<std::string> names{"project.json"};
    for (const FileEntry& f : files) {
        names.push_back(projectjson::utf8(f.name));
    }
    // used starts with every real name, so no placeholder can equal one.
    std::set<std::string> used(names.begin(), names.end());
    std::vector<std::string> stored = names;
    std::map<std::string, std::string> realNames;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first occurrence keeps its name, and later repeats get a placeholder of the same
        // byte length. For example, a second "take.wav" is stored as "_______0", and realNames
        // maps it back.
        if (!seen.insert(names[i]).second) {
            stored[i] = placeholderName(names[i].size(), used);
            used.insert(stored[i]);
            realNames[stored[i]] = names[i];
        }
    }

    // A fresh name beside the target, so the final rename stays on one file system.
    zip_t* raw = nullptr;
    QString temporary;
    // The random six-digit suffix is opened with ZIP_EXCL, so an existing file is never reused. A
    // clash tries a new suffix; after about a hundred clashes, or on any other error, the write
    // fails.
    for (int attempt = 0; !raw; ++attempt) {
        temporary = target + QStringLiteral(".tmp") +
                    QString::number(QRandomGenerator::global()->generate() % 1000000).rightJustified(6, QLatin1Char('0'));
        int code = 0;
        raw = zip_open(QFile::encodeName(temporary).constData(), ZIP_CREATE | ZIP_EXCL, &code);
        if (!raw && (code != ZIP_ER_EXISTS || attempt > 100)) {
            fail(QStringLiteral("Cannot create %1: %2").arg(temporary, zipErrorText(code)));
        }
    }
    std::unique_ptr<zip_t, ZipCloser> za(raw);
    // discard drops the unwritten archive, removes the temporary file and throws, leaving the
    // target untouched.
    auto discard = [&](const QString& why) {
        za.reset();
        QFile::remove(temporary);
        fail(why);
    };
    auto addEntry = [&](const std::string& name, zip_source_t* source) {
        if (!source) {
            discard(QString::fromUtf8(zip_strerror(za.get())));
        }
        const zip_int64_t index = zip_file_add(za.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source that zip_file_add did not take is freed here.
            zip_source_free(source);
            discard(QString::fromUtf8(zip_strerror(za.get())));
        }
        if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     static_cast<zip_uint32_t>(compressionLevel)) < 0) {
            discard(QString::fromUtf8(zip_strerror(za.get())));
        }
    };

    // libzip reads the buffer and the files only when the archive is closed.
    addEntry(stored[0], zip_source_buffer(za.get(), projectJson.data(), projectJson.size(), 0));
    // files[i] is added under stored[i + 1], matching the name order built above.
    for (std::size_t i = 0; i < files.size(); ++i) {
        addEntry(stored[i + 1], zip_source_file(za.get(), QFile::encodeName(files[i].path).constData(), 0, -1));
    }
    // zip_close does the real work: it reads the buffer and files, compresses them and writes the
    // temporary file.
    if (zip_close(za.get()) < 0) {
        const QString why = QString::fromUtf8(zip_strerror(za.get()));
        discard(QStringLiteral("Cannot write %1: %2").arg(path, why));
    }
    za.release(); // closed: nothing left to discard

    try {
        // Names are patched in the closed temporary file, before it replaces the target.
        if (!realNames.empty()) {
            restoreNames(temporary, realNames);
        }
        std::error_code ec;
        const std::filesystem::path from(QFile::encodeName(temporary).toStdString());
        const std::filesystem::path to(QFile::encodeName(target).toStdString());
        // An existing regular target passes its permissions on to the new file. Errors here are
        // ignored, and the file then keeps its default mode.
        const auto status = std::filesystem::status(to, ec);
        if (!ec && std::filesystem::is_regular_file(status)) {
            std::filesystem::permissions(from, status.permissions(), ec);
        }
        // The rename replaces the target in one step, because both paths lie in the same folder.
        std::filesystem::rename(from, to);
    } catch (const std::filesystem::filesystem_error& e) {
        // Every failure after closing removes the temporary file before the error goes on.
        QFile::remove(temporary);
        fail(QString::fromUtf8(e.what()));
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
}

std::optional<QString> targetInside(const QString& folder, const QString& entryName) {
    // Empty names, names starting with a slash or backslash, and names with a drive letter such as
    // "C:x" are refused.
    if (entryName.isEmpty() || entryName.startsWith(QLatin1Char('/')) || entryName.startsWith(QLatin1Char('\\'))) {
        return std::nullopt;
    }
    if (entryName.size() >= 2 && entryName[1] == QLatin1Char(':') && entryName[0].isLetter()) {
        return std::nullopt;
    }
    // Backslashes count as separators here too, so a name made on another system cannot climb.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    int depth = 0;
    // The depth must never drop below zero and must end above it. "a/../b.wav" runs 1, 0, 1 and
    // passes; "../x" drops to −1; "a/.." ends at 0, which names the folder itself.
    for (const QString& part : entryName.split(separators)) {
        if (part == QLatin1String("..")) {
            if (--depth < 0) {
                return std::nullopt;
            }
        } else if (!part.isEmpty() && part != QLatin1String(".")) {
            ++depth;
        }
    }
    if (depth == 0) {
        return std::nullopt;
    }
    const QString base = QDir::cleanPath(folder);
    const QString cleaned = QDir::cleanPath(base + QLatin1Char('/') + entryName);
    // As a second check, the cleaned path must lie strictly below the cleaned folder.
    if (!cleaned.startsWith(base + QLatin1Char('/'))) {
        return std::nullopt;
    }
    return cleaned;
}

struct Reader::Impl {
    std::unique_ptr<zip_t, ZipCloser> za;
    // Stays 0 when stat fails, which leaves unpackLimit at the bare allowance.
    std::uint64_t archiveSize = 0;
};

Reader::Reader(const QString& path) : _impl(std::make_unique<Impl>()) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) == 0) {
        // Directories, devices and pipes are refused before libzip opens them.
        if (!S_ISREG(info.st_mode)) {
            fail(QStringLiteral("Cannot open %1 as a ZIP archive: not a regular file").arg(path));
        }
        _impl->archiveSize = static_cast<std::uint64_t>(info.st_size);
        QFile file(path);
        std::optional<std::uint64_t> entries;
        try {
            if (file.open(QIODevice::ReadOnly)) {
                entries = declaredEntries(file);
            }
        } catch (const std::runtime_error&) {
            // A damaged end record: libzip says what is wrong below.
        }
        // An oversized count is refused before libzip builds its directory in memory.
        if (entries && *entries > kMaxEntries) {
            refuseEntries(path, *entries);
        }
    }
    int code = 0;
    zip_t* raw = zip_open(native.constData(), ZIP_RDONLY, &code);
    if (!raw) {
        fail(QStringLiteral("Cannot open %1 as a ZIP archive: %2").arg(path, zipErrorText(code)));
    }
    _impl->za.reset(raw);
    // libzip may have found another directory than the end record above said.
    if (const zip_int64_t entries = zip_get_num_entries(raw, 0); entries > static_cast<zip_int64_t>(kMaxEntries)) {
        refuseEntries(path, static_cast<std::uint64_t>(entries));
    }
}

Reader::~Reader() = default;

// The limit is a fixed allowance plus kMaxExpansion times the archive's size in bytes.
std::uint64_t Reader::unpackLimit() const { return kUnpackAllowance + kMaxExpansion * _impl->archiveSize; }

namespace {

[[noreturn]] void refuseProjectJson() {
    fail(QStringLiteral("project.json is larger than %1 bytes, far more than any project needs")
             .arg(kMaxProjectJsonBytes));
}

[[noreturn]] void refuseExpansion(const QString& name, std::uint64_t limit) {
    fail(QStringLiteral("Refused %1: the archive would unpack to more than %2 bytes, over %3 times its own size")
             .arg(name)
             .arg(limit)
             .arg(kMaxExpansion));
}

// Writes all of it; a short write is retried so that the failure carries the system's reason
// ("No space left on device") rather than none.
void writeAll(QFile& out, const char* data, std::size_t size, const QString& target) {
    // Writes in a loop, because a write may take only part of the data.
    while (size > 0) {
        const qint64 n = out.write(data, static_cast<qint64>(size));
        if (n <= 0) {
            fail(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// "take (n).wav" beside "take.wav"; a name without an extension gets " (n)" at its end.
QString distinctName(const QString& path, int n) {
    // For example, "dir/take.wav" with 2 gives "dir/take (2).wav". "dir/notes" gives "dir/notes
    // (2)", ".hidden" gives ".hidden (2)", and "a.tar.gz" gives "a.tar (2).gz".
    const QFileInfo info(path);
    const QString number = QStringLiteral(" (%1)").arg(n);
    const QString stem = info.completeBaseName();
    const QString name = stem.isEmpty() || info.suffix().isEmpty()
                             ? info.fileName() + number
                             : stem + number + QLatin1Char('.') + info.suffix();
    return info.path() + QLatin1Char('/') + name;
}

} // namespace

// Works in three passes: check every entry, assign distinct targets, then extract. Nothing is
// written until the first two passes succeed.
Reader::Result Reader::unpack(const QString& folder) {
    zip_t* za = _impl->za.get();
    Result result;
    const std::uint64_t limit = unpackLimit();
    const zip_int64_t count = zip_get_num_entries(za, 0);

    struct Entry {
        zip_uint64_t index;
        QString name;
        std::optional<QString> target; // none for "project.json"
    };
    std::vector<Entry> entries;
    // The sizes the archive declares refuse most bombs before a byte is written; the bytes
    // actually read are counted below, for archives that understate them.
    std::uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, index, 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME)) {
            fail(QString::fromUtf8(zip_strerror(za)));
        }
        const QString name = QString::fromUtf8(st.name);
        // Folder entries are skipped; the folders are created from file paths when they are
        // written.
        if (name.endsWith(QLatin1Char('/'))) {
            continue;
        }
        // An unknown size counts as 0 here; the count of bytes actually read catches it later.
        const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        // project.json is read into memory, not into the folder. If the archive holds it more than
        // once, the last one read replaces the earlier ones.
        if (name == QLatin1String("project.json")) {
            if (size > kMaxProjectJsonBytes) {
                refuseProjectJson();
            }
            entries.push_back({index, name, std::nullopt});
            continue;
        }
        std::optional<QString> target = targetInside(folder, name);
        if (!target) {
            // Names that would land outside the folder are reported in skipped instead of failing
            // the unpack.
            result.skipped << name;
            continue;
        }
        // Each size is capped at limit + 1 before adding, which is enough to exceed the limit
        // without overflowing the sum.
        declared += std::min(size, limit + 1);
        if (declared > limit) {
            refuseExpansion(name, limit);
        }
        entries.push_back({index, name, std::move(target)});
    }

    // An entry whose name an earlier one took goes beside it under a name no entry has, so that
    // tracks whose files shared a name each get their own file back.
    std::set<QString> claimed;
    // Every original target is claimed first, so a renamed entry never takes a name that a later
    // entry keeps.
    for (const Entry& e : entries) {
        if (e.target) {
            claimed.insert(*e.target);
        }
    }
    for (Entry& e : entries) {
        if (!e.target) {
            continue;
        }
        // placed maps each original target to the paths actually used. Two "take.wav" entries land
        // as "take.wav" and "take (2).wav".
        QStringList& landed = result.placed[*e.target];
        if (!landed.isEmpty()) {
            for (int n = 2;; ++n) {
                const QString candidate = distinctName(*e.target, n);
                if (claimed.insert(candidate).second) {
                    e.target = candidate;
                    break;
                }
            }
        }
        landed << *e.target;
    }

    // One 1 MiB buffer is reused for every entry.
    std::vector<char> buffer(std::size_t{1} << 20);
    std::uint64_t unpacked = 0;
    for (const Entry& e : entries) {
        // zip_fclose closes the entry on every way out, including a throw.
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(zip_fopen_index(za, e.index, 0), zip_fclose);
        if (!entry) {
            fail(QStringLiteral("Cannot read entry %1: %2").arg(e.name, QString::fromUtf8(zip_strerror(za))));
        }
        auto readChunk = [&](std::size_t most) {
            const zip_int64_t n = zip_fread(entry.get(), buffer.data(), most);
            if (n < 0) {
                fail(QStringLiteral("Cannot read entry %1: %2")
                         .arg(e.name, QString::fromUtf8(zip_error_strerror(zip_file_get_error(entry.get())))));
            }
            return static_cast<std::size_t>(n);
        };
        if (!e.target) {
            std::string text;
            // One byte past the limit is enough to know it is too long.
            for (std::size_t n; (n = readChunk(std::min<std::uint64_t>(buffer.size(), kMaxProjectJsonBytes + 1 - text.size()))) > 0;) {
                text.append(buffer.data(), n);
                if (text.size() > kMaxProjectJsonBytes) {
                    refuseProjectJson();
                }
            }
            result.projectJson = std::move(text);
            continue;
        }
        const QString parent = QFileInfo(*e.target).path();
        if (!QDir().mkpath(parent)) {
            fail(QStringLiteral("Cannot create folder %1").arg(parent));
        }
        QFile out(*e.target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            fail(QStringLiteral("Cannot write %1: %2").arg(*e.target, out.errorString()));
        }
        // Each read asks for no more than remains below limit + 1. The count is shared by all
        // entries, so the archive as a whole is held to the limit.
        for (std::size_t n; (n = readChunk(std::min<std::uint64_t>(buffer.size(), limit + 1 - unpacked))) > 0;) {
            unpacked += n;
            if (unpacked > limit) {
                refuseExpansion(e.name, limit);
            }
            writeAll(out, buffer.data(), n, *e.target);
        }
        out.close();
        // Close reports errors that surface only when the file is closed.
        if (out.error() != QFileDevice::NoError) {
            fail(QStringLiteral("Cannot write %1: %2").arg(*e.target, out.errorString()));
        }
    }
    return result;
}

} // namespace projectarchive
