#pragma once

// The per-frame ticker the animations run on and the wall clock the running displays read.

#include <QObject>
#include <chrono>
#include <functional>

namespace ui {

// The wall clock the running displays and animations read, in microseconds since the epoch.
std::chrono::microseconds now();
// Replaces the clock (tests); an empty function restores the system clock.
void setClockForTesting(std::function<std::chrono::microseconds()> clock);

// Calls `onFrame` about once per screen frame while started. All running tickers share one
// timer, so their changes land in the same paint.
class FrameTicker : public QObject {
    Q_OBJECT
public:
    explicit FrameTicker(std::function<void()> onFrame, QObject* parent = nullptr);
    ~FrameTicker() override;
    void start();
    void stop();
    bool isTicking() const { return _active; }
    // Runs one frame at once (tests).
    void tick() { _onFrame(); }

private:
    std::function<void()> _onFrame;
    bool _active = false;
};

} // namespace ui
