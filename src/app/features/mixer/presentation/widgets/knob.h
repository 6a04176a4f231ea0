#pragma once

#include <QWidget>
#include <functional>

// The rotary pan control: -1.0 (full left) to 1.0 (full right) shown as an indicator turned
// between -135 and +135 degrees. A vertical drag turns it, 0.01 radian per pixel, upward clockwise.
class Knob : public QWidget {
    Q_OBJECT
public:
    static constexpr double maxAngle = 2.356194490192345; // 3π/4

    Knob(double value, std::function<void(double)> onChanged, double size = 40, QWidget* parent = nullptr);

    double value() const { return _value; }
    // The owner's rebuild: a different value moves the indicator, the same one leaves it.
    void setValue(double value);
    void setOnChanged(std::function<void(double)> onChanged) { _onChanged = std::move(onChanged); }
    // The rotation in radians, positive clockwise.
    double angle() const { return _angle; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _onPanUpdate(double dy);
    QRectF face() const;

    double _value;
    std::function<void(double)> _onChanged;
    double _size;
    double _angle;
    // A press on the face waits for the movement to pass the pan slop before turning.
    bool _pressed = false;
    bool _panning = false;
    QPointF _pressPos;
    QPointF _lastPos;
};
