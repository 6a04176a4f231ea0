#include "ui/frame_ticker.h"

#include <QTimer>
#include <algorithm>
#include <vector>

namespace ui {

namespace {
std::function<std::chrono::microseconds()>& clockOverride() {
    static std::function<std::chrono::microseconds()> clock;
    return clock;
}
} // namespace

std::chrono::microseconds now() {
    if (clockOverride()) {
        return clockOverride()();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
}

void setClockForTesting(std::function<std::chrono::microseconds()> clock) { clockOverride() = std::move(clock); }

namespace {
// One timer for every running ticker, so that all animations of a frame change in the same
// event and the window paints once per frame.
class FrameClock : public QObject {
    Q_OBJECT
public:
    static FrameClock& instance() {
        // Never destroyed: tickers may outlive static destruction order.
        static FrameClock* clock = new FrameClock();
        return *clock;
    }

    void add(FrameTicker* ticker) {
        if (std::find(_tickers.begin(), _tickers.end(), ticker) == _tickers.end()) {
            _tickers.push_back(ticker);
        }
        if (!_timer.isActive()) {
            _timer.start();
        }
    }

    void remove(FrameTicker* ticker) {
        _tickers.erase(std::remove(_tickers.begin(), _tickers.end(), ticker), _tickers.end());
        if (_tickers.empty()) {
            _timer.stop();
        }
    }

private:
    FrameClock() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(16);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const std::vector<FrameTicker*> running = _tickers;
            for (FrameTicker* t : running) {
                // A ticker stopped or destroyed by an earlier one in this frame is skipped.
                if (std::find(_tickers.begin(), _tickers.end(), t) != _tickers.end()) {
                    t->tick();
                }
            }
        });
    }

    QTimer _timer;
    std::vector<FrameTicker*> _tickers;
};
} // namespace

FrameTicker::FrameTicker(std::function<void()> onFrame, QObject* parent)
    : QObject(parent), _onFrame(std::move(onFrame)) {}

FrameTicker::~FrameTicker() { stop(); }

void FrameTicker::start() {
    if (!_active) {
        _active = true;
        FrameClock::instance().add(this);
    }
}

void FrameTicker::stop() {
    if (_active) {
        _active = false;
        FrameClock::instance().remove(this);
    }
}

} // namespace ui

#include "frame_ticker.moc"
