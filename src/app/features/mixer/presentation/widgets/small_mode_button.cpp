/*
 * Paints a count-in or bar chip sized to its bold 10 px label: an amber fill with black text while
 * checked, a faint outline with white70 text otherwise.
 */
#include "features/mixer/presentation/widgets/small_mode_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/theme.h"

SmallModeButton::SmallModeButton(const QString& label, QWidget* parent) : ChoiceButton(label, parent) {
    // Fixed once from the construction label.
    setFixedSize(sizeHint());
}

QSize SmallModeButton::sizeHint() const {
    const QFontMetricsF m(ui::textFont(10, QFont::Bold));
    // For example, a 20 px wide label in a 13 px high font gives 32 x 21.
    return {static_cast<int>(std::ceil(m.horizontalAdvance(text()) + 12)), static_cast<int>(std::ceil(m.height() + 8))};
}

void SmallModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    // The half-pixel inset keeps the 1 px border sharp and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(selected ? palette::amber : palette::white24, 1));
    p.setBrush(selected ? QBrush(palette::amber) : Qt::NoBrush);
    p.drawRoundedRect(r, 3.5, 3.5);
    p.setFont(ui::textFont(10, QFont::Bold));
    p.setPen(selected ? palette::black : palette::white70);
    p.drawText(rect(), Qt::AlignCenter, text());
}
