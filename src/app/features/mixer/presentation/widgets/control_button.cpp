/*
 * A 32 px button box inside a 56 px widget; the 12 px margin on each side leaves room for the glow
 * drawn when lit. The owner sets its look through setLook, while clicks come from QAbstractButton,
 * with hitButton limiting them to the box.
 */
#include "features/mixer/presentation/widgets/control_button.h"

#include <QPainter>

#include "ui/paint_support.h"
#include "ui/theme.h"

ControlBtn::ControlBtn(const QString& label, bool isActive, QColor activeColor, std::optional<QColor> inactiveColor,
                       bool isRound, QWidget* parent)
    : QAbstractButton(parent),
      _isActive(isActive),
      _activeColor(activeColor),
      _inactiveColor(inactiveColor),
      _isRound(isRound) {
    // The screen's key handler sees every key.
    setFocusPolicy(Qt::NoFocus);
    setText(label);
    setFixedSize(32 + 2 * glowMargin, 32 + 2 * glowMargin);
}

void ControlBtn::setLook(bool isActive, std::optional<QColor> inactiveColor) {
    if (isActive == _isActive && inactiveColor == _inactiveColor) {
        return;
    }
    _isActive = isActive;
    _inactiveColor = inactiveColor;
    update();
}

// An unlit button with no inactive colour falls back to grey700.
QColor ControlBtn::fillColor() const { return _isActive ? _activeColor : _inactiveColor.value_or(palette::grey700); }

QRectF ControlBtn::box() const { return {glowMargin, glowMargin, 32, 32}; }

bool ControlBtn::hitButton(const QPoint& pos) const { return box().contains(QPointF(pos)); }

void ControlBtn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = box();
    // A 16 px radius on the 32 px box makes the round button a full circle.
    const double radius = _isRound ? 16 : 4;
    if (_isActive) {
        // The glow is drawn only when lit, and before the fill.
        ui::drawBoxShadow(p, b, radius, palette::withOpacity(_activeColor, 0.6), 6);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(b, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(_isActive ? palette::withOpacity(_activeColor, 0.5) : palette::black, 1));
    // Inset half a pixel with the radius reduced to match, so the 1 px outline follows the fill's
    // curve from inside.
    p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    p.setFont(ui::textFont(12, QFont::Bold));
    p.setPen(_isActive ? palette::black : palette::white70);
    p.drawText(b, Qt::AlignCenter, text());
}
