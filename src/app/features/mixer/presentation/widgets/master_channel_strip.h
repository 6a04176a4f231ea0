#pragma once

#include <QWidget>

#include <QImage>

class MasterMeter;
class MaterialSlider;

// The strip of the master output: header, master fader with its meter, and the volume in percent.
class MasterChannelStrip : public QWidget {
    Q_OBJECT
public:
    // The slot: 110 wide plus outer margins of 24 left and right.
    static constexpr int slotWidth = 158;
    static constexpr int outset = 8;

    MasterChannelStrip(double volume, double amplitude, QWidget* parent = nullptr);

    // The owner's rebuild; only what changed is repainted.
    void setVolume(double volume);
    void setAmplitude(double amplitude);

    double volume() const { return _volume; }
    // The readout (percentText of the volume).
    QString percentText() const;

    void setSlot(const QRect& slot);
    QRectF box() const;
    QRectF percentBox() const;

    MaterialSlider* fader() const { return _fader; }
    MasterMeter* meter() const { return _meter; }

    // The strip as drawn without its children over the page, in device pixels at `scale`; the
    // meter paints its part of it under itself so that it can repaint alone.
    const QImage& backdrop(double scale);

signals:
    // The fader moved to `volume`.
    void volumeChanged(double volume);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    void paintStrip(QPainter& p);

    double _volume;
    QImage _backdrop;
    double _backdropScale = 0;
    MaterialSlider* _fader;
    MasterMeter* _meter;
};
