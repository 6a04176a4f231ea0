#pragma once

#include <QAbstractSlider>
#include <QColor>

// A continuous slider drawn in the toolkit's style: a rounded track, its active part thicker by
// two pixels, a round thumb with a soft shadow and a round halo while pressed. It shows the value
// its owner sets and reports every change of a drag or tap; the owner decides what to show next.
//
// The value is a real number within the style's range: gains and positions are not steps. The
// slider's integer value follows it in thousandths of the range, for accessibility tools; one set
// from outside is reported as a change of the real value. It takes no keyboard focus (every key
// goes to the screen's handler) and leaves the wheel to the row it sits in.
class MaterialSlider : public QAbstractSlider {
    Q_OBJECT
public:
    struct Style {
        double trackHeight = 4;
        double thumbRadius = 10;
        double overlayRadius = 24;
        QColor activeColor;
        QColor inactiveColor;
        QColor thumbColor;
        QColor overlayColor;
        double elevation = 1;
        double pressedElevation = 6;
        double minimum = 0.0;
        double maximum = 1.0;
    };
    // Vertical sliders are turned by three quarter turns: the minimum is at the bottom.
    enum class Direction { horizontal, vertical };

    MaterialSlider(Style style, Direction direction, QWidget* parent = nullptr);

    // The integer value is in thousandths of the range.
    static constexpr int steps = 1000;

    // The real value shown (QAbstractSlider::value() is its integer shadow).
    double value() const { return _value; }
    // Repaints only when the value changes; does not report it.
    void setValue(double value);
    bool isDragging() const { return isSliderDown(); }
    Direction direction() const {
        return orientation() == Qt::Horizontal ? Direction::horizontal : Direction::vertical;
    }
    const Style& style() const { return _style; }

    // The thumb's centre in widget coordinates for the value shown.
    QPointF thumbCentre() const;
    // The value at a point of the widget, limited to the range.
    double valueAt(QPointF point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Every change of a drag or tap, and the value where it ended.
    void changed(double value);
    void changeEnd(double value);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Track ends along the slider's own axis, and its length.
    double trackStart() const;
    double trackLength() const;
    double alongLength() const;
    double crossLength() const;
    double fraction(double value) const;
    // Sets the integer value from the real one.
    void followRealValue();

    Style _style;
    double _value = 0.0;
    bool _following = false;
    // The drag value before limiting, moved by each pointer movement.
    double _dragValue = 0.0;
    double _lastAlong = 0.0;
    // Where the thumb was last drawn.
    QPointF _paintedThumb{-1000, -1000};
};
