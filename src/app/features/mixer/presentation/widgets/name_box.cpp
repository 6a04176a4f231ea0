/*
 * Paints a track's name box as a borderless button that only counts presses inside its own
 * fractional area. setName stores the text apart from the button's own text, and place keeps the
 * exact size while the widget geometry is rounded. The painting is either an amber fill with a
 * note icon or a faint outline, with the name elided to fit.
 */
#include "features/mixer/presentation/widgets/name_box.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/material_icons.h"
#include "ui/theme.h"

NameBox::NameBox(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleDescription(QStringLiteral("Load a file into the track"));
}

// For example, a font line height of 16 px gives 8 + 16 + 8 = 32.
double NameBox::boxHeight() { return 8 + QFontMetricsF(ui::textFont(12, QFont::Bold)).height() + 8; }

void NameBox::setName(const QString& name, bool isLoaded) {
    if (name == _name && isLoaded == _isLoaded) {
        return;
    }
    // Kept apart from the button's text, which would take a '&' in a name for a shortcut.
    _name = name;
    setAccessibleName(name);
    _isLoaded = isLoaded;
    update();
}

void NameBox::place(const QRectF& area) {
    // The fractional size is kept for painting and hit tests. The geometry truncates the top left
    // and rounds the size up; for example, (10.5, 20.7, 100.3, 31.2) becomes (10, 20, 101, 32).
    _size = area.size();
    setGeometry(static_cast<int>(area.left()), static_cast<int>(area.top()),
                static_cast<int>(std::ceil(area.width())), static_cast<int>(std::ceil(area.height())));
}

QRectF NameBox::area() const { return {QPointF(0, 0), _size}; }

// Presses on the extra pixel column or row left by rounding up fall outside area() and do not
// count.
bool NameBox::hitButton(const QPoint& pos) const { return area().contains(QPointF(pos)); }

void NameBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF name = area();
    if (_isLoaded) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::withOpacity(palette::amber, 0.2));
        p.drawRoundedRect(name, 4, 4);
    } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette::white24, 1));
        // The half-pixel inset puts the 1 px outline on pixel centres so it stays sharp.
        p.drawRoundedRect(name.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    }
    // The 8 px top and bottom inset matches the margins that boxHeight adds around the text line.
    const QRectF inner = name.adjusted(4, 8, -4, -8);
    double textLeft = inner.left();
    if (_isLoaded) {
        ui::drawIcon(p, QRectF(textLeft, inner.center().y() - 6, 12, 12), icons::musicNote, 12, palette::amber);
        textLeft += 12;
    }
    // A 4 px gap comes before the text in both states; with the 12 px note it sits 16 px from the
    // inner left edge.
    textLeft += 4;
    const QRectF textBox(textLeft, inner.top(), inner.right() - textLeft, inner.height());
    const QFont font = ui::textFont(12, QFont::Bold);
    p.setFont(font);
    p.setPen(_isLoaded ? palette::amber : palette::white70);
    // The name is cut with an ellipsis to the box width before centring, so a long name never
    // spills over the icon or the border.
    const QString shown = QFontMetricsF(font).elidedText(_name, Qt::ElideRight, textBox.width());
    p.drawText(textBox, Qt::AlignCenter, shown);
}
