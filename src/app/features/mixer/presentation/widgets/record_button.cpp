/*
 * Paints a 64 x 64 round record button that takes no focus. It always draws a 4 px red ring, fills
 * the disc red while recording, and draws the record glyph white on the fill or red on the ring.
 */
#include "features/mixer/presentation/widgets/record_button.h"

#include <QPainter>

#include "ui/paint_support.h"
#include "ui/material_icons.h"
#include "ui/theme.h"

RecordButton::RecordButton(bool isRecording, QWidget* parent) : QAbstractButton(parent), _isRecording(isRecording) {
    // The screen's key handler sees every key.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Record"));
    setFixedSize(64, 64);
}

void RecordButton::setRecording(bool isRecording) {
    // An unchanged flag causes no repaint.
    if (isRecording != _isRecording) {
        _isRecording = isRecording;
        update();
    }
}

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    if (_isRecording) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::red);
        p.drawEllipse(r);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::red, 4));
    // The 2 px inset keeps the 4 px ring, centred on its path, inside the widget.
    p.drawEllipse(r.adjusted(2, 2, -2, -2));
    ui::drawIcon(p, r, icons::record, 32, _isRecording ? palette::white : palette::red);
}
