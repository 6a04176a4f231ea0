#pragma once

#include <QColor>
#include <QWidget>
#include <chrono>

#include "features/mixer/presentation/widgets/paint_support.h"

// The meter level rule shared by the track and master meters: the full height stands for 1.2.
double meterFraction(double level);
// Deep orange above 1.0, amber above 0.7, else green; tested on the level as given.
QColor meterColor(double level);

// A thin vertical level bar that eases to each new level in 150 ms from where it is drawn.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::microseconds animationLength{150000};

    // A new meter draws an empty bar until its level changes, whatever `level` is.
    explicit LevelMeter(double level, QWidget* parent = nullptr);

    // The owner's rebuild: a level that differs from the last one restarts the animation from the
    // level drawn now; the same level starts nothing.
    void setLevel(double level);
    double level() const { return _level; }
    // The level drawn now.
    double currentLevel() const { return _currentLevel; }
    bool isAnimating() const { return _ticker.isTicking(); }

    // The well, in widget coordinates, and the bar for the level drawn now.
    virtual QRectF box() const;
    QRectF barRect() const;

    // One animation frame at once (tests drive it with their own clock).
    void tick() { _onTick(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual double barRadius() const = 0;
    // Drawn under the bar (the master meter's glow).
    virtual void paintUnderBar(QPainter& painter, const QRectF& bar, const QColor& color);
    // The colour behind the well's rounded corners; invalid leaves them to the parent.
    QColor backdrop;

private:
    void _animateTo(double target);
    void _onTick();

    double _level;
    double _currentLevel = 0.0;
    // The animation in use: from, to and the time it started.
    double _from = 0.0;
    double _to = 0.0;
    std::chrono::microseconds _start{0};
    ui::FrameTicker _ticker;
};

// The track meter: a 2 px well and a bar with corner radius 3.
class TrackMeter : public LevelMeter {
    Q_OBJECT
public:
    // `backdrop` is the strip's fill, so the meter can paint itself without its parent.
    TrackMeter(double level, const QColor& backdrop, QWidget* parent = nullptr);

protected:
    double barRadius() const override { return 3; }
};
