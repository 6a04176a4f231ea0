/*
 * A level bar that eases toward each level the owner sets. setLevel records the target and starts
 * a frame ticker. Each tick interpolates from the level drawn when the animation began and snaps
 * to the target once 150 ms have passed. A repaint happens only when the bar's rectangle or colour
 * changes. Subclasses choose the corner radius and may paint beneath the bar.
 */
#include "features/mixer/presentation/widgets/level_meter.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

// Example: 0.6 fills half the height, 1.5 fills all of it, and a negative level fills none.
double meterFraction(double level) { return std::clamp(std::clamp(level, 0.0, 1.2) / 1.2, 0.0, 1.0); }

QColor meterColor(double level) {
    // The tests are strict, so exactly 1.0 takes the middle colour and exactly 0.7 the lowest.
    if (level > 1.0) {
        return QColor::fromRgba(0xFFFF5722);
    }
    if (level > 0.7) {
        return QColor::fromRgba(0xFFFFC107);
    }
    return QColor::fromRgba(0xFF4CAF50);
}

LevelMeter::LevelMeter(double level, QWidget* parent)
    : QWidget(parent), _level(level), _ticker([this] { _onTick(); }, this) {}

void LevelMeter::setLevel(double level) {
    if (level == _level) {
        return;
    }
    _level = level;
    _animateTo(level);
}

void LevelMeter::_animateTo(double target) {
    // Starting from the drawn level lets a new target interrupt a running animation without a
    // jump.
    _from = _currentLevel;
    _to = target;
    _start = ui::now();
    _ticker.start();
}

void LevelMeter::_onTick() {
    const double t = std::clamp(static_cast<double>((ui::now() - _start).count()) /
                                    static_cast<double>(animationLength.count()),
                                0.0, 1.0);
    // Example: 75 ms in gives t = 0.5 and the eased point between from and to; the last frame uses
    // the target exactly.
    const double next = t >= 1.0 ? _to : _from + (_to - _from) * ui::easeOut(t);
    if (t >= 1.0) {
        _ticker.stop();
    }
    if (next == _currentLevel) {
        return;
    }
    const QRectF oldBar = barRect();
    const QColor oldColor = meterColor(_currentLevel);
    _currentLevel = next;
    // Only a change that shows is worth a repaint.
    if (barRect() != oldBar || meterColor(_currentLevel) != oldColor) {
        update();
    }
}

QRectF LevelMeter::box() const { return QRectF(rect()); }

QRectF LevelMeter::barRect() const {
    const QRectF inside = box().adjusted(0.5, 0.5, -0.5, -0.5);
    const double h = inside.height() * meterFraction(_currentLevel);
    // The bar grows upward from the bottom of the well's half-pixel inset.
    return {inside.left(), inside.bottom() - h, inside.width(), h};
}

void LevelMeter::paintUnderBar(QPainter&, const QRectF&, const QColor&) {}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (backdrop.isValid()) {
        p.fillRect(rect(), backdrop);
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF well = box();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFF151515));
    p.drawRoundedRect(well, 2, 2);
    const QRectF bar = barRect();
    if (bar.height() > 0) {
        const QColor color = meterColor(_currentLevel);
        paintUnderBar(p, bar, color);
        p.setBrush(color);
        // Corners larger than the bar shrink alike in both directions, as the toolkit does.
        const double r = std::min({barRadius(), bar.width() / 2, bar.height() / 2});
        p.drawRoundedRect(bar, r, r);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgba(0x1AFFFFFF), 0.5));
    p.drawRoundedRect(well.adjusted(0.25, 0.25, -0.25, -0.25), 1.75, 1.75);
}

TrackMeter::TrackMeter(double level, const QColor& backdropColor, QWidget* parent) : LevelMeter(level, parent) {
    backdrop = backdropColor;
    // The meter fills its whole rect with the backdrop, so the toolkit need not paint the parent
    // beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}
