/*
 * Shows a fixed TIME label above the elapsed time of the current or last run. setFlags turns the
 * running state on and off: starting takes a start time from ui::now and starts the frame ticker,
 * stopping stores the run's length and stops it. On each frame the text is compared with the last
 * painted text, and only the digit row, grown by the shadow's reach, is repainted when it differs.
 * The label is drawn once into an image at the device scale and reused whenever a repaint region
 * touches it.
 */
#include "features/mixer/presentation/widgets/playback_timer.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/theme.h"

namespace {
// How far the digits' shadow reaches: its offset and three sigmas of its blur.
const int kShadowReach = static_cast<int>(std::ceil(1 + 3 * ui::blurSigma(4)));

QFont labelFont() {
    QFont f = ui::textFont(14, QFont::Bold);
    // 2 px of absolute spacing between letters, applied wherever labelFont is measured or drawn.
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    return f;
}

QFont timeFont() {
    // A fixed-pitch face keeps every digit the same width, so the time does not shift sideways as
    // it counts.
    QFont f(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(32);
    f.setWeight(QFont::Bold);
    return f;
}

} // namespace

// ---- PlaybackTimer ----

PlaybackTimer::PlaybackTimer(bool isPlaying, bool isRecording, QWidget* parent)
    : QWidget(parent), _isPlaying(isPlaying), _isRecording(isRecording), _ticker([this] { _onFrame(); }, this) {
    // The display takes no presses, so clicks reach whatever lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Built while already running, it counts from the moment of construction.
    if (isRunning()) {
        _startTime = ui::now();
        _ticker.start();
    }
    // Seeds the comparison so the first frame does not repaint text that has not changed.
    _drawnText = text();
}

void PlaybackTimer::setFlags(bool isPlaying, bool isRecording) {
    const bool wasRunning = isRunning();
    const bool wasRecording = _isRecording;
    _isPlaying = isPlaying;
    _isRecording = isRecording;
    const bool running = isRunning();
    // Only a change in the running state acts. Switching from playing to recording keeps the same
    // start time, so the count goes on without a break.
    if (!wasRunning && running) {
        _startTime = ui::now();
        _ticker.start();
    } else if (wasRunning && !running) {
        // A new run later ignores this value and counts from its own start, because shown() reads
        // _startTime while running.
        if (_startTime) {
            _elapsed = ui::now() - *_startTime;
        }
        _startTime.reset();
        _ticker.stop();
    }
    // A change in the recording flag alone also repaints, because it switches the colour between
    // white and red.
    if (wasRecording != _isRecording || text() != _drawnText) {
        update(timeRect().toAlignedRect().adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReach));
    }
}

Micros PlaybackTimer::shown() const {
    // Computed live from the clock while running; after a stop this returns the frozen length
    // until the next run.
    if (isRunning() && _startTime) {
        return ui::now() - *_startTime;
    }
    return _elapsed;
}

QColor PlaybackTimer::textColor() const { return _isRecording ? palette::red : palette::white; }

void PlaybackTimer::_onFrame() {
    if (text() != _drawnText) {
        // Only the digits change; the label stays.
        update(timeRect().toAlignedRect().adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReach));
    }
}

QRectF PlaybackTimer::timeRect() const {
    // The digit row starts right below the label line and is as tall as one line of the time font.
    const double labelHeight = QFontMetricsF(labelFont()).height();
    return {0, labelHeight, static_cast<double>(width()), QFontMetricsF(timeFont()).height()};
}

QSize PlaybackTimer::sizeHint() const {
    const double h = QFontMetricsF(labelFont()).height() + QFontMetricsF(timeFont()).height();
    // The width is fixed at 220; the height is both lines plus 8 px.
    return {220, static_cast<int>(std::ceil(h)) + 8};
}

void PlaybackTimer::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont label = labelFont();
    const QRectF labelRect(0, 0, width(), QFontMetricsF(label).height());
    // Frame updates only cover the digit rect grown by kShadowReach, so the label is drawn only
    // when that region touches it or on a full repaint.
    if (event->rect().intersects(labelRect.toAlignedRect())) {
        // The label sits in the repaint of every frame's digits: drawn once into an image.
        const QTransform& t = p.deviceTransform();
        // The scale comes from the device transform, at least 1; for example, on a 2x screen the
        // image is built at twice the width in pixels.
        const double s = std::max(1.0, std::hypot(t.m11(), t.m12()));
        // The image is rebuilt on first use, on a scale change or on a width change; otherwise the
        // cached image is blitted.
        if (_label.isNull() || _label.devicePixelRatio() != s || _label.width() != static_cast<int>(std::ceil(width() * s))) {
            _label = QImage(static_cast<int>(std::ceil(width() * s)), static_cast<int>(std::ceil(labelRect.height() * s)),
                            QImage::Format_ARGB32_Premultiplied);
            _label.fill(Qt::transparent);
            QPainter lp(&_label);
            lp.scale(s, s);
            lp.setFont(label);
            lp.setPen(palette::white54);
            lp.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("TIME"));
            lp.end();
            // The device pixel ratio makes drawImage place it at its logical size.
            _label.setDevicePixelRatio(s);
        }
        p.drawImage(QPointF(0, 0), _label);
    }
    // This is stored before drawing, so the next frame compares against exactly what is on screen.
    _drawnText = text();
    p.setFont(timeFont());
    p.setPen(textColor());
    ui::drawTextWithShadow(p, timeRect(), Qt::AlignHCenter | Qt::AlignTop, _drawnText, palette::shadow50, 4, QPointF(1, 1));
}
