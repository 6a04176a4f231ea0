#include "features/mixer/presentation/widgets/metronome_slider.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "features/mixer/presentation/widgets/material_slider.h"
#include "features/mixer/presentation/widgets/paint_support.h"
#include "theme.h"

MetronomeSlider::MetronomeSlider(const QString& label, double value, double min, double max, bool valueTappable,
                                 QWidget* parent)
    : QWidget(parent), _label(label), _min(min), _max(max), _valueTappable(valueTappable) {
    MaterialSlider::Style style;
    style.trackHeight = 2;
    style.thumbRadius = 6;
    style.overlayRadius = 24;
    style.activeColor = palette::amber;
    style.thumbColor = palette::amber;
    style.inactiveColor = palette::withOpacity(palette::amber, 0.2);
    style.overlayColor = palette::withOpacity(palette::amber, 0.2);
    style.minimum = min;
    style.maximum = max;
    _slider = new MaterialSlider(style, MaterialSlider::Direction::horizontal, this);
    _slider->setAccessibleName(label);
    _slider->setValue(std::clamp(value, min, max));
    connect(_slider, &MaterialSlider::changed, this, &MetronomeSlider::changed);
    setAccessibleName(label);
    setFixedHeight(rowHeight);
}

void MetronomeSlider::setValue(double value, const QString& valueText) {
    // A value outside the range (a project's tempo) sits at the end of the track.
    _slider->setValue(std::clamp(value, _min, _max));
    if (valueText != _valueText) {
        _valueText = valueText;
        _slider->setAccessibleDescription(valueText);
        update(valueBox().toAlignedRect().adjusted(-1, -1, 1, 2));
    }
}

QRectF MetronomeSlider::valueBox() const {
    const double h = QFontMetricsF(ui::textFont(10, QFont::Bold)).height();
    return {width() - 50.0, (height() - h) / 2, 50.0, h};
}

void MetronomeSlider::resizeEvent(QResizeEvent*) { _slider->setGeometry(50, 0, std::max(0, width() - 100), height()); }

void MetronomeSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont f = ui::textFont(10, QFont::Bold);
    p.setFont(f);
    p.setPen(palette::amber);
    const QRectF value = valueBox();
    p.drawText(QRectF(0, value.top(), 50, value.height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
    p.drawText(value, Qt::AlignRight | Qt::AlignVCenter, _valueText);
    if (_valueTappable) {
        const QFontMetricsF m(f);
        const double w = m.horizontalAdvance(_valueText);
        const double y = value.top() + m.ascent() + m.underlinePos();
        p.setPen(QPen(palette::withOpacity(palette::amber, 0.5), std::max(1.0, m.lineWidth())));
        p.drawLine(QPointF(value.right() - w, y), QPointF(value.right(), y));
    }
}

void MetronomeSlider::mousePressEvent(QMouseEvent* event) {
    _pressed = _valueTappable && event->button() == Qt::LeftButton && valueBox().contains(event->position());
    if (!_pressed) {
        event->ignore();
    }
}

void MetronomeSlider::mouseReleaseEvent(QMouseEvent* event) {
    // A tap: press and release on the value column with the left button.
    const bool tap = _pressed && event->button() == Qt::LeftButton && valueBox().contains(event->position());
    _pressed = false;
    if (tap) {
        emit valueTapped();
    }
}
