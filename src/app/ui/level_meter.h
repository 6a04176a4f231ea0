#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <chrono>

#include "ui/frame_ticker.h"
#include "ui/paint_support.h"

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
    // What lies under the meter, in device pixels at `scale`; transparent by default.
    virtual void paintBackdrop(QImage& frame, double scale);
    // Drawn under the bar (the master meter's glow); `bar` is in device pixels.
    virtual void paintUnderBar(QImage& frame, const QRectF& bar, const QColor& color, double scale);

private:
    void _animateTo(double target);
    void _onTick();
    const QImage& well(double scale);

    double _level;
    double _currentLevel = 0.0;
    // The animation in use: from, to and the time it started.
    double _from = 0.0;
    double _to = 0.0;
    std::chrono::microseconds _start{0};
    ui::FrameTicker _ticker;
    // The frame is composed pixel by pixel: tall thin shapes drawn through the painter would
    // hand their scanlines to worker threads on every frame.
    QImage _frame;
    QImage _well;
    double _wellScale = 0;
};

// Composes `color` over `image` on the part of each pixel that `area` (device pixels) covers.
void blendBox(QImage& image, const QRectF& area, const QColor& color);
// The same for a box with rounded corners of `radius` (device pixels).
void blendRoundedBox(QImage& image, const QRectF& area, double radius, const QColor& color);
// Composes a Gaussian-blurred box of `color` over `image` (device pixels).
void blendBlurredBox(QImage& image, const QRectF& area, double sigma, const QColor& color);
