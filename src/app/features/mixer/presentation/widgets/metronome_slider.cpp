/*
 * Builds one labelled slider row: a MaterialSlider in the middle, a SliderReadout on the right
 * showing text the caller supplies, and the label painted on the left. Slider moves go out as
 * changed and readout clicks as valueTapped. The shown value changes only through setValue.
 * resizeEvent places the slider and readout, and paintEvent aligns the label with the readout's
 * text box, so the label follows the last resize.
 */
#include "features/mixer/presentation/widgets/metronome_slider.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

#include "ui/material_slider.h"
#include "ui/paint_support.h"
#include "features/mixer/presentation/widgets/slider_readout.h"
#include "ui/theme.h"

MetronomeSlider::MetronomeSlider(const QString& label, double value, double min, double max, bool valueTappable,
                                 QWidget* parent)
    : QWidget(parent),
      _label(label),
      _min(min),
      _max(max),
      _slider(nullptr),
      _readout(new SliderReadout(valueTappable, this)) {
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
    // Clamped into range. A tempo of 320 with a range of 30 to 300 shows at 300.
    _slider->setValue(std::clamp(value, min, max));
    connect(_slider, &MaterialSlider::changed, this, &MetronomeSlider::changed);
    _readout->setAccessibleName(label);
    connect(_readout, &QAbstractButton::clicked, this, &MetronomeSlider::valueTapped);
    setAccessibleName(label);
    setFixedHeight(rowHeight);
}

void MetronomeSlider::setValue(double value, const QString& valueText) {
    // A value outside the range (a project's tempo) sits at the end of the track.
    _slider->setValue(std::clamp(value, _min, _max));
    // An unchanged text skips the readout repaint and the accessibility updates.
    if (valueText != _readout->text()) {
        _readout->setText(valueText);
        _readout->setAccessibleName(_label + QLatin1Char(' ') + valueText);
        _slider->setAccessibleDescription(valueText);
    }
}

QString MetronomeSlider::valueText() const { return _readout->text(); }

QRectF MetronomeSlider::valueBox() const { return _readout->textBox().translated(_readout->pos()); }

void MetronomeSlider::resizeEvent(QResizeEvent*) {
    // The slider takes the middle, with 50 on each side. A row 196 wide puts it at x 50, width 96,
    // and the readout box at x 146.
    _slider->setGeometry(50, 0, std::max(0, width() - 100), height());
    const double h = QFontMetricsF(ui::textFont(10, QFont::Bold)).height();
    const QRectF box(width() - 50.0, (height() - h) / 2, 50.0, h);
    // The text's line with room for its underline: what a new value text repaints.
    const QRect area = box.toAlignedRect().adjusted(-1, -1, 1, 2);
    _readout->setGeometry(area);
    // The text box is stored in the readout's own coordinates, so it is offset by the area's top
    // left.
    _readout->setTextBox(box.translated(-area.topLeft()));
}

void MetronomeSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(ui::textFont(10, QFont::Bold));
    p.setPen(palette::amber);
    const QRectF value = valueBox();
    // The label shares the value text's vertical band, so the two read on one line.
    p.drawText(QRectF(0, value.top(), 50, value.height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
}
