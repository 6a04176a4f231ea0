#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

// What the project operations show the user. The controller only hands on the screen it was
// called from; the UI side draws the dialogs over it. Each call comes with a live screen.
class ProjectPrompts {
public:
    virtual ~ProjectPrompts() = default;
    // The mixdown's progress, shown until the returned function closes it.
    virtual std::function<void()> openExportProgress(QPointer<QWidget> context) = 0;
    // The mixdown's outcome as the project service words it, success or failure.
    virtual void openExportResult(QPointer<QWidget> context, const QString& message) = 0;
    // The export could not run at all (no file dialog, the screen gone).
    virtual void openExportError(QPointer<QWidget> context, const QString& error) = 0;
    // The project was not written to `path`, for `error`.
    virtual void openSaveError(QPointer<QWidget> context, const QString& path, const QString& error) = 0;
};

// Start-up provides the UI side's prompts once; until then the project operations show nothing.
void provideProjectPrompts(std::shared_ptr<ProjectPrompts> prompts);
std::shared_ptr<ProjectPrompts> providedProjectPrompts();
