#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

namespace platform {

// What an open dialog hands back: the full path and the base name with extension.
struct PickedFile {
    QString path;
    QString name;
};

enum class FileType { audio, custom };

// The native open and save dialogs. Implementations may show a real dialog or be fakes in tests.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // One file, no title. Nothing on cancel.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(FileType type, QStringList allowedExtensions) = 0;
    // The chosen path, which may lack the extension; nothing on cancel. Writes nothing.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, FileType type,
                                                         QStringList allowedExtensions) = 0;
};

} // namespace platform
