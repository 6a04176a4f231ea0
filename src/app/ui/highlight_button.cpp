/*
 * Tracks hover and left-press state from mouse events and turns them into a highlight opacity that
 * subclasses paint; each change of state requests a repaint.
 */
#include "ui/highlight_button.h"

#include <QMouseEvent>

HighlightButton::HighlightButton(QWidget* parent) : QAbstractButton(parent) {
    // The screen's key handler sees every key.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

// A press outranks hover, so the stronger 0.1 shows even when the pointer has left.
double HighlightButton::highlight() const { return _pressed ? 0.1 : (_hovered ? 0.08 : 0.0); }

void HighlightButton::mousePressEvent(QMouseEvent* event) {
    // Only a left press sets the state; a press of another button clears it.
    _pressed = event->button() == Qt::LeftButton;
    update();
    QAbstractButton::mousePressEvent(event);
}

void HighlightButton::mouseReleaseEvent(QMouseEvent* event) {
    _pressed = false;
    update();
    QAbstractButton::mouseReleaseEvent(event);
}

void HighlightButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HighlightButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
