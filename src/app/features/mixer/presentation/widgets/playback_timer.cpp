#include "features/mixer/presentation/widgets/playback_timer.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "features/mixer/presentation/widgets/material_slider.h"

namespace {
const QColor kRed = QColor::fromRgba(0xFFF44336);
const QColor kWhite = QColor::fromRgba(0xFFFFFFFF);
// How far the digits' shadow reaches: its offset and three sigmas of its blur.
const int kShadowReach = static_cast<int>(std::ceil(1 + 3 * ui::blurSigma(4)));

QFont labelFont() {
    QFont f = ui::textFont(14, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    return f;
}

QFont timeFont() {
    QFont f(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(32);
    f.setWeight(QFont::Bold);
    return f;
}

// Whole milliseconds, truncated towards zero like the durations they come from.
long long wholeMillis(Micros d) { return d.count() / 1000; }
} // namespace

QString elapsedText(Micros elapsed) {
    const long long seconds = elapsed.count() / 1000000;
    const long long millis = ((wholeMillis(elapsed) % 1000) + 1000) % 1000;
    return QString::number(seconds).rightJustified(2, QLatin1Char('0')) + QLatin1Char('.') +
           QString::number(millis).rightJustified(3, QLatin1Char('0'));
}

// ---- PlaybackTimer ----

PlaybackTimer::PlaybackTimer(bool isPlaying, bool isRecording, QWidget* parent)
    : QWidget(parent), _isPlaying(isPlaying), _isRecording(isRecording), _ticker([this] { _onFrame(); }, this) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (isRunning()) {
        _startTime = ui::now();
        _ticker.start();
    }
    _drawnText = text();
}

void PlaybackTimer::setFlags(bool isPlaying, bool isRecording) {
    const bool wasRunning = isRunning();
    const bool wasRecording = _isRecording;
    _isPlaying = isPlaying;
    _isRecording = isRecording;
    const bool running = isRunning();
    if (!wasRunning && running) {
        _startTime = ui::now();
        _ticker.start();
    } else if (wasRunning && !running) {
        if (_startTime) {
            _elapsed = ui::now() - *_startTime;
        }
        _startTime.reset();
        _ticker.stop();
    }
    if (wasRecording != _isRecording || text() != _drawnText) {
        update(timeRect().toAlignedRect().adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReach));
    }
}

Micros PlaybackTimer::shown() const {
    if (isRunning() && _startTime) {
        return ui::now() - *_startTime;
    }
    return _elapsed;
}

QColor PlaybackTimer::textColor() const { return _isRecording ? kRed : kWhite; }

void PlaybackTimer::_onFrame() {
    if (text() != _drawnText) {
        // Only the digits change; the label stays.
        update(timeRect().toAlignedRect().adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReach));
    }
}

QRectF PlaybackTimer::timeRect() const {
    const double labelHeight = QFontMetricsF(labelFont()).height();
    return {0, labelHeight, static_cast<double>(width()), QFontMetricsF(timeFont()).height()};
}

QSize PlaybackTimer::sizeHint() const {
    const double h = QFontMetricsF(labelFont()).height() + QFontMetricsF(timeFont()).height();
    return {220, static_cast<int>(std::ceil(h)) + 8};
}

void PlaybackTimer::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont label = labelFont();
    const QRectF labelRect(0, 0, width(), QFontMetricsF(label).height());
    if (event->rect().intersects(labelRect.toAlignedRect())) {
        // The label sits in the repaint of every frame's digits: drawn once into an image.
        const QTransform& t = p.deviceTransform();
        const double s = std::max(1.0, std::hypot(t.m11(), t.m12()));
        if (_label.isNull() || _label.devicePixelRatio() != s || _label.width() != static_cast<int>(std::ceil(width() * s))) {
            _label = QImage(static_cast<int>(std::ceil(width() * s)), static_cast<int>(std::ceil(labelRect.height() * s)),
                            QImage::Format_ARGB32_Premultiplied);
            _label.fill(Qt::transparent);
            QPainter lp(&_label);
            lp.scale(s, s);
            lp.setFont(label);
            lp.setPen(QColor::fromRgba(0x8AFFFFFF));
            lp.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("TIME"));
            lp.end();
            _label.setDevicePixelRatio(s);
        }
        p.drawImage(QPointF(0, 0), _label);
    }
    _drawnText = text();
    p.setFont(timeFont());
    p.setPen(textColor());
    ui::drawTextWithShadow(p, timeRect(), Qt::AlignHCenter | Qt::AlignTop, _drawnText, QColor::fromRgbF(0, 0, 0, 0.5),
                           4, QPointF(1, 1));
}

// ---- TimeSlider ----

TimeSlider::TimeSlider(bool isPlaying, Micros maxDuration, Micros currentPosition, std::function<void(double)> onSeek,
                       QWidget* parent)
    : QWidget(parent),
      _isPlaying(isPlaying),
      _maxDuration(maxDuration),
      _currentPosition(currentPosition),
      _onSeek(std::move(onSeek)),
      _ticker([this] { _onFrame(); }, this),
      _basePosition(currentPosition) {
    MaterialSlider::Style style;
    style.trackHeight = 4;
    style.thumbRadius = 8;
    style.overlayRadius = 24;
    style.activeColor = QColor::fromRgba(0xFFFFC107);
    style.thumbColor = style.activeColor;
    style.inactiveColor = QColor::fromRgba(0xFF424242);
    style.overlayColor = QColor::fromRgba(0x1FFFC107);
    _slider = new MaterialSlider(style, MaterialSlider::Direction::horizontal, this);
    connect(_slider, &MaterialSlider::changed, this, &TimeSlider::dragChanged);
    connect(_slider, &MaterialSlider::changeEnd, this, &TimeSlider::dragEnded);
    setMinimumHeight(_slider->sizeHint().height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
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

Micros TimeSlider::shownPosition() const {
    if (_isDragging) {
        return Micros(std::llround(static_cast<double>(wholeMillis(_maxDuration)) * _dragValue) * 1000);
    }
    if (_isPlaying && _playStartTime) {
        return _basePosition + (ui::now() - *_playStartTime);
    }
    return _basePosition;
}

double TimeSlider::sliderValue() const {
    const long long total = wholeMillis(_maxDuration);
    if (total < 1) {
        return 0.0;
    }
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
    _basePosition = Micros(std::llround(static_cast<double>(wholeMillis(_maxDuration)) * value) * 1000);
    if (_isPlaying) {
        _playStartTime = ui::now();
    }
    if (_onSeek) {
        _onSeek(value);
    }
    // The toolkit shows the new position on the next frame; without frames, show it now.
    if (!_ticker.isTicking()) {
        refresh();
    }
}

void TimeSlider::_onFrame() {
    if (!_isDragging) {
        refresh();
    }
}

void TimeSlider::refresh() { _slider->setValue(sliderValue()); }

void TimeSlider::resizeEvent(QResizeEvent*) {
    const int h = _slider->sizeHint().height();
    _slider->setGeometry(0, (height() - h) / 2, width(), h);
}
