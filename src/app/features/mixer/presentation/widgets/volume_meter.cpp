/*
 * Draws a dB level as a label row above a 6 px rounded bar: "LEVEL" on the left and the value with
 * one decimal on the right. fraction maps −60 dB to 0 and 0 dB to 1, clamped, and barColor turns
 * red above 0.9. The widget ignores the mouse and repaints only when setLevel receives a different
 * value.
 */
#include "features/mixer/presentation/widgets/volume_meter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/rounded_text.h"
#include "ui/theme.h"

VolumeMeter::VolumeMeter(double level, QWidget* parent) : QWidget(parent), _level(level) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("LEVEL"));
}

void VolumeMeter::setLevel(double level) {
    if (level != _level) {
        _level = level;
        update();
    }
}

// For example, −6 dB gives 54 / 60 = 0.9, which is still green; −3 dB gives 0.95, which is red.
// Levels above 0 dB stay full, and levels below −60 dB stay empty.
double VolumeMeter::fraction() const { return std::clamp((_level + 60) / 60, 0.0, 1.0); }

QColor VolumeMeter::barColor() const { return fraction() > 0.9 ? palette::red : palette::green; }

QString VolumeMeter::levelText() const { return fixedOneDecimal(_level) + QStringLiteral(" dB"); }

QSize VolumeMeter::sizeHint() const {
    // The height is the text line plus the 2 px gap plus the 6 px bar, rounded up, matching the
    // layout in paintEvent.
    return {196, static_cast<int>(std::ceil(QFontMetricsF(ui::textFont(8)).height() + 2 + 6))};
}

void VolumeMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = ui::textFont(8);
    const double textHeight = QFontMetricsF(f).height();
    p.setFont(f);
    p.setPen(palette::white38);
    p.drawText(QRectF(0, 0, width(), textHeight), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("LEVEL"));
    p.drawText(QRectF(0, 0, width(), textHeight), Qt::AlignRight | Qt::AlignVCenter, levelText());
    const QRectF bar(0, textHeight + 2, width(), 6);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::black54);
    p.drawRoundedRect(bar, 3, 3);
    const double f0 = fraction();
    // A fraction of 0 draws only the dark well.
    if (f0 > 0) {
        const QRectF fill(bar.left(), bar.top(), bar.width() * f0, bar.height());
        // The horizontal radius is at most half the fill width, so a narrow fill is not given
        // corners wider than itself; a 4 px fill gets a 2 px radius.
        const double r = std::min(3.0, fill.width() / 2);
        p.setBrush(barColor());
        p.drawRoundedRect(fill, r, 3);
    }
}
