#pragma once

#include <QWidget>
#include <chrono>
#include <optional>

#include "ui/frame_ticker.h"
#include "ui/paint_support.h"

class MaterialSlider;

using Micros = std::chrono::microseconds;

// The position slider of the transport bar: extrapolates the play position from the wall clock
// while playing and hands a dragged position to the seek action when the drag ends.
class TimeSlider : public QWidget {
    Q_OBJECT
public:
    TimeSlider(bool isPlaying, Micros maxDuration, Micros currentPosition, QWidget* parent = nullptr);

    // The owner's rebuild with the new state.
    void setState(bool isPlaying, Micros maxDuration, Micros currentPosition);

    // The position and slider value shown now.
    Micros shownPosition() const;
    double sliderValue() const;
    bool isDragging() const { return _isDragging; }
    bool isTicking() const { return _ticker.isTicking(); }
    MaterialSlider* slider() const { return _slider; }

    // A seek made anywhere (a key, the slider itself): the slider goes on from there.
    void follow(Micros position);

    // The slider's own gestures: a change while dragging, and the end of a drag or tap.
    void dragChanged(double value);
    void dragEnded(double value);

    // One frame at once (tests).
    void tick() { _onFrame(); }

signals:
    // A drag or tap ended at `fraction` of the length.
    void seekRequested(double fraction);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _startTicker();
    void _stopTicker();
    void _onFrame();
    void refresh();

    bool _isPlaying;
    Micros _maxDuration;
    Micros _currentPosition;
    MaterialSlider* _slider;
    ui::FrameTicker _ticker;

    Micros _basePosition;
    std::optional<Micros> _playStartTime;
    bool _isDragging = false;
    double _dragValue = 0.0;
};
