/*
 * Paints a fixed-size QUIT button: a white fill whose opacity is the value from HighlightButton's
 * highlight(), under a 2 px white outline and the bold label.
 */
#include "features/mixer/presentation/widgets/quit_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/theme.h"

QuitButton::QuitButton(QWidget* parent) : HighlightButton(parent) {
    setAccessibleName(QStringLiteral("Quit"));
    setFixedSize(sizeHint());
}

QSize QuitButton::sizeHint() const {
    const double text = QFontMetricsF(ui::textFont(14, QFont::Bold)).horizontalAdvance(QStringLiteral("QUIT"));
    // The width is at least 64 and the height always 40; for example, a 30 px label gives
    // ceil(54), which is raised to 64.
    return {std::max(64, static_cast<int>(std::ceil(text + 24))), 40};
}

void QuitButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1 px inset keeps the 2 px outline fully inside.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The fill is drawn only for a positive highlight, whose value is used directly as the opacity
    // of white.
    if (const double shown = highlight(); shown > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::withOpacity(palette::white, shown));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::white, 2));
    p.drawRoundedRect(r, 3, 3);
    p.setFont(ui::textFont(14, QFont::Bold));
    p.setPen(palette::white);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("QUIT"));
}
