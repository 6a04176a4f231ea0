#pragma once

// Drawing helpers shared by the app's widgets: fonts, icon glyphs, soft shadows and glows,
// the ease-out curve.

#include <QColor>
#include <QFont>
#include <QWidget>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace ui {

// The theme's face at a pixel size and weight.
QFont textFont(double pixelSize, int weight = QFont::Normal);
// The Material icon font at a pixel size.
QFont iconFont(double pixelSize);

// Draws one icon glyph (a code point from material_icons.h) centred in `box`.
void drawIcon(QPainter& painter, const QRectF& box, char16_t glyph, double size, const QColor& color);

// A box shadow as the toolkit draws one: the rounded rectangle grown by `spread`, moved by
// `offset` and blurred with a Gaussian whose sigma follows from `blurRadius`.
void drawBoxShadow(QPainter& painter, const QRectF& rect, double cornerRadius, const QColor& color,
                   double blurRadius, double spread = 0.0, QPointF offset = {});
// The same for a circle; radially drawn, so it stays cheap while its size animates.
void drawCircleShadow(QPainter& painter, QPointF centre, double radius, const QColor& color, double blurRadius,
                      double spread = 0.0);
// Sigma of the Gaussian behind a blur radius.
double blurSigma(double blurRadius);
// Text with a blurred shadow under it (drawn in the painter's pen colour).
void drawTextWithShadow(QPainter& painter, const QRectF& rect, int flags, const QString& text,
                        const QColor& shadowColor, double blurRadius, QPointF offset);

// Ease-out, the cubic (0.0, 0.0, 0.58, 1.0); t in 0..1.
double easeOut(double t);

// Lays a strip's fader over the content's width between rowTop and rowBottom, with its 2 px meter
// 4 px to the right, inset 16 px at both ends and grown by `meterMargin` on every side (room
// for a glow).
void layoutFaderAndMeter(QWidget* fader, QWidget* meter, const QRectF& content, double rowTop, double rowBottom,
                         int meterMargin = 0);

} // namespace ui
