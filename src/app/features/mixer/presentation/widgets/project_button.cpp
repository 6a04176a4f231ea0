/*
 * Paints an outlined app-bar text button whose fixed size comes from its label. It draws a
 * half-opacity border and the label in full colour, and takes no focus.
 */
#include "features/mixer/presentation/widgets/project_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/theme.h"

ProjectButton::ProjectButton(const QString& label, QColor color, QWidget* parent)
    : QAbstractButton(parent), _color(color) {
    // The screen's key handler sees every key.
    setFocusPolicy(Qt::NoFocus);
    setText(label);
    setAccessibleName(label);
    setFixedSize(sizeHint());
}

QSize ProjectButton::sizeHint() const {
    const QFont f = ui::textFont(10, QFont::Bold);
    const QFontMetricsF m(f);
    // For example, a 50 px wide label in a 13 px high font gives 74 x 29.
    return {static_cast<int>(std::ceil(m.horizontalAdvance(text()) + 24)), static_cast<int>(std::ceil(m.height() + 16))};
}

void ProjectButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette::withOpacity(_color, 0.5), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1 px border on pixels inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    p.setFont(ui::textFont(10, QFont::Bold));
    p.setPen(_color);
    p.drawText(rect(), Qt::AlignCenter, text());
}
