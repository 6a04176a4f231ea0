/*
 * A glyph button whose square is 16 px larger than the icon. A white circle fills the square at
 * opacity 0.08 while hovered or 0.1 while pressed. Hover comes from enter and leave events, the
 * pressed state from isDown.
 */
#include "features/mixer/presentation/widgets/icon_button.h"

#include <QPainter>

#include "features/mixer/presentation/widgets/hover_highlight.h"
#include "features/mixer/presentation/widgets/paint_support.h"
#include "theme.h"

IconButton::IconButton(char16_t glyph, double iconSize, QColor color, QWidget* parent)
    : QAbstractButton(parent), _glyph(glyph), _iconSize(iconSize), _color(color) {
    // The screen's key handler sees every key.
    setFocusPolicy(Qt::NoFocus);
    // Example: a 24 px icon gives a 40 px square.
    const int side = static_cast<int>(iconSize) + 16;
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void IconButton::setGlyph(char16_t glyph) {
    if (glyph != _glyph) {
        _glyph = glyph;
        update();
    }
}

void IconButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With neither hover nor press the highlight is 0 and no circle is drawn.
    if (const double highlight = hoverHighlight(_hovered, isDown()); highlight > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::withOpacity(palette::white, highlight));
        p.drawEllipse(QRectF(rect()));
    }
    ui::drawIcon(p, QRectF(rect()), _glyph, _iconSize, _color);
}
