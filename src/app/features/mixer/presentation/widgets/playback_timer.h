#pragma once

#include <QImage>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "features/mixer/presentation/widgets/paint_support.h"

class MaterialSlider;

using Micros = std::chrono::microseconds;

// Seconds (at least two digits, no minutes), a point and three digits of milliseconds.
QString elapsedText(Micros elapsed);

// The elapsed-time display under the metronome panel: counts from zero while playing or
// recording, red while recording, and freezes at the run's length when the run ends.
class PlaybackTimer : public QWidget {
    Q_OBJECT
public:
    PlaybackTimer(bool isPlaying, bool isRecording, QWidget* parent = nullptr);

    // The owner's rebuild with the new flags.
    void setFlags(bool isPlaying, bool isRecording);

    bool isRunning() const { return _isPlaying || _isRecording; }
    bool isTicking() const { return _ticker.isTicking(); }
    // The duration and text shown now.
    Micros shown() const;
    QString text() const { return elapsedText(shown()); }
    QColor textColor() const;

    QSize sizeHint() const override;

    // One frame at once (tests).
    void tick() { _onFrame(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _onFrame();
    QRectF timeRect() const;

    bool _isPlaying;
    bool _isRecording;
    Micros _elapsed{0};
    std::optional<Micros> _startTime;
    QString _drawnText;
    QImage _label;
    ui::FrameTicker _ticker;
};

// The position slider of the transport bar: extrapolates the play position from the wall clock
// while playing and hands a dragged position to the seek action when the drag ends.
class TimeSlider : public QWidget {
    Q_OBJECT
public:
    TimeSlider(bool isPlaying, Micros maxDuration, Micros currentPosition, std::function<void(double)> onSeek,
               QWidget* parent = nullptr);

    // The owner's rebuild with the new state.
    void setState(bool isPlaying, Micros maxDuration, Micros currentPosition);
    void setOnSeek(std::function<void(double)> onSeek) { _onSeek = std::move(onSeek); }

    // The position and slider value shown now.
    Micros shownPosition() const;
    double sliderValue() const;
    bool isDragging() const { return _isDragging; }
    bool isTicking() const { return _ticker.isTicking(); }
    MaterialSlider* slider() const { return _slider; }

    // The slider's own gestures: a change while dragging, and the end of a drag or tap.
    void dragChanged(double value);
    void dragEnded(double value);

    // One frame at once (tests).
    void tick() { _onFrame(); }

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
    std::function<void(double)> _onSeek;
    MaterialSlider* _slider;
    ui::FrameTicker _ticker;

    Micros _basePosition;
    std::optional<Micros> _playStartTime;
    bool _isDragging = false;
    double _dragValue = 0.0;
};
