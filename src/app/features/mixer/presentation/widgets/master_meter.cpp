/*
 * Specialises the level meter for the master strip. When its parent is a MasterChannelStrip, it
 * paints opaque by copying the strip's cached backdrop under itself, so the parent need not
 * repaint. When the level is above 0.8, it blends a blurred glow under the bar; its box leaves
 * glowMargin on each side for that glow.
 */
#include "features/mixer/presentation/widgets/master_meter.h"

#include <QPainter>
#include <cmath>

#include "features/mixer/presentation/widgets/master_channel_strip.h"
#include "ui/theme.h"

MasterMeter::MasterMeter(double level, QWidget* parent) : LevelMeter(level, parent) {
    if (qobject_cast<MasterChannelStrip*>(parent)) {
        // Opaque painting is valid only because paintBackdrop then fills the whole frame from the
        // backdrop.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

void MasterMeter::paintBackdrop(QImage& frame, double scale) {
    auto* strip = qobject_cast<MasterChannelStrip*>(parentWidget());
    if (!strip) {
        frame.fill(Qt::transparent);
        return;
    }
    const QImage& under = strip->backdrop(scale);
    const QPoint at(static_cast<int>(std::lround(x() * scale)), static_cast<int>(std::lround(y() * scale)));
    QPainter p(&frame);
    // Source replaces the frame's previous pixels instead of blending over them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, 0), under, QRect(at, frame.size()));
}

QRectF MasterMeter::box() const { return QRectF(rect()).adjusted(glowMargin, glowMargin, -glowMargin, -glowMargin); }

void MasterMeter::paintUnderBar(QImage& frame, const QRectF& bar, const QColor& color, double scale) {
    if (hasGlow()) {
        // The bar is grown by one logical pixel at this scale, and the glow is half as opaque as
        // the bar colour.
        blendBlurredBox(frame, bar.adjusted(-scale, -scale, scale, scale), ui::blurSigma(4) * scale,
                        palette::withOpacity(color, 0.5));
    }
}
