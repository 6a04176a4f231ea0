/*
 * Paints a checkable string button as a circle with the string's name centred in it. The size
 * comes from the text plus 12 px padding on each side, fixed once in the constructor. The paint
 * colours depend only on the checked state.
 */
#include "features/tuner/presentation/string_button.h"

#include <QPainter>
#include <algorithm>

#include "ui/dialog_style.h"
#include "ui/theme.h"

namespace tuner {

StringButton::StringButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setText(name);
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setFont(dialogstyle::roboto(14, true));
    setCursor(Qt::PointingHandCursor);
    // The font must be set before this call, because sizeHint measures the text with the current
    // font.
    setFixedSize(sizeHint());
}

QSize StringButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 24};
}

void StringButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    // The circle uses the shorter side and is centred, so a wide label still gets a round button.
    const double diameter = std::min(width(), height());
    const QRectF circle((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter);
    p.setPen(Qt::NoPen);
    p.setBrush(selected ? palette::lightBlue : palette::grey800);
    p.drawEllipse(circle);
    // The 2 px ring lies inside the circle's edge.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(selected ? palette::white : QColor(Qt::transparent), 2.0));
    // A 2 px pen straddles its path, so insetting 1 px keeps the whole ring inside the filled
    // circle. An unchecked button draws the ring transparent.
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    p.setPen(selected ? palette::black : palette::white70);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace tuner
