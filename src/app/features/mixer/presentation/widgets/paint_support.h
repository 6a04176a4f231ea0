#pragma once

// Drawing helpers shared by the main screen's widgets: fonts, icon glyphs, soft shadows and
// glows, the ease-out curve, a per-frame ticker and the wall clock the running displays read.

#include <QColor>
#include <QFont>
#include <QWidget>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <chrono>
#include <functional>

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

// The wall clock the running displays and animations read, in microseconds since the epoch.
std::chrono::microseconds now();
// Replaces the clock (tests); an empty function restores the system clock.
void setClockForTesting(std::function<std::chrono::microseconds()> clock);

// Calls `onFrame` about once per screen frame while started. All running tickers share one
// timer, so their changes land in the same paint.
class FrameTicker : public QObject {
    Q_OBJECT
public:
    explicit FrameTicker(std::function<void()> onFrame, QObject* parent = nullptr);
    ~FrameTicker() override;
    void start();
    void stop();
    bool isTicking() const { return _active; }
    // Runs one frame at once (tests).
    void tick() { _onFrame(); }

private:
    std::function<void()> _onFrame;
    bool _active = false;
};

} // namespace ui
