/*
 * A slider that keeps a real value between the style's minimum and maximum and mirrors it into the
 * base class's integer range 0..steps, which an accessibility tool can read and set. The owner
 * sets the value with setValue; the user's gestures only emit changed while dragging and changeEnd
 * at release, so the thumb moves once setValue is called in turn. _following tells sliderChange
 * whether an integer change is the mirror or came from outside. Painting always works along a
 * horizontal axis and rotates for a vertical slider.
 */
#include "ui/material_slider.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/theme.h"

namespace {

// A rectangle with only its left or only its right ends rounded.
QPainterPath halfRounded(const QRectF& r, double radius, bool left) {
    QPainterPath path;
    // A zero width, as when the thumb sits at that end, gives an empty path that draws nothing.
    if (r.width() <= 0) {
        return path;
    }
    // The radius shrinks to half the height and to the width so that the arcs fit.
    const double rad = std::min({radius, r.height() / 2, r.width()});
    if (left) {
        path.moveTo(r.right(), r.top());
        path.lineTo(r.left() + rad, r.top());
        path.arcTo(QRectF(r.left(), r.top(), 2 * rad, 2 * rad), 90, 90);
        path.lineTo(r.left(), r.bottom() - rad);
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * rad, 2 * rad, 2 * rad), 180, 90);
        path.lineTo(r.right(), r.bottom());
    } else {
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right() - rad, r.top());
        path.arcTo(QRectF(r.right() - 2 * rad, r.top(), 2 * rad, 2 * rad), 90, -90);
        path.lineTo(r.right(), r.bottom() - rad);
        path.arcTo(QRectF(r.right() - 2 * rad, r.bottom() - 2 * rad, 2 * rad, 2 * rad), 0, -90);
        path.lineTo(r.left(), r.bottom());
    }
    path.closeSubpath();
    return path;
}

} // namespace

MaterialSlider::MaterialSlider(Style style, Direction direction, QWidget* parent)
    : QAbstractSlider(parent), _style(std::move(style)), _value(_style.minimum) {
    setOrientation(direction == Direction::horizontal ? Qt::Horizontal : Qt::Vertical);
    setRange(0, steps);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(direction == Direction::horizontal ? QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed)
                                                     : QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding));
}

void MaterialSlider::setValue(double value) {
    if (value == _value) {
        return;
    }
    const QPointF before = thumbCentre();
    _value = value;
    followRealValue();
    const QPointF after = thumbCentre();
    // A running position changes on every frame but moves the thumb by a fraction of a pixel:
    // repaint only when it shows, and only the stretch between the old and the new thumb.
    const QPointF moved = after - _paintedThumb;
    // Compared with the thumb last painted, not the previous value, so many sub-pixel steps still
    // repaint once they add up to a quarter pixel.
    if (std::abs(moved.x()) < 0.25 && std::abs(moved.y()) < 0.25) {
        return;
    }
    // The margin reaches past the thumb's overlay and its pressed shadow, plus two pixels.
    const double reach = std::max(_style.overlayRadius, _style.thumbRadius + _style.pressedElevation * 2) + 2;
    // Both the stretch from the painted thumb and the one from the previous position are
    // repainted, clipped to the widget.
    const QRectF span = QRectF(_paintedThumb, after).normalized().united(QRectF(before, after).normalized());
    update(span.adjusted(-reach, -reach, reach, reach).toAlignedRect() & rect());
}

void MaterialSlider::followRealValue() {
    const double f = fraction(_value);
    // Flagged so that sliderChange takes this integer change as the mirror and emits nothing.
    _following = true;
    QAbstractSlider::setValue(std::isfinite(f) ? static_cast<int>(std::lround(f * steps)) : 0);
    _following = false;
}

void MaterialSlider::sliderChange(SliderChange change) {
    if (change != SliderValueChange) {
        QAbstractSlider::sliderChange(change);
        return;
    }
    // A new real value repaints only the stretch the thumb moved over (see setValue). An integer
    // value set from outside (an accessibility tool) is a whole gesture: it is reported like a
    // tap; the slider goes on showing the value its owner sets, which the integer value follows
    // again once this change has been handled.
    if (!_following) {
        // The integer maps back linearly: half of steps gives the midpoint between minimum and
        // maximum.
        const double t = static_cast<double>(QAbstractSlider::value()) / steps;
        const double v = _style.minimum + t * (_style.maximum - _style.minimum);
        emit changed(v);
        emit changeEnd(v);
        // Queued, so the integer returns to the real value after the outside change has run
        // through.
        QMetaObject::invokeMethod(this, &MaterialSlider::followRealValue, Qt::QueuedConnection);
    }
}

// Ignored, so the wheel event goes on to the parent widget and never changes the value.
void MaterialSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

double MaterialSlider::alongLength() const { return orientation() == Qt::Horizontal ? width() : height(); }
double MaterialSlider::crossLength() const { return orientation() == Qt::Horizontal ? height() : width(); }
// The track is inset by the larger of the overlay and thumb radii so that both fit at its ends.
double MaterialSlider::trackStart() const { return std::max(_style.overlayRadius, _style.thumbRadius); }
double MaterialSlider::trackLength() const { return std::max(0.0, alongLength() - 2 * trackStart()); }

