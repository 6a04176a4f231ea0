#pragma once

#include <QWidget>
#include <functional>

#include "features/mixer/presentation/widgets/level_meter.h"

class MaterialSlider;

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

// The strip of the master output: header, master fader with its meter, and the volume in percent.
class MasterChannelStrip : public QWidget {
    Q_OBJECT
public:
    // The slot: 110 wide plus outer margins of 24 left and right.
    static constexpr int slotWidth = 158;
    static constexpr int outset = 8;

    MasterChannelStrip(double volume, double amplitude, std::function<void(double)> onVolumeChanged,
                       QWidget* parent = nullptr);

    // The owner's rebuild; only what changed is repainted.
    void setVolume(double volume);
    void setAmplitude(double amplitude);
    void setOnVolumeChanged(std::function<void(double)> onVolumeChanged) { _onVolumeChanged = std::move(onVolumeChanged); }

    double volume() const { return _volume; }
    // The readout: the whole part of volume × 100, then "%".
    QString percentText() const;
    static QString percentText(double volume);

    void setSlot(const QRect& slot);
    QRectF box() const;
    QRectF percentBox() const;

    MaterialSlider* fader() const { return _fader; }
    MasterMeter* meter() const { return _meter; }

    // The strip as drawn without its children over the page, in device pixels at `scale`; the
    // meter paints its part of it under itself so that it can repaint alone.
    const QImage& backdrop(double scale);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    void paintStrip(QPainter& p);

    double _volume;
    QImage _backdrop;
    double _backdropScale = 0;
    std::function<void(double)> _onVolumeChanged;
    MaterialSlider* _fader;
    MasterMeter* _meter;
};
