/*
 * Advances its angle by a fixed step on a 16 ms timer, running only while the widget is shown. It
 * paints a 270° arc in a 32 px box inset by 2 px, which keeps the 4 px pen inside the widget.
 */
#include "ui/progress_ring.h"

#include <QPainter>

ProgressRing::ProgressRing(const QColor& color, int degreesPerFrame, Qt::PenCapStyle cap, QWidget* parent)
    : QWidget(parent), _color(color), _step(degreesPerFrame), _cap(cap) {
    setFixedSize(36, 36);
    _frames.setInterval(16);
    connect(&_frames, &QTimer::timeout, this, [this] {
        _angle = (_angle + _step) % 360;
        update();
    });
}

void ProgressRing::showEvent(QShowEvent*) { _frames.start(); }

void ProgressRing::hideEvent(QHideEvent*) { _frames.stop(); }

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_color, 4, Qt::SolidLine, _cap));
    // Qt angles are in sixteenths of a degree and run counter-clockwise; negating the angle turns
    // the arc clockwise.
    p.drawArc(QRectF(2, 2, 32, 32), -_angle * 16, 270 * 16);
}
