#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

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

class QtFileDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(FileType type, QStringList allowedExtensions) override {
        auto* dialog = new QFileDialog(dialogParent(), QString(), QString(),
                                       filterFor(type, allowedExtensions));
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        auto asking = ask(dialog);
        const std::optional<QString> path = co_await asking;
        if (!path) {
            co_return std::nullopt;
        }
        co_return PickedFile{*path, QFileInfo(*path).fileName()};
    }

    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, FileType type,
                                                 QStringList allowedExtensions) override {
        auto* dialog = new QFileDialog(dialogParent(), title, QString(), filterFor(type, allowedExtensions));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // No default suffix: the caller appends the extension itself.
        dialog->selectFile(proposedName);
        auto asking = ask(dialog);
        co_return co_await asking;
    }
};

} // namespace

std::shared_ptr<FileDialogs> makeQtFileDialogs() { return std::make_shared<QtFileDialogs>(); }

} // namespace platform
