#pragma once

#include <QMainWindow>

namespace Ui {
class MainFlutterWindow;
}

// The main window. Its size and title come from its interface file; the code installs the
// content area that App fills and keeps the frame it was given.
class MainFlutterWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainFlutterWindow(QWidget* parent = nullptr);
    ~MainFlutterWindow() override;
    QWidget* contentView() const { return _content; }

private:
    Ui::MainFlutterWindow* _ui;
    QWidget* _content;
};
