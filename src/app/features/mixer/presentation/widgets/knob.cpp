/*
 * The pan knob is a QAbstractSlider that does its own drawing and dragging. Pan and angle are kept
 * as doubles. setPan sets both from outside, while a drag changes only the angle and the slider
 * value and reports the new pan through panChanged. A turn needs a left press on the round face
 * and movement past a 2 px slop.
 */
#include "features/mixer/presentation/widgets/knob.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/theme.h"

namespace {
// Room around the face for its shadow.
constexpr double kMargin = 12;
// Movement before a press becomes a turn, as for a mouse pointer.
constexpr double kPanSlop = 2;
// The slider runs from -1000 to 1000, one step per thousandth of pan.
constexpr int kSteps = 1000;
} // namespace

Knob::Knob(double pan, double size, QWidget* parent)
    : QAbstractSlider(parent), _pan(pan), _size(size), _angle(pan * maxAngle) {
    // The screen's key handler sees every key.
    setFocusPolicy(Qt::NoFocus);
    setRange(-kSteps, kSteps);
    _syncSliderValue();
    // Example: a 40 px face gives a 64 px square widget.
    const int side = static_cast<int>(std::ceil(size + 2 * kMargin));
    setFixedSize(side, side);
}

QSize Knob::sizeHint() const { return size(); }

void Knob::_syncSliderValue() {
    const double steps = std::clamp(_pan, -1.0, 1.0) * kSteps;
    // A NaN pan passes through std::clamp, so non-finite steps fall back to 0; e.g. pan 0.25 gives
    // value 250.
    setValue(std::isfinite(steps) ? static_cast<int>(std::lround(steps)) : 0);
}

void Knob::sliderChange(SliderChange) {}

void Knob::setPan(double pan) {
    if (pan == _pan) {
        return;
    }
    _pan = pan;
    _syncSliderValue();
    const double angle = pan * maxAngle;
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

    ui::drawCircleShadow(p, box.center() + QPointF(2 * s, 2 * s), box.width() / 2, palette::shadow50, 4 * s);
    // The gradient's centre sits up and left of the middle, so the face is lightest on that side.
    QRadialGradient gradient(box.center() + QPointF(-0.2 * box.width() / 2, -0.2 * box.height() / 2),
                             0.8 * box.width());
    gradient.setColorAt(0, palette::grey800);
    gradient.setColorAt(1, palette::black);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(box);

    p.setClipRect(box);
    p.translate(box.center());
    p.rotate(_angle * 180.0 / M_PI);
    // Turning about the face's centre swings the indicator, drawn upright near the top, around the
    // middle; the clip keeps its shadow on the face square.
    p.translate(-box.center());
    const QRectF indicator(box.center().x() - 2 * s, box.top() + 4 * s, 4 * s, 14 * s);
    ui::drawBoxShadow(p, indicator, 2 * s, palette::withOpacity(palette::amber, 0.5), 4 * s);
    p.setBrush(palette::amber);
    p.drawRoundedRect(indicator, 2 * s, 2 * s);
}

void Knob::mousePressEvent(QMouseEvent* event) {
    const QRectF box = face();
    const QPointF d = event->position() - box.center();
    // Other buttons and presses outside the round face are ignored so they reach the parent.
    if (event->button() != Qt::LeftButton || std::hypot(d.x(), d.y()) > box.width() / 2) {
        event->ignore();
        return;
    }
    _pressed = true;
    _panning = false;
    _pressPos = event->position();
    _lastPos = event->position();
    setSliderDown(true);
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
    const bool wasPressed = _pressed;
    _pressed = false;
    _panning = false;
    if (wasPressed) {
        setSliderDown(false);
    }
}

void Knob::wheelEvent(QWheelEvent* event) { event->ignore(); }

void Knob::_onPanUpdate(double dy) {
    // Upward movement has a negative dy and turns clockwise; e.g. 50 px up adds 0.5 rad.
    const double angle = std::clamp(_angle - dy * 0.01, -maxAngle, maxAngle);
    if (angle == _angle) {
        // At either limit the clamp leaves the angle unchanged, so nothing repaints and nothing is
        // emitted.
        return;
    }
    _angle = angle;
    update();
    // The pan stays as the owner gave it until the owner's rebuild, as before; only the
    // slider's whole value follows the drag.
    const double pan = std::clamp(angle / maxAngle, -1.0, 1.0);
    // Example: an angle of 0.5 rad gives pan 0.5 / 2.356 ≈ 0.212 and value 212.
    setValue(static_cast<int>(std::lround(pan * kSteps)));
    emit panChanged(pan);
}
