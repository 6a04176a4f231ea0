#pragma once

#include "ui/level_meter.h"

// The master meter: the track meter with a bar radius of 2 and a glow above 0.8.
class MasterMeter : public LevelMeter {
    Q_OBJECT
public:
    // Room around the well for the glow.
    static constexpr int glowMargin = 10;

    explicit MasterMeter(double level, QWidget* parent = nullptr);

    QRectF box() const override;
    bool hasGlow() const { return currentLevel() > 0.8; }

protected:
    double barRadius() const override { return 2; }
    void paintBackdrop(QImage& frame, double scale) override;
    void paintUnderBar(QImage& frame, const QRectF& bar, const QColor& color, double scale) override;
};
