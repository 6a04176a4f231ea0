/*
 * Draws the metronome's beat flash. On each metronomeTick from the mixer provider, it restarts an
 * animation in which _v rises linearly from 0 to 1 over 100 ms and then falls back to 0 over the
 * next 100 ms, after which the frame ticker stops. Each frame repaints only the union of the old
 * and new flash bounds. paintEvent composes an amber disc and a Gaussian-edged glow, whose radius
 * and blur grow with _v, pixel by pixel into a cached image at device resolution. _scale enlarges
 * the flash relative to the BeatDisc diameter.
 */
#include "features/mixer/presentation/widgets/metronome_ticker.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "features/mixer/presentation/mixer_provider.h"
#include "features/mixer/presentation/widgets/beat_disc.h"
#include "ui/theme.h"

MetronomeTicker::MetronomeTicker(double scaleFactor, QWidget* parent)
    : QWidget(parent), _scale(scaleFactor), _ticker([this] { _onFrame(); }, this) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&mixerProvider(), &MixerNotifier::metronomeTick, this, &MetronomeTicker::onBeat);
}

void MetronomeTicker::onBeat() {
    // The bounds are taken before the reset, so a flash cut short by a new beat is cleared. At _v
    // 0 nothing is drawn until the next frame.
    const QRect before = flashBounds(_v);
    _v = 0.0;
    _rising = true;
    _phaseStart = ui::now();
    _ticker.start();
    update(before);
}

void MetronomeTicker::_onFrame() {
    constexpr double kPhase = 100000.0; // 100 ms in microseconds
    const double elapsed = static_cast<double>((ui::now() - _phaseStart).count());
    double v;
    if (_rising) {
        if (elapsed >= kPhase) {
            // The rise is complete: the fall starts where the rise ended.
            _rising = false;
            // The phase start moves ahead by exactly one phase, so the fall is timed from the
            // rise's end. A frame at 130 ms is 30 ms into the fall, so v is 0.7.
            _phaseStart += std::chrono::microseconds(static_cast<long long>(kPhase));
            const double fallen = elapsed - kPhase;
            v = std::max(0.0, 1.0 - fallen / kPhase);
        } else {
            v = std::max(0.0, elapsed / kPhase);
        }
    } else {
        v = std::max(0.0, 1.0 - elapsed / kPhase);
    }
    // The animation stops only once the fall reaches 0, at 100 ms or more into it.
    if (!_rising && v <= 0.0) {
        v = 0.0;
        _ticker.stop();
    }
    if (v != _v) {
        const QRect before = flashBounds(_v);
        _v = v;
        update(before.united(flashBounds(_v)));
    }
}

QRect MetronomeTicker::flashBounds(double v) const {
    if (v <= 0) {
        return {};
    }
    // The glow radius plus three sigmas, scaled, plus one pixel for rounding, then clipped to the
    // widget.
    const double outer = ((BeatDisc::diameter / 2 + 2 + 2 * v) + 3 * ui::blurSigma(10 + 5 * v)) * _scale + 1;
    const QPointF c = QRectF(rect()).center();
    return QRectF(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer).toAlignedRect() & rect();
}

void MetronomeTicker::paintEvent(QPaintEvent*) {
    if (_v <= 0) {
        return;
    }
    QPainter p(this);
    const QTransform& t = p.deviceTransform();
    // The device scale is read from the painter's transform and is at least 1.
    const double s = std::max(1.0, std::hypot(t.m11(), t.m12()));
    const QSize size(static_cast<int>(std::ceil(width() * s)), static_cast<int>(std::ceil(height() * s)));
    if (_frame.size() != size) {
        _frame = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    _frame.fill(Qt::transparent);

    // The disc and its glow, scaled about the centre; distances in device pixels. Composed pixel
    // by pixel: a large soft shape drawn through the painter would go to worker threads on
    // every frame of the flash.
    const double k = _scale * s;
    const double fillRadius = BeatDisc::diameter / 2 * k;
    const double glowRadius = (BeatDisc::diameter / 2 + 2 + 2 * _v) * k;
    const double sigma = ui::blurSigma(10 + 5 * _v) * k;
    const double outer = glowRadius + 3 * sigma;
    const QColor glow = palette::withOpacity(palette::amber, 0.6 * _v);
    const QColor fill = palette::withOpacity(palette::amber, 0.8 * _v);
    // The glow's profile by distance, in quarter pixels.
    const int steps = static_cast<int>(std::ceil(outer * 4)) + 2;
    std::vector<double> profile(static_cast<size_t>(steps));
    for (int i = 0; i < steps; ++i) {
        // The Gaussian-blurred edge of a disc of radius glowRadius: near 1 well inside, 0.5 at
        // glowRadius, and near 0 beyond three sigmas.
        profile[static_cast<size_t>(i)] = 0.5 * std::erfc((i / 4.0 - glowRadius) / (sigma * std::sqrt(2.0)));
    }
    const double cx = size.width() / 2.0;
    const double cy = size.height() / 2.0;
    // Only the flash's square, clipped to the image, is visited.
    const int y0 = std::max(0, static_cast<int>(cy - outer));
    const int y1 = std::min(size.height(), static_cast<int>(std::ceil(cy + outer)));
    const int x0 = std::max(0, static_cast<int>(cx - outer));
    const int x1 = std::min(size.width(), static_cast<int>(std::ceil(cx + outer)));
    // Blends a straight colour over a premultiplied pixel at coverage × alpha, giving a
    // premultiplied result that matches the image format.
    auto over = [](QRgb dst, const QColor& c, double cover) {
        const double a = c.alphaF() * cover;
        const double keep = 1.0 - a;
        auto ch = [&](int src, int d) { return static_cast<int>(src * a + d * keep + 0.5); };
        return qRgba(ch(c.red(), qRed(dst)), ch(c.green(), qGreen(dst)), ch(c.blue(), qBlue(dst)),
                     static_cast<int>(255 * a + qAlpha(dst) * keep + 0.5));
    };
    for (int y = y0; y < y1; ++y) {
        auto* line = reinterpret_cast<QRgb*>(_frame.scanLine(y));
        const double dy = y + 0.5 - cy;
        for (int x = x0; x < x1; ++x) {
            const double dx = x + 0.5 - cx;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d >= outer) {
                continue;
            }
            QRgb px = over(0, glow, profile[static_cast<size_t>(d * 4)]);
            // Antialiased edge: full inside fillRadius - 0.5, none beyond fillRadius + 0.5, and
            // linear between. At d = fillRadius the coverage is 0.5.
            const double cover = std::clamp(fillRadius - d + 0.5, 0.0, 1.0);
            if (cover > 0) {
                px = over(px, fill, cover);
            }
            line[x] = px;
        }
    }
    // With ratio s, the image is drawn over the widget at one image pixel per device pixel.
    _frame.setDevicePixelRatio(s);
    p.drawImage(QPointF(0, 0), _frame);
    _frame.setDevicePixelRatio(1.0);
}
