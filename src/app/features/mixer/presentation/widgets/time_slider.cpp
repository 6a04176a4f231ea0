/*
 * Shows a play position on a MaterialSlider. While playing, a frame ticker refreshes the slider
 * each frame, and the position is extrapolated as _basePosition plus the wall time since
 * _playStartTime. Stopping folds that elapsed time into the base. During a drag the dragged
 * fraction overrides the shown position. When the drag ends, the base is set from the fraction and
 * seekRequested is emitted. The owner drives the slider through setState and follow, and refresh
 * pushes sliderValue() into the slider.
 */
#include "features/mixer/presentation/widgets/time_slider.h"

#include <algorithm>
#include <cmath>

#include "ui/material_slider.h"
#include "ui/display_text.h"
#include "ui/theme.h"

TimeSlider::TimeSlider(bool isPlaying, Micros maxDuration, Micros currentPosition, QWidget* parent)
    : QWidget(parent),
      _isPlaying(isPlaying),
      _maxDuration(maxDuration),
      _currentPosition(currentPosition),
      _ticker([this] { _onFrame(); }, this),
      _basePosition(currentPosition) {
    MaterialSlider::Style style;
    style.trackHeight = 4;
    style.thumbRadius = 8;
    style.overlayRadius = 24;
    style.activeColor = palette::amber;
    style.thumbColor = style.activeColor;
    style.inactiveColor = palette::grey800;
    style.overlayColor = palette::amberOverlay;
    _slider = new MaterialSlider(style, MaterialSlider::Direction::horizontal, this);
    _slider->setAccessibleName(QStringLiteral("Position"));
    connect(_slider, &MaterialSlider::changed, this, &TimeSlider::dragChanged);
    connect(_slider, &MaterialSlider::changeEnd, this, &TimeSlider::dragEnded);
    setMinimumHeight(_slider->sizeHint().height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The clock must start before the first refresh so that shownPosition already extrapolates
    // from _playStartTime.
    if (_isPlaying) {
        _startTicker();
    }
    refresh();
}

void TimeSlider::_startTicker() {
    _basePosition = _currentPosition;
    _playStartTime = ui::now();
    _ticker.start();
}

void TimeSlider::_stopTicker() {
    if (_playStartTime) {
        // Elapsed play time goes into the base, so the paused position stays where extrapolation
        // had reached. Without a start time the base is left as it was.
        _basePosition += ui::now() - *_playStartTime;
    }
    _playStartTime.reset();
    _ticker.stop();
}

void TimeSlider::setState(bool isPlaying, Micros maxDuration, Micros currentPosition) {
    const bool wasPlaying = _isPlaying;
    const Micros oldPosition = _currentPosition;
    _isPlaying = isPlaying;
    _maxDuration = maxDuration;
    _currentPosition = currentPosition;
    if (isPlaying && !wasPlaying) {
        _startTicker();
    } else if (!isPlaying && wasPlaying) {
        _stopTicker();
    }
    // While playing the slider goes on from its own base: a seek made elsewhere does not move it.
    if (!isPlaying && !_isDragging && currentPosition != oldPosition) {
        _basePosition = currentPosition;
    }
    refresh();
}

// While playing, the clock restarts now, so extrapolation continues from `position` instead of
// adding time that passed before the seek.
void TimeSlider::follow(Micros position) {
    _basePosition = position;
    if (_isPlaying) {
        _playStartTime = ui::now();
    }
    if (!_isDragging) {
        refresh();
    }
}

Micros TimeSlider::shownPosition() const {
    if (_isDragging) {
        // The length goes through wholeMillis, is scaled by the fraction, rounded, and multiplied
        // by 1000, so a dragged position is always a whole number of thousands of µs. For example,
        // if wholeMillis gives 2500, a value of 0.5 yields 1250 × 1000 = 1,250,000 µs.
        return Micros(std::llround(static_cast<double>(wholeMillis(_maxDuration)) * _dragValue) * 1000);
    }
    if (_isPlaying && _playStartTime) {
        return _basePosition + (ui::now() - *_playStartTime);
    }
    return _basePosition;
}

double TimeSlider::sliderValue() const {
    const long long total = wholeMillis(_maxDuration);
    // A length under 1 ms shows an empty slider and avoids dividing by zero.
    if (total < 1) {
        return 0.0;
    }
    // A position past the end shows full; the clamp also keeps a negative position at 0.
    const Micros p = std::min(shownPosition(), _maxDuration);
    return std::clamp(static_cast<double>(wholeMillis(p)) / static_cast<double>(total), 0.0, 1.0);
}

void TimeSlider::dragChanged(double value) {
    _isDragging = true;
    _dragValue = value;
    refresh();
}

void TimeSlider::dragEnded(double value) {
    _isDragging = false;
    // Uses the same rounding as the dragging branch of shownPosition, so the shown position does
    // not jump when the drag ends.
    _basePosition = Micros(std::llround(static_cast<double>(wholeMillis(_maxDuration)) * value) * 1000);
    if (_isPlaying) {
        _playStartTime = ui::now();
    }
    emit seekRequested(value);
    // The toolkit shows the new position on the next frame; without frames, show it now.
    if (!_ticker.isTicking()) {
        refresh();
    }
}

void TimeSlider::_onFrame() {
    // Frames that arrive during a drag are skipped; dragChanged refreshes on its own.
    if (!_isDragging) {
        refresh();
    }
}

void TimeSlider::refresh() { _slider->setValue(sliderValue()); }

void TimeSlider::resizeEvent(QResizeEvent*) {
    const int h = _slider->sizeHint().height();
    // The slider keeps its hinted height, spans the full width and is centred vertically.
    _slider->setGeometry(0, (height() - h) / 2, width(), h);
}
