/*
 * Draws the beat disc's centre circle and label into a cached image and copies that image on every
 * paint. setLook stores the new look and drops the cache. paintEvent rebuilds the cache when it is
 * missing or was drawn at a different device scale.
 */
#include "features/mixer/presentation/widgets/beat_disc_centre.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/paint_support.h"

BeatDiscCentre::BeatDiscCentre(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(diameter, diameter);
}

void BeatDiscCentre::setLook(QColor fill, const QString& text, QColor textColor) {
    _fill = fill;
    _text = text;
    _textColor = textColor;
    _image = QImage();
    update();
}

void BeatDiscCentre::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QTransform& t = p.deviceTransform();
    // The scale is the length of the transform's first column, never below 1; e.g. a 2x screen
    // gives s = 2 and a 120 px image.
    const double s = std::max(1.0, std::hypot(t.m11(), t.m12()));
    if (_image.isNull() || _image.devicePixelRatio() != s) {
        // Drawn once per look; it sits over the flash, which repaints it every frame.
        const int side = static_cast<int>(std::ceil(diameter * s));
        _image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        _image.fill(Qt::transparent);
        QPainter ip(&_image);
        ip.scale(s, s);
        ip.setRenderHint(QPainter::Antialiasing);
        ip.setPen(Qt::NoPen);
        ip.setBrush(_fill);
        ip.drawEllipse(QRectF(0, 0, diameter, diameter));
        ip.setFont(ui::textFont(10, QFont::Bold));
        ip.setPen(_textColor);
        ip.drawText(QRectF(0, 0, diameter, diameter), Qt::AlignCenter, _text);
        ip.end();
        // Set after drawing so drawImage places the image at 60 logical px.
        _image.setDevicePixelRatio(s);
    }
    p.drawImage(QPointF(0, 0), _image);
}
