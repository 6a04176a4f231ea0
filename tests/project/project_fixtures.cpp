/*
 * Builds the fixtures the project tests share: tracks, plain files, seeded random bytes, 16-bit
 * PCM WAV tones, and ZIP archives written and read through libzip. writeFile creates parent
 * folders and throws on any short write, while readFile quietly returns an empty array on failure.
 * writeZip can pad an entry with zeros by backing it with a temporary extended file that is
 * deleted once the archive is written. understateSizes rewrites an existing archive's bytes in
 * place, so it runs after writeZip on the same path.
 */
#include "project_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <cmath>
#include <numbers>

#include <zip.h>

Track makeTrack(int id, const QString& name, std::optional<QString> audio, double volume, double pan, bool muted,
                bool soloed) {
    Track t;
    t.id = id;
    t.name = name;
    t.volume = volume;
    t.pan = pan;
    t.isMuted = muted;
    t.isSoloed = soloed;
    t.audioFilePath = std::move(audio);
    return t;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // Parent folders are created first, so fixtures can name nested paths that do not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // Truncate drops any longer earlier content, and a write that stores fewer bytes than given
    // counts as a failure.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write fixture " + path.toStdString());
    }
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // A missing or unreadable file gives the same empty array as an empty file.
        return {};
    }
    return f.readAll();
}

QByteArray randomBytes(int size, unsigned seed) {
    // A fixed seed makes the same bytes on every run, so expected archive contents stay stable.
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(random.bounded(256));
    }
    return bytes;
}

namespace {
// Appends the low `bytes` bytes of v, least significant first, as WAV headers require.
void put(QByteArray& b, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}
} // namespace

QByteArray wavTone(double seconds, int channels, int rate, double frequency) {
    // Example: 0.1 s at 44100 Hz gives 4410 frames; in stereo at 2 bytes per sample that is 17640
    // data bytes.
    const auto frames = static_cast<quint32>(std::lround(seconds * rate));
    const quint32 dataBytes = frames * static_cast<quint32>(channels) * 2;
    QByteArray b("RIFF");
    // The RIFF size excludes its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header give the 36.
    put(b, 36 + dataBytes, 4);
    b.append("WAVEfmt ");
    put(b, 16, 4);
    put(b, 1, 2);
    put(b, static_cast<quint32>(channels), 2);
    put(b, static_cast<quint32>(rate), 4);
    // Byte rate, then block align, then 16 bits per sample, all derived from 2 bytes per sample.
    put(b, static_cast<quint32>(rate * channels * 2), 4);
    put(b, static_cast<quint32>(channels * 2), 2);
    put(b, 16, 2);
    b.append("data");
    put(b, dataBytes, 4);
    for (quint32 i = 0; i < frames; ++i) {
        // An amplitude of 12000 stays well inside the 16-bit range, and every channel gets the
        // same sample.
        const auto sample = static_cast<qint16>(
            std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * frequency * i / rate)));
        for (int c = 0; c < channels; ++c) {
            put(b, static_cast<quint16>(sample), 2);
        }
    }
    return b;
}

