/*
 * Paints a checkable metronome mode button sized to its bold 10 px label. It draws a filled
 * rounded background, a 2 px ring in its colour when checked, and the label either in full colour
 * or at half opacity.
 */
#include "features/mixer/presentation/widgets/mode_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/theme.h"

ModeButton::ModeButton(const QString& label, QColor color, QWidget* parent)
    : ChoiceButton(label, parent), _color(color) {
    // The size is fixed once from the label given here, so a later text change would not resize
    // the button.
    setFixedSize(sizeHint());
}

QSize ModeButton::sizeHint() const {
    const QFontMetricsF m(ui::textFont(10, QFont::Bold));
    // For example, a label 40 px wide in a 13 px high font gives ceil(60) by ceil(25), that is 60
    // x 25.
    return {static_cast<int>(std::ceil(m.horizontalAdvance(text()) + 20)),
            static_cast<int>(std::ceil(m.height() + 12))};
}

QColor ModeButton::labelColor() const { return isChecked() ? _color : palette::withOpacity(_color, 0.5); }

void ModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::modeButton);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    if (isChecked()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(_color, 2));
        // The 1 px inset keeps the whole 2 px stroke, which is centred on the path, inside the
        // widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
    p.setFont(ui::textFont(10, QFont::Bold));
    p.setPen(labelColor());
    p.drawText(rect(), Qt::AlignCenter, text());
}
