#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <map>

#include <qcoro/qcorosignal.h>

#include "platform/qt_plugins.h"

namespace platform {

namespace {

QString filterFor(FileType type, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& ext : extensions) {
        patterns << QStringLiteral("*.") + ext;
    }
    const QString label =
        type == FileType::audio ? QStringLiteral("Audio") : extensions.join(QLatin1Char('/')).toUpper();
    return label + QStringLiteral(" files (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Over the window the user works in; never inside a dialog that is closing.
QWidget* dialogParent() {
    QWidget* window = QApplication::activeWindow();
    if (!window || !window->isVisible() || qobject_cast<QFileDialog*>(window)) {
        return nullptr;
    }
    return window;
}

// Shows the dialog without blocking the event loop and waits for its answer. Nothing when the
// user cancels or the dialog goes away unanswered.
QCoro::Task<std::optional<QString>> ask(QFileDialog* dialog) {
    QPointer<QFileDialog> guard(dialog);
    auto answer = qCoro(dialog, &QFileDialog::finished);
    dialog->open();
    const int result = co_await answer;
    if (!guard) {
        co_return std::nullopt;
    }
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.first();
}

// Each dialog opens where the user last chose a file of the same kind in this run, else in the
// documents folder (not in the process's working folder).
class QtFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(FileType type, QStringList allowedExtensions) override {
        const QString filter = filterFor(type, allowedExtensions);
        auto* dialog = new QFileDialog(dialogParent(), QString(), startFolder(filter), filter);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        auto asking = ask(dialog);
        const std::optional<QString> path = co_await asking;
        if (!path) {
            co_return std::nullopt;
        }
        remember(filter, *path);
        co_return PickedFile{*path, QFileInfo(*path).fileName()};
    }

    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, FileType type,
                                                 QStringList allowedExtensions) override {
        const QString filter = filterFor(type, allowedExtensions);
        auto* dialog = new QFileDialog(dialogParent(), title, startFolder(filter), filter);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // No default suffix: the caller appends the extension itself.
        dialog->selectFile(proposedName);
        auto asking = ask(dialog);
        const std::optional<QString> path = co_await asking;
        if (path) {
            remember(filter, *path);
        }
        co_return path;
    }

private:
    QString startFolder(const QString& kind) const {
        const auto last = _lastFolder.find(kind);
        if (last != _lastFolder.end() && QFileInfo(last->second).isDir()) {
            return last->second;
        }
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        return QFileInfo(documents).isDir() ? documents : QDir::homePath();
    }
    void remember(const QString& kind, const QString& path) { _lastFolder[kind] = QFileInfo(path).absolutePath(); }

    std::map<QString, QString> _lastFolder;
};

} // namespace

std::shared_ptr<FileDialogs> makeQtFileDialogs() { return std::make_shared<QtFileDialogs>(); }

} // namespace platform
