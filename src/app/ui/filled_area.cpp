/*
 * Fills whatever part of the widget is repainted with one colour.
 */
#include "ui/filled_area.h"

#include <QPaintEvent>
#include <QPainter>

FilledArea::FilledArea(QColor color, QWidget* parent) : QWidget(parent), _color(color) {
    // Opaque only at full alpha, so Qt then skips painting what lies beneath.
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
}

void FilledArea::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), _color);
}
