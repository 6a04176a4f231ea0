/*
 * Draws one icon glyph centred in a square button, with a round white highlight under it whose
 * opacity comes from HighlightButton.
 */
#include "ui/icon_button.h"

#include <QPainter>

#include "ui/paint_support.h"
#include "ui/theme.h"

IconButton::IconButton(char16_t glyph, double iconSize, QColor color, QWidget* parent)
    : HighlightButton(parent), _glyph(glyph), _iconSize(iconSize), _color(color) {
    // The square is 16 pixels wider than the icon, e.g. 40 for a 24-pixel icon.
    const int side = static_cast<int>(iconSize) + 16;
    setFixedSize(side, side);
}

void IconButton::setGlyph(char16_t glyph) {
    // Repaints only when the glyph actually changes.
    if (glyph != _glyph) {
        _glyph = glyph;
        update();
    }
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (const double shown = highlight(); shown > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::withOpacity(palette::white, shown));
        p.drawEllipse(QRectF(rect()));
    }
    ui::drawIcon(p, QRectF(rect()), _glyph, _iconSize, _color);
}
