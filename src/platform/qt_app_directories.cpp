#include <QDir>
#include <QStandardPaths>
#include <stdexcept>

#include "platform/qt_plugins.h"

namespace platform {

namespace {

QString location(QStandardPaths::StandardLocation which, const char* what) {
    const QString path = QStandardPaths::writableLocation(which);
    if (path.isEmpty()) {
        throw std::runtime_error(std::string("No ") + what + " directory on this system");
    }
    return path;
}

class QtAppDirectories : public AppDirectories {
public:
    // May not exist yet; the caller creates it.
    QCoro::Task<QString> applicationSupport() override {
        co_return location(QStandardPaths::AppLocalDataLocation, "application support");
    }
    // Callers rely on it existing; a fresh account may not have one yet.
    QCoro::Task<QString> documents() override {
        const QString path = location(QStandardPaths::DocumentsLocation, "documents");
        if (!QDir().mkpath(path)) {
            throw std::runtime_error("Cannot create the documents directory " + path.toStdString());
        }
        co_return QString(path);
    }
    QCoro::Task<QString> temporary() override { co_return location(QStandardPaths::TempLocation, "temporary"); }
};

} // namespace

std::shared_ptr<AppDirectories> makeQtAppDirectories() { return std::make_shared<QtAppDirectories>(); }

} // namespace platform
