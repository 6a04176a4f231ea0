#pragma once

#include <QImage>
#include <QWidget>
#include <chrono>

#include "ui/frame_ticker.h"
#include "ui/paint_support.h"

// The flashing beat disc: each tick makes it rise to full in 100 ms and fall back in 100 ms.
class MetronomeTicker : public QWidget {
    Q_OBJECT
public:
    MetronomeTicker(double scaleFactor, QWidget* parent = nullptr);

    // The flash value now, 0..1.
    double flash() const { return _v; }
    bool isAnimating() const { return _ticker.isTicking(); }
    // One frame at once (tests).
    void tick() { _onFrame(); }

public slots:
    // One beat: the flash starts again from 0.
    void onBeat();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _onFrame();
    // What a flash of value `v` covers.
    QRect flashBounds(double v) const;

    double _scale;
    QImage _frame;
    double _v = 0.0;
    bool _rising = false;
    std::chrono::microseconds _phaseStart{0};
    ui::FrameTicker _ticker;
};
