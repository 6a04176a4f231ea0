/*
 * Builds labels that show one icon-font glyph, and the logo label, which falls back to such a
 * glyph when the image resource does not load.
 */
#include "ui/material_icons.h"

#include <QPixmap>

#include "ui/paint_support.h"
#include "ui/theme.h"

namespace icons {

QFont font(int pixelSize) { return ui::iconFont(pixelSize); }

QLabel* label(char16_t glyph, int pixelSize, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(QString(QChar(glyph)), parent);
    l->setFont(font(pixelSize));
    // A square of the pixel size with the glyph centred; the colour is set through the palette's
    // WindowText role.
    l->setFixedSize(pixelSize, pixelSize);
    l->setAlignment(Qt::AlignCenter);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

} // namespace icons

QLabel* makeLogo(int height, QWidget* parent, const QString& resource) {
    const QPixmap pixmap(resource);
    if (pixmap.isNull()) {
        QLabel* fallback = icons::label(icons::musicNote, height, palette::amber, parent);
        // The object name tells the fallback apart from the image logo.
        fallback->setObjectName(QStringLiteral("LogoFallback"));
        return fallback;
    }
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("Logo"));
    // Scaling to the height keeps the image's aspect ratio.
    l->setPixmap(pixmap.scaledToHeight(height, Qt::SmoothTransformation));
    l->setFixedHeight(height);
    l->setAlignment(Qt::AlignCenter);
    return l;
}
