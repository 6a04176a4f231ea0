#include "features/mixer/presentation/widgets/tap_area.h"

#include <QMouseEvent>

namespace {
bool tapReleased(bool pressed, QMouseEvent* event, const QRect& area) {
    return pressed && event->button() == Qt::LeftButton && area.contains(event->position().toPoint());
}
} // namespace

TapArea::TapArea(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {}

void TapArea::tap() {
    if (_onTap) {
        _onTap();
    }
}

void TapArea::mousePressEvent(QMouseEvent* event) {
    _pressed = event->button() == Qt::LeftButton;
    update();
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
    const bool tapped = tapReleased(_pressed, event, rect());
    _pressed = false;
    update();
    if (tapped) {
        tap();
    }
}

void TapArea::enterEvent(QEnterEvent*) {
    _hovered = true;
    update();
}

void TapArea::leaveEvent(QEvent*) {
    _hovered = false;
    update();
}
