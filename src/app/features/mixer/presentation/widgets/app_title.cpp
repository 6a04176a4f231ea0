/*
 * Draws the app bar's title, a logo followed by the app name, and takes no mouse input. The
 * constructor sizes the widget from the same logo width, 12 px gap and text font that paintEvent
 * uses, so the painted name fits inside the fixed width.
 */
#include "features/mixer/presentation/widgets/app_title.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/material_icons.h"
#include "ui/theme.h"

namespace {
constexpr int kFallbackIconSize = 24;
} // namespace

AppTitle::AppTitle(int barHeight, QWidget* parent) : QWidget(parent), _logo(QStringLiteral(":/assets/app_logo.png")) {
    const double textWidth = QFontMetricsF(font()).horizontalAdvance(QStringLiteral("Morlaven"));
    // Example: a 32 px logo and a name 90.3 px wide give ceil(134.3) + 1 = 136 px.
    setFixedSize(static_cast<int>(std::ceil(logoWidth() + 12 + textWidth)) + 1, barHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QFont AppTitle::font() { return ui::textFont(22); }

double AppTitle::logoWidth() const { return _logo.isNull() ? kFallbackIconSize : 32; }

void AppTitle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double cy = height() / 2.0;
    if (!_logo.isNull()) {
        // The whole pixmap is scaled into a 32 px square centred on the bar's middle.
        p.drawPixmap(QRectF(0, cy - 16, 32, 32), _logo, QRectF(_logo.rect()));
    } else {
        ui::drawIcon(p, QRectF(0, cy - 12, 24, 24), icons::musicNote, kFallbackIconSize, palette::amber);
    }
    p.setFont(font());
    p.setPen(palette::white);
    // The text starts after the logo and its 12 px gap, the same offset the constructor counted.
    p.drawText(QRectF(logoWidth() + 12, 0, width() - logoWidth() - 12, height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Morlaven"));
}
