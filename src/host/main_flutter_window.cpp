/*
 * Builds the window from its interface file, installs an empty named content widget for App, and
 * registers the native plugins.
 */
#include "main_flutter_window.h"

#include "generated_plugin_registrant.h"
#include "ui_main_flutter_window.h"

MainFlutterWindow::MainFlutterWindow(QWidget* parent)
    : QMainWindow(parent), _ui(new Ui::MainFlutterWindow), _content(nullptr) {
    _ui->setupUi(this);
    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("MorlavenContent"));
    // Saved before setCentralWidget and restored after it, so the frame set by setupUi is kept.
    const QRect frame = geometry();
    setCentralWidget(_content);
    setGeometry(frame);
    RegisterGeneratedPlugins();
}

MainFlutterWindow::~MainFlutterWindow() { delete _ui; }
