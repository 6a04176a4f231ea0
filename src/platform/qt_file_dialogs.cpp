#include <QFileDialog>
#include <QFileInfo>

#include "platform/qt_plugins.h"

namespace platform {

namespace {

QString filterFor(FileType type, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& ext : extensions) {
        patterns << QStringLiteral("*.") + ext;
    }
    const QString label = type == FileType::audio ? QStringLiteral("Audio") : QStringLiteral("Files");
    return label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

class QtFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(FileType type, QStringList allowedExtensions) override {
        const QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(), filterFor(type, allowedExtensions));
        if (path.isEmpty()) {
            co_return std::nullopt;
        }
        co_return PickedFile{path, QFileInfo(path).fileName()};
    }

    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, FileType type,
                                                 QStringList allowedExtensions) override {
        // No default suffix: the caller appends the extension itself.
        const QString path =
            QFileDialog::getSaveFileName(nullptr, title, proposedName, filterFor(type, allowedExtensions));
        if (path.isEmpty()) {
            co_return std::nullopt;
        }
        co_return path;
    }
};

} // namespace

std::shared_ptr<FileDialogs> makeQtFileDialogs() { return std::make_shared<QtFileDialogs>(); }

} // namespace platform
