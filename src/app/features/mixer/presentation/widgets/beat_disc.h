#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "features/mixer/presentation/widgets/metronome_ticker.h"

class BeatDiscCentre;

// The beat disc's two layers: the ticker (or a still ring) and the centre with its label.
class BeatDisc : public QWidget {
    Q_OBJECT
public:
    // Room around the 80 px square for the scaled flash and its glow.
    static constexpr int extent = 110;
    static constexpr double diameter = 80;

    explicit BeatDisc(QWidget* parent = nullptr);
    void setState(bool active, bool countIn);
    bool isActive() const { return _ticker != nullptr; }
    MetronomeTicker* ticker() const { return _ticker; }
    QColor centreColor() const;
    QString centreText() const;
    QColor centreTextColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<MetronomeTicker> _ticker;
    BeatDiscCentre* _centre;
    bool _countIn = false;
};
