/*
 * Desktop URL opening. canLaunch accepts only valid http, https and mailto addresses parsed in
 * strict mode. launch passes the address to QDesktopServices and returns whether opening it
 * succeeded.
 */
#include <QDesktopServices>
#include <QUrl>

#include "platform/qt_plugins.h"

namespace platform {

namespace {

class QtUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> canLaunch(QString url) override {
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme();
        co_return parsed.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
                                       scheme == QLatin1String("mailto"));
    }
    QCoro::Task<bool> launch(QString url) override { co_return QDesktopServices::openUrl(QUrl(url)); }
};

} // namespace

std::shared_ptr<UrlLauncher> makeQtUrlLauncher() { return std::make_shared<QtUrlLauncher>(); }

} // namespace platform
