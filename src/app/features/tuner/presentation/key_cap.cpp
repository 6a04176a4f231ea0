/*
 * Draws a small rounded box with a white border at 38 % and white centred bold text, sized to fit
 * that text.
 */
#include "features/tuner/presentation/key_cap.h"

#include <QPainter>

#include "ui/dialog_style.h"
#include "ui/theme.h"

namespace tuner {

KeyCap::KeyCap(const QString& text, QWidget* parent) : RoundedBox(Qt::transparent, 4, parent), _text(text) {
    setBorder(palette::white38);
    setFont(dialogstyle::roboto(10, true));
    const QFontMetrics m(font());
    // The font is set before the metrics are read. The text gets 8 px padding on each side and 4
    // px above and below.
    setFixedSize(m.horizontalAdvance(_text) + 16, m.height() + 8);
}

void KeyCap::paintEvent(QPaintEvent* event) {
    RoundedBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(palette::white);
    p.drawText(rect(), Qt::AlignCenter, _text);
}

} // namespace tuner
