/*
 * Paints a pill button in layers: a dark shadow offset downwards, the fill, a hover or press tint
 * of the ink colour, then the centred text.
 */
#include "ui/filled_button.h"

#include <QPainter>

#include "ui/dialog_style.h"
#include "ui/theme.h"

FilledButton::FilledButton(const QString& text, const QColor& fill, const QColor& ink, QWidget* parent)
    : QPushButton(text, parent), _fill(fill), _ink(ink) {
    setFont(dialogstyle::buttonFont());
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(40);
    // The text's width plus 48 leaves 24 pixels on each side of it.
    setMinimumWidth(QFontMetrics(font()).horizontalAdvance(text) + 48);
    setAttribute(Qt::WA_Hover);
}

void FilledButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves a pixel at the sides and two below, where the shadow drawn 1.5 lower shows;
    // a radius of half the height makes the ends half circles.
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::black25);
    p.drawRoundedRect(body.translated(0, 1.5), body.height() / 2, body.height() / 2);
    p.setBrush(_fill);
    p.drawRoundedRect(body, body.height() / 2, body.height() / 2);
    if (underMouse() || isDown()) {
        p.setBrush(palette::withOpacity(_ink, isDown() ? 0.12 : 0.08));
        p.drawRoundedRect(body, body.height() / 2, body.height() / 2);
    }
    p.setPen(_ink);
    p.setFont(font());
    p.drawText(body, Qt::AlignCenter, text());
}
