#pragma once

#include <QImage>
#include <QWidget>
#include <chrono>
#include <optional>

#include "ui/display_text.h"
#include "ui/frame_ticker.h"
#include "ui/paint_support.h"

using Micros = std::chrono::microseconds;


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
