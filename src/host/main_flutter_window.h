#pragma once

#include <QMainWindow>

// The main window. Its content is the area App fills with its root widget; the window keeps
// its own frame.
class MainFlutterWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainFlutterWindow(QWidget* parent = nullptr);
    QWidget* contentView() const { return _content; }

private:
    QWidget* _content;
};
