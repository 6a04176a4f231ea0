/*
 * Wraps a label in a frameless, transparent scroll area with no horizontal bar. The area reports
 * the label's own height for a width, capped at kMaxHeight, so a layout grows it with its text
 * until it has to scroll.
 */
#include "ui/message_scroll.h"

#include <QLabel>
#include <algorithm>

MessageScroll::MessageScroll(QLabel* text, QWidget* parent) : QScrollArea(parent), _text(text) {
    setWidget(text);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area and the widget inside its viewport are both made transparent, so the dialog's
    // background shows through the text.
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int MessageScroll::heightForWidth(int width) const { return std::min(_text->heightForWidth(width), kMaxHeight); }

QSize MessageScroll::sizeHint() const {
    const QSize text = _text->sizeHint();
    return {text.width(), std::min(text.height(), kMaxHeight)};
}
