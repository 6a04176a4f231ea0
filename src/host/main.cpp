/*
 * Starts the host. It creates and names the Qt application and sets the quit rule, then builds the
 * main window, whose constructor registers the native plugins. It then loads the App library and
 * calls its entry point with the window's content widget. Only after that call returns is the
 * window shown and the event loop run. If the entry symbol cannot be resolved, the reason goes to
 * stderr and the process exits with status 1.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <cstdio>

#include "app_delegate.h"
#include "app/app_entry.h"
#include "main_flutter_window.h"

namespace {

// App sits beside the executable in the build, under ../lib/morlaven when installed.
QString findAppLibrary() {
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {here.filePath(QStringLiteral("libApp.so")),
                                     here.filePath(QStringLiteral("../lib/morlaven/libApp.so"))}) {
        if (QFile::exists(candidate)) {
            return QDir::cleanPath(candidate);
        }
    }
    // When neither candidate exists, the path beside the executable is still returned, so the load
    // error names it.
    return here.filePath(QStringLiteral("libApp.so"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morlaven"));
    QApplication::setOrganizationName(QStringLiteral("Morlaven"));
    QApplication::setDesktopFileName(QStringLiteral("morlaven"));
    AppDelegate delegate;

    MainFlutterWindow window;

    QLibrary app(findAppLibrary());
    auto entry = reinterpret_cast<MorlavenAppEntryFn>(app.resolve(kMorlavenAppEntrySymbol));
    if (!entry) {
        std::fprintf(stderr, "Morlaven cannot start: the application library could not be loaded (%s)\n",
                     qPrintable(app.errorString()));
        return 1;
    }
    entry(window.contentView());
    window.show();
    return application.exec();
}
