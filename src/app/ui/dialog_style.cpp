#include "ui/dialog_style.h"

#include <QLabel>
#include <QPalette>

#include "ui/paint_support.h"

namespace dialogstyle {
// The same face the painted widgets use, so that a dialog and the screen behind it match.
QFont titleFont() { return ui::textFont(24); }
QFont bodyFont() { return ui::textFont(14); }
QFont buttonFont() { return ui::textFont(14, QFont::Medium); }
QFont roboto(int pixelSize, bool bold) { return ui::textFont(pixelSize, bold ? QFont::Bold : QFont::Normal); }
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}
} // namespace dialogstyle
