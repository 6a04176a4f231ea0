#pragma once

#include <QColor>
#include <QWidget>

// A plain painted area: the app bar, the body, the transport bar, the divider.
class FilledArea : public QWidget {
    Q_OBJECT
public:
    FilledArea(QColor color, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
};
