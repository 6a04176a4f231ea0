/*
 * Paints a slider row's value text right-aligned in a box set by the owner. When tappable it adds
 * a half-opacity underline and only presses inside that box count as clicks; otherwise it is
 * disabled and lets the mouse pass through.
 */
#include "features/mixer/presentation/widgets/slider_readout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

#include "ui/paint_support.h"
#include "ui/theme.h"

SliderReadout::SliderReadout(bool tappable, QWidget* parent) : QAbstractButton(parent), _tappable(tappable) {
    setFocusPolicy(Qt::NoFocus);
    setEnabled(tappable);
    // Being transparent to the mouse when not tappable sends presses to the row beneath instead of
    // a disabled button.
    setAttribute(Qt::WA_TransparentForMouseEvents, !tappable);
}

void SliderReadout::setTextBox(const QRectF& box) {
    _textBox = box;
    update();
}

// Only the text box counts as a hit; the rest of the widget, kept for the underline, does not.
bool SliderReadout::hitButton(const QPoint& pos) const { return textBox().contains(pos); }

void SliderReadout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont f = ui::textFont(10, QFont::Bold);
    p.setFont(f);
    p.setPen(palette::amber);
    const QRectF box = textBox();
    p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text());
    if (_tappable) {
        const QFontMetricsF m(f);
        const double w = m.horizontalAdvance(text());
        // The underline sits at the baseline plus the font's underline offset.
        const double y = box.top() + m.ascent() + m.underlinePos();
        p.setPen(QPen(palette::withOpacity(palette::amber, 0.5), std::max(1.0, m.lineWidth())));
        // It runs leftwards from the box's right edge by the text's width, matching the right
        // alignment.
        p.drawLine(QPointF(box.right() - w, y), QPointF(box.right(), y));
    }
}
