#pragma once

#include <QAbstractSlider>

namespace tuner {

// A horizontal slider of a continuous volume from 0.0 to 1.0 in the tuner's colours. The
// slider's whole-number value follows in thousandths; the volume itself keeps every digit a
// drag gives. It takes no focus and leaves the wheel to its parent.
class VolumeSlider : public QAbstractSlider {
    Q_OBJECT
public:
    static constexpr int kSteps = 1000;

    explicit VolumeSlider(QWidget* parent = nullptr);
    void setVolume(double volume);
    double volume() const { return _volume; }
    // The x of the volume `v` on the track, in widget coordinates.
    double xForValue(double v) const;
    QSize sizeHint() const override;

signals:
    // Every change by the user: a drag, a tap, or a value set through the slider's interface.
    void volumeMoved(double volume);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double volumeAt(double x) const;
    double _volume = 0.0;
};

} // namespace tuner
