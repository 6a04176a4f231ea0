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
    QCoro::Task<QString> applicationSupport() override {
        co_return location(QStandardPaths::AppLocalDataLocation, "application support");
    }
    QCoro::Task<QString> documents() override { co_return location(QStandardPaths::DocumentsLocation, "documents"); }
    QCoro::Task<QString> temporary() override { co_return location(QStandardPaths::TempLocation, "temporary"); }
};

} // namespace

std::shared_ptr<AppDirectories> makeQtAppDirectories() { return std::make_shared<QtAppDirectories>(); }

} // namespace platform
