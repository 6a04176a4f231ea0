/*
 * Maps a level to a bar height and colour and draws it as an animated meter. setLevel starts an
 * ease from the level drawn now; the frame ticker calls _onTick, which moves _currentLevel and
 * repaints only when the bar or its colour changes. paintEvent composes each frame in an image of
 * device pixels: the subclass's backdrop, a cached well, the subclass's under-bar layer, then the
 * rounded bar blended pixel by pixel by the helpers below.
 */
#include "ui/level_meter.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/theme.h"

double meterFraction(double level) {
    // A level that is not a number draws nothing rather than an undefined bar.
    if (std::isnan(level)) {
        return 0.0;
    }
    // Levels are clamped to 0..1.2 and scaled so that 1.2 fills the meter: 0.6 gives 0.5, 1.5 and
    // above give 1, negatives give 0.
    return std::clamp(std::clamp(level, 0.0, 1.2) / 1.2, 0.0, 1.0);
}

QColor meterColor(double level) {
    // The thresholds are strict: exactly 1.0 is amber and exactly 0.7 is green.
    if (level > 1.0) {
        return palette::deepOrange;
    }
    if (level > 0.7) {
        return palette::amber;
    }
    return palette::green;
}

LevelMeter::LevelMeter(double level, QWidget* parent)
    : QWidget(parent), _level(level), _ticker([this] { _onTick(); }, this) {}

void LevelMeter::setLevel(double level) {
    // Compared with the last target, not the level drawn, so repeating a target during its
    // animation does not restart it.
    if (level == _level) {
        return;
    }
    _level = level;
    _animateTo(level);
}

void LevelMeter::_animateTo(double target) {
    // Starting from the drawn level lets a new target take over mid-animation without a jump.
    _from = _currentLevel;
    _to = target;
    _start = ui::now();
    _ticker.start();
}

void LevelMeter::_onTick() {
    // Progress is the elapsed time over 150 ms, clamped to 0..1: 75 ms after the start gives 0.5,
    // which easeOut then shapes.
    const double t = std::clamp(static_cast<double>((ui::now() - _start).count()) /
                                    static_cast<double>(animationLength.count()),
                                0.0, 1.0);
    // At the end the exact target is used, so no rounding residue of the ease remains.
    const double next = t >= 1.0 ? _to : _from + (_to - _from) * ui::easeOut(t);
    if (t >= 1.0) {
        _ticker.stop();
    }
    if (next == _currentLevel) {
        return;
    }
    const QRectF oldBar = barRect();
    const QColor oldColor = meterColor(_currentLevel);
    _currentLevel = next;
    // Only a change that shows is worth a repaint.
    if (barRect() != oldBar || meterColor(_currentLevel) != oldColor) {
        update();
    }
}

QRectF LevelMeter::box() const { return QRectF(rect()); }

QRectF LevelMeter::barRect() const {
    // The half-pixel inset keeps the bar inside the well's edge, and the bar grows up from the
    // bottom. With the default box, a meter 100 pixels tall has an inside 99 tall, and a level of
    // 0.6 gives a bar 49.5 tall.
    const QRectF inside = box().adjusted(0.5, 0.5, -0.5, -0.5);
    const double h = inside.height() * meterFraction(_currentLevel);
    return {inside.left(), inside.bottom() - h, inside.width(), h};
}

// The default backdrop clears the frame, which is kept and reused between paints.
void LevelMeter::paintBackdrop(QImage& frame, double) { frame.fill(Qt::transparent); }

void LevelMeter::paintUnderBar(QImage&, const QRectF&, const QColor&, double) {}

