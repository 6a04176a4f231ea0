/*
 * Draws the tuner's icon in a tinted rounded box: the loaded image scaled to 32 px, or the note
 * glyph when the image failed to load.
 */
#include "features/tuner/presentation/tuner_icon.h"

#include <QPainter>

#include "ui/material_icons.h"
#include "ui/theme.h"

namespace tuner {

TunerIcon::TunerIcon(const QString& imagePath, QWidget* parent) : RoundedBox(palette::lightBlue20, 8, parent) {
    QPixmap image(imagePath);
    if (!image.isNull()) {
        _image = image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    setFont(icons::font(24));
    setFixedSize(sizeHint());
}

// 48 is the 32 px image plus 8 px on each side, matching the drawPixmap offset of (8, 8).
QSize TunerIcon::sizeHint() const { return showsImage() ? QSize(48, 48) : QSize(40, 40); }

void TunerIcon::paintEvent(QPaintEvent* event) {
    RoundedBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (showsImage()) {
        p.drawPixmap(8, 8, _image);
    } else {
        p.setPen(palette::lightBlue);
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(icons::musicNote)));
    }
}

} // namespace tuner
