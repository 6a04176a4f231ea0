/*
 * Turns presses and drags on a painted track into a volume from 0.0 to 1.0 and reports each user
 * change through volumeMoved. The exact double lives in _volume, and the inherited integer value
 * mirrors it in kSteps units through stepsOf. When the two disagree, sliderChange treats the new
 * value as set from outside.
 */
#include "features/tuner/presentation/volume_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/theme.h"

namespace tuner {

namespace {
constexpr double kTrackInset = 20.0; // room for the thumb's overlay at both ends
constexpr double kTrackHeight = 4.0;
constexpr double kThumbRadius = 10.0;

// Rounds to the nearest step: 0.4996 becomes 499.6, stored as 500.
int stepsOf(double volume) { return static_cast<int>(std::lround(volume * VolumeSlider::kSteps)); }
} // namespace

VolumeSlider::VolumeSlider(QWidget* parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Horizontal);
    setRange(0, kSteps);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize VolumeSlider::sizeHint() const { return {200, 48}; }

void VolumeSlider::setVolume(double volume) {
    volume = std::clamp(volume, 0.0, 1.0);
    // Input equal to the current volume after clamping changes and repaints nothing. setValue
    // comes after _volume is stored, so sliderChange finds matching numbers and stays quiet.
    if (volume != _volume) {
        _volume = volume;
        setValue(stepsOf(volume));
        update();
    }
}

void VolumeSlider::sliderChange(SliderChange change) {
    // A value set through the slider's own interface (accessibility tools) moves the volume
    // as a drag would.
    const bool fromOutside = change == SliderValueChange && value() != stepsOf(_volume);
    if (fromOutside) {
        _volume = static_cast<double>(value()) / kSteps;
    }
    QAbstractSlider::sliderChange(change);
    if (fromOutside) {
        emit volumeMoved(_volume);
    }
}

double VolumeSlider::xForValue(double v) const { return kTrackInset + v * (width() - 2.0 * kTrackInset); }

double VolumeSlider::volumeAt(double x) const {
    const double span = width() - 2.0 * kTrackInset;
    // A widget no wider than both insets has no track, so the volume stays put instead of being
    // divided by a zero or negative span.
    if (span <= 0.0) {
        return _volume;
    }
    // With width 240 the span is 200, so x = 70 gives (70 - 20) / 200 = 0.25. Presses beyond
    // either end clamp to 0 or 1.
    return std::clamp((x - kTrackInset) / span, 0.0, 1.0);
}

void VolumeSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double cy = height() / 2.0;
    const double left = kTrackInset;
    const double right = width() - kTrackInset;
    const double thumb = xForValue(_volume);
    const double r = kTrackHeight / 2.0;
    p.setBrush(palette::grey800);
    p.drawRoundedRect(QRectF(left, cy - r, right - left, kTrackHeight), r, r);
    p.setBrush(palette::lightBlue);
    p.drawRoundedRect(QRectF(left, cy - r, thumb - left, kTrackHeight), r, r);
    p.drawEllipse(QPointF(thumb, cy), kThumbRadius, kThumbRadius);
}

void VolumeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Marks the drag as started so mouseMoveEvent follows it. The press itself already jumps the
    // thumb to the pointer.
    setSliderDown(true);
    const double v = volumeAt(event->position().x());
    setVolume(v);
    emit volumeMoved(v);
}

void VolumeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!isSliderDown()) {
        return;
    }
    const double v = volumeAt(event->position().x());
    if (v != _volume) {
        setVolume(v);
        emit volumeMoved(v);
    }
}

void VolumeSlider::mouseReleaseEvent(QMouseEvent*) { setSliderDown(false); }

void VolumeSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

} // namespace tuner
