#include "features/mixer/presentation/widgets/knob.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "features/mixer/presentation/widgets/paint_support.h"

namespace {
// Room around the face for its shadow.
constexpr double kMargin = 12;
// Movement before a press becomes a turn, as for a mouse pointer.
constexpr double kPanSlop = 2;
} // namespace

Knob::Knob(double value, std::function<void(double)> onChanged, double size, QWidget* parent)
    : QWidget(parent), _value(value), _onChanged(std::move(onChanged)), _size(size), _angle(value * maxAngle) {
    const int side = static_cast<int>(std::ceil(size + 2 * kMargin));
    setFixedSize(side, side);
}

QSize Knob::sizeHint() const { return size(); }

void Knob::setValue(double value) {
    if (value == _value) {
        return;
    }
    _value = value;
    const double angle = value * maxAngle;
    if (angle != _angle) {
        _angle = angle;
        update();
    }
}

QRectF Knob::face() const { return {kMargin, kMargin, _size, _size}; }

void Knob::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = face();
    const double s = _size / 40.0;

    ui::drawCircleShadow(p, box.center() + QPointF(2 * s, 2 * s), box.width() / 2, QColor::fromRgbF(0, 0, 0, 0.5),
                         4 * s);
    QRadialGradient gradient(box.center() + QPointF(-0.2 * box.width() / 2, -0.2 * box.height() / 2),
                             0.8 * box.width());
    gradient.setColorAt(0, QColor::fromRgba(0xFF424242));
    gradient.setColorAt(1, QColor::fromRgba(0xFF000000));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(box);

    p.setClipRect(box);
    p.translate(box.center());
    p.rotate(_angle * 180.0 / M_PI);
    p.translate(-box.center());
    const QRectF indicator(box.center().x() - 2 * s, box.top() + 4 * s, 4 * s, 14 * s);
    ui::drawBoxShadow(p, indicator, 2 * s, QColor::fromRgbF(1.0f, 193 / 255.0f, 7 / 255.0f, 0.5f), 4 * s);
    p.setBrush(QColor::fromRgba(0xFFFFC107));
    p.drawRoundedRect(indicator, 2 * s, 2 * s);
}

void Knob::mousePressEvent(QMouseEvent* event) {
    const QRectF box = face();
    const QPointF d = event->position() - box.center();
    if (event->button() != Qt::LeftButton || std::hypot(d.x(), d.y()) > box.width() / 2) {
        event->ignore();
        return;
    }
    _pressed = true;
    _panning = false;
    _pressPos = event->position();
    _lastPos = event->position();
}

void Knob::mouseMoveEvent(QMouseEvent* event) {
    if (!_pressed) {
        event->ignore();
        return;
    }
    const QPointF pos = event->position();
    if (!_panning) {
        const QPointF moved = pos - _pressPos;
        if (std::hypot(moved.x(), moved.y()) <= kPanSlop) {
            return;
        }
        // The movement within the slop counts too, so a drag turns by its whole length.
        _panning = true;
        _lastPos = _pressPos;
    }
    const double dy = pos.y() - _lastPos.y();
    _lastPos = pos;
    _onPanUpdate(dy);
}

void Knob::mouseReleaseEvent(QMouseEvent*) {
    _pressed = false;
    _panning = false;
}

void Knob::_onPanUpdate(double dy) {
    const double angle = std::clamp(_angle - dy * 0.01, -maxAngle, maxAngle);
    if (angle == _angle) {
        return;
    }
    _angle = angle;
    update();
    if (_onChanged) {
        _onChanged(std::clamp(angle / maxAngle, -1.0, 1.0));
    }
}
