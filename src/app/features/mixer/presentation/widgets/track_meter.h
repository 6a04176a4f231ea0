#pragma once

#include <QColor>

#include "ui/level_meter.h"

// The track meter: a 2 px well and a bar with corner radius 3.
class TrackMeter : public LevelMeter {
    Q_OBJECT
public:
    // `backdrop` is the strip's fill, so the meter can paint itself without its parent.
    TrackMeter(double level, const QColor& backdrop, QWidget* parent = nullptr);

protected:
    double barRadius() const override { return 3; }
    void paintBackdrop(QImage& frame, double scale) override;

private:
    QColor _backdrop;
};