namespace {
// The share of the pixel span [p, p + 1) inside [a, b].
double coverage(int p, double a, double b) { return std::clamp(std::min(b, p + 1.0) - std::max(a, double(p)), 0.0, 1.0); }

// Premultiplied "over" of one colour with an extra coverage.
inline QRgb over(QRgb dst, const QColor& c, double cover) {
    const double a = c.alphaF() * cover;
    if (a <= 0) {
        return dst;
    }
    // Each channel is the source weighted by a plus the destination weighted by 1 − a, so a
    // premultiplied pixel stays premultiplied; alpha follows the same rule with 255 as its source.
    const double keep = 1.0 - a;
    auto ch = [&](int src, int d) { return static_cast<int>(std::lround(src * a + d * keep)); };
    return qRgba(ch(c.red(), qRed(dst)), ch(c.green(), qGreen(dst)), ch(c.blue(), qBlue(dst)),
                 static_cast<int>(std::lround(255 * a + qAlpha(dst) * keep)));
}
} // namespace

void blendBox(QImage& image, const QRectF& area, const QColor& color) {
    if (!std::isfinite(area.left()) || !std::isfinite(area.top()) || !std::isfinite(area.right()) ||
        !std::isfinite(area.bottom())) {
        return;
    }
    // Only pixels that the area touches and the image holds are visited.
    const int x0 = std::max(0, static_cast<int>(std::floor(area.left())));
    const int x1 = std::min(image.width(), static_cast<int>(std::ceil(area.right())));
    const int y0 = std::max(0, static_cast<int>(std::floor(area.top())));
    const int y1 = std::min(image.height(), static_cast<int>(std::ceil(area.bottom())));
    for (int y = y0; y < y1; ++y) {
        // Each pixel gets the share of it that the area covers in both directions: an edge at 3.25
        // leaves pixel 3 a share of 0.75.
        const double cy = coverage(y, area.top(), area.bottom());
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = x0; x < x1; ++x) {
            line[x] = over(line[x], color, cy * coverage(x, area.left(), area.right()));
        }
    }
}

void blendRoundedBox(QImage& image, const QRectF& area, double radius, const QColor& color) {
    // Radii too large for the box shrink to fit, as the toolkit's rounded rectangles do: the bar
    // is narrower than its corner radius, so its ends become half circles.
    const double r = std::min({radius, area.width() / 2, area.height() / 2});
    // A radius that is not positive, NaN included, falls back to the plain box.
    if (!(r > 0) || !std::isfinite(area.left()) || !std::isfinite(area.top()) || !std::isfinite(area.width()) ||
        !std::isfinite(area.height())) {
        blendBox(image, area, color);
        return;
    }
    const double innerLeft = area.left() + r;
    const double innerRight = area.right() - r;
    const double innerTop = area.top() + r;
    const double innerBottom = area.bottom() - r;
    // A point is inside when its distance from the inner rectangle, the box shrunk by r on every
    // side, is at most r.
    auto inside = [&](double x, double y) {
        const double dx = x - std::clamp(x, innerLeft, innerRight);
        const double dy = y - std::clamp(y, innerTop, innerBottom);
        return dx * dx + dy * dy <= r * r;
    };
    const int x0 = std::max(0, static_cast<int>(std::floor(area.left())));
    const int x1 = std::min(image.width(), static_cast<int>(std::ceil(area.right())));
    const int y0 = std::max(0, static_cast<int>(std::floor(area.top())));
    const int y1 = std::min(image.height(), static_cast<int>(std::ceil(area.bottom())));
    constexpr int kSamples = 8;
    for (int y = y0; y < y1; ++y) {
        const double cy = coverage(y, area.top(), area.bottom());
        // Only rows and columns that reach into the rounded strips are sampled; everywhere else
        // the edge coverage alone is exact.
        const bool cornerRow = y < innerTop || y + 1 > innerBottom;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = x0; x < x1; ++x) {
            double cover = cy * coverage(x, area.left(), area.right());
            if (cornerRow && (x < innerLeft || x + 1 > innerRight)) {
                // Near a corner the arc cuts the pixel: count sample points inside the shape.
                int hits = 0;
                for (int sy = 0; sy < kSamples; ++sy) {
                    for (int sx = 0; sx < kSamples; ++sx) {
                        const double px = x + (sx + 0.5) / kSamples;
                        const double py = y + (sy + 0.5) / kSamples;
                        hits += (px >= area.left() && px <= area.right() && py >= area.top() &&
                                 py <= area.bottom() && inside(px, py));
                    }
                }
                // The 8 × 8 samples also test the box edges, so their hit share replaces the edge
                // coverage: 48 hits give 0.75.
                cover = static_cast<double>(hits) / (kSamples * kSamples);
            }
            line[x] = over(line[x], color, cover);
        }
    }
}