double MaterialSlider::fraction(double value) const {
    const double span = _style.maximum - _style.minimum;
    if (span <= 0) {
        return 0.0;
    }
    return std::clamp((value - _style.minimum) / span, 0.0, 1.0);
}

QPointF MaterialSlider::thumbCentre() const {
    const double along = trackStart() + fraction(_value) * trackLength();
    const double cross = crossLength() / 2;
    if (orientation() == Qt::Horizontal) {
        return {along, cross};
    }
    return {cross, height() - along};
}

double MaterialSlider::valueAt(QPointF point) const {
    const double along = orientation() == Qt::Horizontal ? point.x() : height() - point.y();
    const double length = trackLength();
    // The inverse of thumbCentre, clamped to the track; a track with no length reads as the
    // minimum.
    const double t = length > 0 ? std::clamp((along - trackStart()) / length, 0.0, 1.0) : 0.0;
    return _style.minimum + t * (_style.maximum - _style.minimum);
}

QSize MaterialSlider::sizeHint() const {
    // Across, room for the largest of the overlay, the thumb and the track; along, 200 by
    // preference and at least the two insets.
    const int cross = static_cast<int>(2 * std::max({_style.overlayRadius, _style.thumbRadius, _style.trackHeight}));
    return orientation() == Qt::Horizontal ? QSize(200, cross) : QSize(cross, 200);
}

QSize MaterialSlider::minimumSizeHint() const {
    const int cross = static_cast<int>(2 * std::max({_style.overlayRadius, _style.thumbRadius, _style.trackHeight}));
    const int along = static_cast<int>(2 * trackStart());
    return orientation() == Qt::Horizontal ? QSize(along, cross) : QSize(cross, along);
}

void MaterialSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (orientation() == Qt::Vertical) {
        // Draw as a horizontal slider turned a quarter turn counter-clockwise.
        p.translate(0, height());
        p.rotate(-90);
    }
    const double along = alongLength();
    const double cross = crossLength();
    (void)along;
    const double start = trackStart();
    const double length = trackLength();
    const double thumb = start + fraction(_value) * length;
    const double mid = cross / 2;
    const double h = _style.trackHeight;

    p.setPen(Qt::NoPen);
    // The inactive part, rounded at its far end.
    p.setBrush(_style.inactiveColor);
    // The inactive part runs from the thumb to the track's end; the active part is drawn over it
    // afterwards.
    p.drawPath(halfRounded(QRectF(thumb, mid - h / 2, start + length - thumb, h), h / 2, false));
    // The active part, two pixels thicker, rounded at its near end.
    p.setBrush(_style.activeColor);
    p.drawPath(halfRounded(QRectF(start, mid - h / 2 - 1, thumb - start, h + 2), h / 2 + 1, true));

    const QPointF centre(thumb, mid);
    // Recorded for setValue, which measures how far the thumb has moved since this paint.
    _paintedThumb = thumbCentre();
    if (isSliderDown()) {
        p.setBrush(_style.overlayColor);
        p.drawEllipse(centre, _style.overlayRadius, _style.overlayRadius);
    }
    const double elevation = isSliderDown() ? _style.pressedElevation : _style.elevation;
    if (elevation > 0) {
        // The shadow darkens with elevation: at elevation 2 it is black at 0.28 opacity, 1 pixel
        // lower, with elevation × 1.5 = 3 passed last.
        ui::drawCircleShadow(p, centre + QPointF(0, elevation / 2), _style.thumbRadius,
                             palette::withOpacity(palette::black, std::min(0.45, 0.2 + elevation * 0.04)),
                             elevation * 1.5);
    }
    p.setBrush(_style.thumbColor);
    p.drawEllipse(centre, _style.thumbRadius, _style.thumbRadius);
}

void MaterialSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setSliderDown(true);
    const double span = _style.maximum - _style.minimum;
    // The drag is tracked as a fraction of the range, starting at the value under the press.
    _dragValue = span > 0 ? (valueAt(event->position()) - _style.minimum) / span : 0.0;
    _lastAlong = orientation() == Qt::Horizontal ? event->position().x() : height() - event->position().y();
    update();
    emit changed(valueAt(event->position()));
}

void MaterialSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!isSliderDown()) {
        return;
    }
    const double along = orientation() == Qt::Horizontal ? event->position().x() : height() - event->position().y();
    const double length = trackLength();
    if (length > 0) {
        // Moves are relative: 50 pixels on a 200-pixel track add 0.25. The fraction is not
        // clamped, so after overshooting an end the pointer must come back as far before the value
        // changes.
        _dragValue += (along - _lastAlong) / length;
    }
    _lastAlong = along;
    emit changed(_style.minimum + std::clamp(_dragValue, 0.0, 1.0) * (_style.maximum - _style.minimum));
}

void MaterialSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!isSliderDown() || event->button() != Qt::LeftButton) {
        return;
    }
    setSliderDown(false);
    update();
    emit changeEnd(_style.minimum + std::clamp(_dragValue, 0.0, 1.0) * (_style.maximum - _style.minimum));
}
