#pragma once

#include <QAbstractSlider>

// The rotary pan control: -1.0 (full left) to 1.0 (full right) shown as an indicator turned
// between -135 and +135 degrees. A vertical drag turns it, 0.01 radian per pixel, upward clockwise.
// The pan is kept exactly as a double; the slider's whole value follows it in thousandths for
// accessibility tools.
class Knob : public QAbstractSlider {
    Q_OBJECT
public:
    static constexpr double maxAngle = 2.356194490192345; // 3π/4

    explicit Knob(double pan, double size = 40, QWidget* parent = nullptr);

    double pan() const { return _pan; }
    // The owner's rebuild: a different pan moves the indicator, the same one leaves it.
    void setPan(double pan);
    // The rotation in radians, positive clockwise.
    double angle() const { return _angle; }

    QSize sizeHint() const override;

signals:
    // A drag turned the knob to `pan`.
    void panChanged(double pan);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The wheel scrolls the track row, not the knob.
    void wheelEvent(QWheelEvent* event) override;
    // Repaints are the knob's own: only an angle that changed draws again.
    void sliderChange(SliderChange change) override;

private:
    void _onPanUpdate(double dy);
    void _syncSliderValue();
    QRectF face() const;

    double _pan;
    double _size;
    double _angle;
    // A press on the face waits for the movement to pass the pan slop before turning.
    bool _pressed = false;
    bool _panning = false;
    QPointF _pressPos;
    QPointF _lastPos;
};