void writeZip(const QString& path, const std::vector<ZipItem>& items) {
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        throw std::runtime_error("cannot create zip fixture");
    }
    // libzip reads buffer sources only when zip_close runs, so each entry's bytes are held here
    // until then; the reserve keeps them from moving meanwhile.
    std::vector<QByteArray> keep;
    keep.reserve(items.size());
    QStringList sparseFiles;
    // The guard deletes the padding files on every exit, including throws, and only after
    // zip_close has read them.
    struct Remove {
        QStringList& files;
        ~Remove() {
            for (const QString& f : files) {
                QFile::remove(f);
            }
        }
    } remove{sparseFiles};
    for (const ZipItem& item : items) {
        const QByteArray name = item.name.toUtf8();
        if (item.folder) {
            zip_dir_add(za, name.constData(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* s = nullptr;
        if (item.zeros > 0) {
            // keep grows by one per file entry, so its size gives each padding file a distinct
            // suffix, for example ".zeros2" for the third file entry.
            const QString sparse = path + QStringLiteral(".zeros%1").arg(keep.size());
            writeFile(sparse, item.bytes);
            // Growing the file appends the zeros without writing them, so a large `zeros` costs
            // almost no disk.
            if (!QFile::resize(sparse, item.bytes.size() + static_cast<qint64>(item.zeros))) {
                throw std::runtime_error("cannot grow the sparse fixture");
            }
            sparseFiles << sparse;
            keep.emplace_back();
            s = zip_source_file(za, QFile::encodeName(sparse).constData(), 0, -1);
        } else {
            keep.push_back(item.bytes);
            s = zip_source_buffer(za, keep.back().constData(), static_cast<zip_uint64_t>(keep.back().size()), 0);
        }
        // A failed add leaves the source with the caller, and discarding the archive writes
        // nothing.
        if (zip_file_add(za, name.constData(), s, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(s);
            zip_discard(za);
            throw std::runtime_error("cannot add zip fixture entry");
        }
    }
    // zip_close does the actual writing; when it fails the handle stays open and must still be
    // discarded.
    if (zip_close(za) < 0) {
        zip_discard(za);
        throw std::runtime_error("cannot close zip fixture");
    }
}

namespace {
quint32 le32(const QByteArray& b, qsizetype at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    }
    return v;
}
quint16 le16(const QByteArray& b, qsizetype at) {
    return static_cast<quint16>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
void set32(QByteArray& b, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}
} // namespace

void understateSizes(const QString& path, quint32 size) {
    QByteArray b = readFile(path);
    // The end record is at least 22 bytes, so the scan starts 22 bytes before the end and walks
    // back over any trailing comment.
    qsizetype eocd = b.size() - 22;
    while (eocd >= 0 && le32(b, eocd) != 0x06054b50) {
        --eocd;
    }
    if (eocd < 0) {
        throw std::runtime_error("no end record in the zip fixture");
    }
    // Offset 10 holds the entry count and offset 16 the start of the central directory.
    const int entries = le16(b, eocd + 10);
    qsizetype p = le32(b, eocd + 16);
    for (int e = 0; e < entries; ++e) {
        // In each central header, offset 42 is the local header's position and 24 the uncompressed
        // size; 22 is that size in the local header.
        const qsizetype local = le32(b, p + 42);
        set32(b, p + 24, size);
        set32(b, local + 22, size);
        // A central header is 46 fixed bytes followed by name, extra field and comment, whose
        // lengths sit at 28, 30 and 32.
        p += 46 + le16(b, p + 28) + le16(b, p + 30) + le16(b, p + 32);
    }
    // Compressed data and checksums are left untouched; only the declared sizes change.
    writeFile(path, b);
}

std::vector<std::pair<QString, QByteArray>> readZip(const QString& path) {
    std::vector<std::pair<QString, QByteArray>> out;
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za) {
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // The buffer is sized from the declared size; an entry that cannot be opened stays all
        // zeros.
        QByteArray bytes(static_cast<qsizetype>(st.size), '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (f) {
            zip_fread(f, bytes.data(), st.size);
            zip_fclose(f);
        }
        out.emplace_back(QString::fromUtf8(st.name), bytes);
    }
    // The archive was opened read-only, so it is discarded rather than closed.
    zip_discard(za);
    return out;
}

std::vector<int> zipMethods(const QString& path) {
    std::vector<int> out;
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za) {
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        out.push_back(st.comp_method);
    }
    zip_discard(za);
    return out;
}

QStringList filesBelow(const QString& folder) {
    QStringList out;
    // Hidden also picks up dot files; folders themselves are not listed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << QDir(folder).relativeFilePath(it.next());
    }
    // Sorting makes the result independent of the order the file system returns entries in.
    out.sort();
    return out;
}
