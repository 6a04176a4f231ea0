#include "main_flutter_window.h"

#include "generated_plugin_registrant.h"

MainFlutterWindow::MainFlutterWindow(QWidget* parent) : QMainWindow(parent), _content(new QWidget(this)) {
    setWindowTitle(QStringLiteral("Morlaven"));
    const QRect frame(QPoint(0, 0), QSize(1440, 900));
    _content->setObjectName(QStringLiteral("MorlavenContent"));
    setCentralWidget(_content);
    resize(frame.size());
    RegisterGeneratedPlugins();
}
