/*
 * Shows the dialogs of the project operations, each an AlertDialog created on the calling widget
 * and shown modally. Export progress is a spinner dialog that cannot be dismissed. It hands back a
 * closer, so the export flow decides when it goes. The result dialog picks its title from the
 * message and scrolls long text, and errors use a shared plain dialog with a title and body.
 * makeProjectDialogs hands these out behind the ProjectPrompts interface.
 */
#include "features/mixer/presentation/dialogs/project_dialogs.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/alert_dialog.h"
#include "ui/message_scroll.h"
#include "ui/progress_spinner.h"
#include "ui/theme.h"

namespace {

// Modal, not closed by a click outside or Escape; only the export flow closes it.
QPointer<AlertDialog> openProgress(QWidget* context) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(QStringLiteral("ExportProgressDialog"));
    // The transparent background leaves only the spinner showing over the window.
    dialog->setBackground(Qt::transparent);
    dialog->setDismissible(false);
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ProgressSpinner, 0, Qt::AlignCenter);
    dialog->setContent(holder);
    dialog->showModal();
    // The QPointer clears itself when the dialog is deleted, which the closer relies on.
    return dialog;
}

void openResult(QWidget* context, const QString& message) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(QStringLiteral("ExportResultDialog"));
    // The prefix test is case-sensitive: "Success: file written" gets the "Success" title, while
    // "success…" or any error text gets "Export Failed".
    dialog->setTitle(message.startsWith(QLatin1String("Success")) ? QStringLiteral("Success")
                                                                   : QStringLiteral("Export Failed"));
    auto* text = new QLabel(message);
    text->setObjectName(QStringLiteral("ExportMessage"));
    text->setFont(dialogstyle::bodyFont());
    text->setWordWrap(true);
    // Selectable, so the user can copy the tool's output.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette tp = text->palette();
    tp.setColor(QPalette::WindowText, palette::white70);
    text->setPalette(tp);
    // ffmpeg's standard error can be long: the message scrolls.
    dialog->setContent(new MessageScroll(text));
    dialog->addAction(QStringLiteral("Close"), palette::amber, [dialog] { dialog->accept(); });
    dialog->showModal();
}

void openError(QWidget* context, const QString& name, const QString& title, const QString& error) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(name);
    dialog->setBackground(palette::surface);
    dialog->setTitle(title);
    dialog->setBodyText(error);
    dialog->showModal();
}

class ProjectDialogs final : public ProjectPrompts {
public:
    std::function<void()> openExportProgress(QPointer<QWidget> context) override {
        QPointer<AlertDialog> progress = openProgress(context);
        // The closer holds the dialog only through the QPointer, so calling it after the dialog is
        // gone does nothing.
        return [progress] {
            if (progress) {
                progress->close();
            }
        };
    }
    void openExportResult(QPointer<QWidget> context, const QString& message) override {
        openResult(context, message);
    }
    void openExportError(QPointer<QWidget> context, const QString& error) override {
        openError(context, QStringLiteral("ExportErrorDialog"), QStringLiteral("Error"), error);
    }
    void openSaveError(QPointer<QWidget> context, const QString& path, const QString& error) override {
        // The two-argument arg fills %1 and %2 in one pass, so a '%' inside the path is not read
        // as a placeholder.
        openError(context, QStringLiteral("SaveErrorDialog"), QStringLiteral("Save Failed"),
                  QStringLiteral("The project was not saved to %1.\n%2").arg(path, error));
    }
};

} // namespace

std::shared_ptr<ProjectPrompts> makeProjectDialogs() { return std::make_shared<ProjectDialogs>(); }