void blendBlurredBox(QImage& image, const QRectF& area, double sigma, const QColor& color) {
    if (sigma <= 0) {
        blendBox(image, area, color);
        return;
    }
    // A blurred box is the product of two blurred edges, one per direction.
    const double k = 1.0 / (sigma * std::sqrt(2.0));
    auto profile = [&](int n, double a, double b) {
        std::vector<double> out(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double c = i + 0.5;
            out[static_cast<size_t>(i)] = 0.5 * (std::erf((c - a) * k) - std::erf((c - b) * k));
        }
        return out;
    };
    // The profiles span the whole image, since the blur reaches past the area.
    const std::vector<double> gx = profile(image.width(), area.left(), area.right());
    const std::vector<double> gy = profile(image.height(), area.top(), area.bottom());
    for (int y = 0; y < image.height(); ++y) {
        if (gy[static_cast<size_t>(y)] < 1e-4) {
            continue;
        }
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = over(line[x], color, gx[static_cast<size_t>(x)] * gy[static_cast<size_t>(y)]);
        }
    }
}

const QImage& LevelMeter::well(double scale) {
    const QRectF b = box();
    const QSize size(static_cast<int>(std::ceil(width() * scale)), static_cast<int>(std::ceil(height() * scale)));
    // The scale is compared as well, since the same device size can arise from different scales.
    if (_well.size() != size || _wellScale != scale) {
        // Drawn once per size: the well does not change.
        _wellScale = scale;
        _well = QImage(size, QImage::Format_ARGB32_Premultiplied);
        _well.fill(Qt::transparent);
        QPainter p(&_well);
        p.scale(scale, scale);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::meterWell);
        p.drawRoundedRect(b, 2, 2);
        p.setBrush(Qt::NoBrush);
        // A half-pixel hairline inset by a quarter pixel lies wholly inside the box.
        p.setPen(QPen(palette::white10, 0.5));
        p.drawRoundedRect(b.adjusted(0.25, 0.25, -0.25, -0.25), 1.75, 1.75);
    }
    return _well;
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Device pixels per logical pixel, also when rendered into a scaled image.
    const double scale = std::max(1.0, std::hypot(p.deviceTransform().m11(), p.deviceTransform().m12()));
    const QSize size(static_cast<int>(std::ceil(width() * scale)), static_cast<int>(std::ceil(height() * scale)));
    if (_frame.size() != size) {
        _frame = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    // Composed at ratio 1 so that drawing coordinates are device pixels; the ratio is set back to
    // the scale before the image goes on screen, which maps it to the widget's logical size.
    _frame.setDevicePixelRatio(1.0);
    paintBackdrop(_frame, scale);
    {
        // The well over the backdrop: an unscaled image blend, which needs no worker threads.
        QPainter f(&_frame);
        f.drawImage(0, 0, well(scale));
    }
    const QRectF bar = barRect();
    if (bar.height() > 0) {
        const QRectF device(bar.left() * scale, bar.top() * scale, bar.width() * scale, bar.height() * scale);
        const QColor color = meterColor(_currentLevel);
        paintUnderBar(_frame, device, color, scale);
        blendRoundedBox(_frame, device, barRadius() * scale, color);
    }
    _frame.setDevicePixelRatio(scale);
    if (testAttribute(Qt::WA_OpaquePaintEvent)) {
        // An opaque widget takes the frame's pixels as they are instead of blending them over what
        // lies beneath.
        p.setCompositionMode(QPainter::CompositionMode_Source);
    }
    p.drawImage(QPointF(0, 0), _frame);
}
