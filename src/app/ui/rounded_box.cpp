/*
 * Paints the fill and the optional border as one antialiased rounded rectangle. A transparent fill
 * uses no brush, and setBorder stores the colour and schedules a repaint.
 */
#include "ui/rounded_box.h"

#include <QPainter>

RoundedBox::RoundedBox(const QColor& fill, double radius, QWidget* parent)
    : QWidget(parent), _fill(fill), _radius(radius) {}

void RoundedBox::setBorder(const QColor& color) {
    _border = color;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(_fill.alpha() > 0 ? QBrush(_fill) : QBrush(Qt::NoBrush));
    if (_border) {
        // A border with zero alpha still moves the shape half a pixel inward but draws no line.
        p.setPen(_border->alpha() > 0 ? QPen(*_border, 1) : QPen(Qt::NoPen));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    } else {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(rect()), _radius, _radius);
    }
}
