#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "features/mixer/domain/track.h"
#include "platform/app_directories.h"
#include "platform/file_dialogs.h"

// Directories under one test folder; the documents lookup can be made to fail.
class FakeDirectories : public platform::AppDirectories {
public:
    explicit FakeDirectories(QString root) : root(std::move(root)) {}
    QCoro::Task<QString> applicationSupport() override { co_return root + QStringLiteral("/support"); }
    QCoro::Task<QString> documents() override {
        if (failDocuments) {
            throw std::runtime_error("documents folder unavailable");
        }
        // A copy: QCoro moves from a non-const lvalue handed to co_return.
        co_return QString(root);
    }
    QCoro::Task<QString> temporary() override { co_return QString(root); }

    QString root;
    bool failDocuments = false;
};

// Dialogs that answer from queues; an empty answer is a cancel, `failWith` makes the next call throw.
class FakeDialogs : public platform::FileDialogs {
public:
    struct SaveCall {
        QString title;
        QString proposedName;
        platform::FileType type;
        QStringList extensions;
    };
    QCoro::Task<std::optional<platform::PickedFile>> pickFile(platform::FileType type, QStringList extensions) override {
        pickCalls.push_back({QString(), QString(), type, extensions});
        if (!failWith.isEmpty()) {
            throw std::runtime_error(failWith.toStdString());
        }
        co_return std::optional<platform::PickedFile>(pickAnswer);
    }
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, platform::FileType type,
                                                 QStringList extensions) override {
        saveCalls.push_back({title, proposedName, type, extensions});
        if (!failWith.isEmpty()) {
            throw std::runtime_error(failWith.toStdString());
        }
        co_return std::optional<QString>(saveAnswer);
    }

    std::optional<platform::PickedFile> pickAnswer;
    std::optional<QString> saveAnswer;
    QString failWith;
    std::vector<SaveCall> pickCalls;
    std::vector<SaveCall> saveCalls;
};

Track makeTrack(int id, const QString& name, std::optional<QString> audio = std::nullopt, double volume = 1.0,
                double pan = 0.0, bool muted = false, bool soloed = false);

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
QByteArray randomBytes(int size, unsigned seed);
// A 16-bit PCM WAV of a sine tone.
QByteArray wavTone(double seconds, int channels = 2, int rate = 44100, double frequency = 440.0);

struct ZipItem {
    QString name;
    QByteArray bytes;
    bool folder = false;
    // Zero bytes after `bytes`, read from a sparse file: a bomb costs neither memory nor disk.
    quint64 zeros = 0;
};
// A ZIP with exactly these entries, names taken as they are (libzip writes any name).
void writeZip(const QString& path, const std::vector<ZipItem>& items);
// Rewrites every entry's declared uncompressed size (local header and directory) as `size`: an
// archive that understates what it unpacks to.
void understateSizes(const QString& path, quint32 size);
// Entry names in archive order, and each entry's bytes; duplicates included.
std::vector<std::pair<QString, QByteArray>> readZip(const QString& path);
// The compression method of every entry (8 is deflate).
std::vector<int> zipMethods(const QString& path);
// Every file below a folder, relative, sorted.
QStringList filesBelow(const QString& folder);
