/*
 * Tracks press and hover flags for subclasses to paint from. Each handler sets its flag, schedules
 * a repaint and then hands the event to QAbstractButton, which decides when clicked is emitted.
 */
#include "features/mixer/presentation/widgets/tap_area.h"

#include <QMouseEvent>

TapArea::TapArea(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::NoFocus); }

TapArea::TapArea(std::function<void()> onTap, QWidget* parent) : TapArea(parent) {
    if (onTap) {
        // An empty function connects nothing, so the button then only emits clicked.
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    }
}

void TapArea::mousePressEvent(QMouseEvent* event) {
    // A press with any other button clears the flag, so only a left press shows as pressed.
    _pressed = event->button() == Qt::LeftButton;
    update();
    // The base class runs after the flag is set, so a slot reacting to pressed already sees the
    // new state.
    QAbstractButton::mousePressEvent(event);
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
    _pressed = false;
    update();
    QAbstractButton::mouseReleaseEvent(event);
}

void TapArea::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TapArea::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
