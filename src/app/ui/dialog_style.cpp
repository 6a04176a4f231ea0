#include "ui/dialog_style.h"

#include <QLabel>
#include <QPalette>

namespace dialogstyle {
QFont titleFont() {
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(24);
    return f;
}
QFont bodyFont() {
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(14);
    return f;
}
QFont buttonFont() {
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    return f;
}
QFont roboto(int pixelSize, bool bold) {
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(pixelSize);
    if (bold) {
        f.setWeight(QFont::Bold);
    }
    return f;
}
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}
} // namespace dialogstyle
