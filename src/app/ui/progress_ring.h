#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// An indeterminate circular progress indicator: a three-quarter arc, 4 px wide in a 36 px
// square, turning a step every frame while it is shown.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    ProgressRing(const QColor& color, int degreesPerFrame, Qt::PenCapStyle cap, QWidget* parent = nullptr);
    int angle() const { return _angle; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
    int _step;
    Qt::PenCapStyle _cap;
    QTimer _frames;
    int _angle = 0;
};
