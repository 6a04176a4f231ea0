#pragma once

#include <QWidget>

class MaterialSlider;
class SliderReadout;

// One slider row of the metronome panel: a label column, the slider and a value column, which
// is underlined and may be tapped when `valueTappable`.
class MetronomeSlider : public QWidget {
    Q_OBJECT
public:
    MetronomeSlider(const QString& label, double value, double min, double max, bool valueTappable,
                    QWidget* parent = nullptr);
    void setValue(double value, const QString& valueText);
    QString valueText() const;
    MaterialSlider* slider() const { return _slider; }
    SliderReadout* readout() const { return _readout; }
    // The value text's box, in row coordinates.
    QRectF valueBox() const;

    static constexpr int rowHeight = 48;

signals:
    // Every change of a drag or tap on the slider.
    void changed(double value);
    // A tap on the value column, when it may be tapped.
    void valueTapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString _label;
    double _min;
    double _max;
    MaterialSlider* _slider;
    SliderReadout* _readout;
};
