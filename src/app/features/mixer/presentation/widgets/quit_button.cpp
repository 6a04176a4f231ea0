#include "features/mixer/presentation/widgets/quit_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "features/mixer/presentation/widgets/hover_highlight.h"
#include "features/mixer/presentation/widgets/paint_support.h"
#include "theme.h"

QuitButton::QuitButton(QWidget* parent) : QAbstractButton(parent) {
    // The screen's key handler sees every key.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Quit"));
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize QuitButton::sizeHint() const {
    const double text = QFontMetricsF(ui::textFont(14, QFont::Bold)).horizontalAdvance(QStringLiteral("QUIT"));
    return {std::max(64, static_cast<int>(std::ceil(text + 24))), 40};
}

void QuitButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void QuitButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void QuitButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (const double highlight = hoverHighlight(_hovered, isDown()); highlight > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::withOpacity(palette::white, highlight));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::white, 2));
    p.drawRoundedRect(r, 3, 3);
    p.setFont(ui::textFont(14, QFont::Bold));
    p.setPen(palette::white);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("QUIT"));
}
