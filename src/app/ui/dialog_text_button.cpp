/*
 * A flat, pill-shaped text button for dialog actions, drawn in one colour, with a faint fill of
 * that colour on hover, press or focus.
 */
#include "ui/dialog_text_button.h"

#include <QPainter>
#include <algorithm>

#include "ui/dialog_style.h"
#include "ui/theme.h"

DialogTextButton::DialogTextButton(const QString& text, const QColor& color, QWidget* parent)
    : QPushButton(text, parent), _color(color) {
    setFont(dialogstyle::buttonFont());
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setMinimumHeight(40);
    // Not auto-default, so Enter in the dialog does not press it.
    setAutoDefault(false);
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text);
    // At least 64 px wide, otherwise the text plus 12 px on each side: 100 px of text gives 124.
    setMinimumWidth(std::max(64, textWidth + 24));
    setAttribute(Qt::WA_Hover);
}

void DialogTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown() || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::withOpacity(_color, isDown() ? 0.12 : 0.08));
        p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    }
    p.setPen(_color);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}
