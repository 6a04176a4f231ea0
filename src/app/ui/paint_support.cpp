/*
 * Paints the app's soft effects and supplies its fonts and easing. Box, circle and text shadows
 * are built once in device pixels, either as blurred alpha masks or as radial gradients. Each is
 * tinted with its colour through DestinationIn composition and kept in a QCache keyed by every
 * value that changes its pixels, so a repeated frame only copies images. The device scale is read
 * from the painter's device transform before each build, so a high-density screen gets its own
 * cached images. A box shadow larger than its blurred corners is built as a small mask whose
 * middle row and column are stretched.
 */
#include "ui/paint_support.h"

#include <QCache>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/theme.h"

namespace ui {

QFont textFont(double pixelSize, int weight) {
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont iconFont(double pixelSize) {
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void drawIcon(QPainter& painter, const QRectF& box, char16_t glyph, double size, const QColor& color) {
    painter.save();
    painter.setFont(iconFont(size));
    painter.setPen(color);
    const QRectF area(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    painter.drawText(area, Qt::AlignCenter, QString(QChar(glyph)));
    painter.restore();
}

// The sigma is the radius divided by the square root of three, plus half a pixel: a radius of 6
// gives about 3.96. A radius of zero or less gives 0, which gaussianBlur and drawCircleShadow take
// as no blur.
double blurSigma(double blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0.0; }

namespace {

// Blurs the alpha of a premultiplied image in place, rows then columns.
void gaussianBlur(QImage& image, double sigma) {
    if (sigma <= 0) {
        return;
    }
    // The kernel reaches 3 sigma on each side: a sigma of 2 gives a radius of 6 and 13 taps. It is
    // normalised to sum 1, so an area that is fully covered keeps an alpha of 255.
    const int radius = static_cast<int>(std::ceil(sigma * 3));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[i + radius] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
        sum += kernel[i + radius];
    }
    for (float& k : kernel) {
        k /= sum;
    }
    const int w = image.width();
    const int h = image.height();
    // Only the first byte per pixel of each scan line is read, which is the alpha of a
    // Format_Alpha8 image; both callers in this file pass masks in that format.
    std::vector<float> alpha(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            alpha[static_cast<size_t>(y) * w + x] = line[x];
        }
    }
    std::vector<float> tmp(alpha.size());
    // In the horizontal pass, taps that fall outside the image are skipped rather than clamped.
    // Edges therefore fade as if the image were surrounded by transparent pixels, which is why
    // callers pad their masks by 3 sigma plus one.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int xx = x + k;
                if (xx >= 0 && xx < w) {
                    acc += alpha[static_cast<size_t>(y) * w + xx] * kernel[k + radius];
                }
            }
            tmp[static_cast<size_t>(y) * w + x] = acc;
        }
    }
    // The vertical pass reads the horizontal result and writes it back into the image, rounded and
    // clamped to 0..255.
    for (int y = 0; y < h; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int yy = y + k;
                if (yy >= 0 && yy < h) {
                    acc += tmp[static_cast<size_t>(yy) * w + x] * kernel[k + radius];
                }
            }
            line[x] = static_cast<uchar>(std::clamp(std::lround(acc), 0L, 255L));
        }
    }
}

// A blurred mask of a rounded rectangle, in device pixels, with `pad` pixels around it.
QImage shadowMask(double w, double h, double radius, double sigma, int pad) {
    // The mask rounds the shape up to whole pixels and adds `pad` on every side; the shape is
    // drawn at (pad, pad).
    QImage mask(static_cast<int>(std::ceil(w)) + 2 * pad, static_cast<int>(std::ceil(h)) + 2 * pad,
                QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The painter is scoped so that it ends before the mask is blurred.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::black);
        p.drawRoundedRect(QRectF(pad, pad, w, h), radius, radius);
    }
    gaussianBlur(mask, sigma);
    return mask;
}

// Shared by every box shadow; the limit is 8 MB. Because QCache may evict or refuse any entry,
// callers look an image up again after inserting it.
QCache<QString, QImage>& shadowCache() {
    // Cost in kilobytes.
    static QCache<QString, QImage> cache(8 * 1024);
    return cache;
}

// Draws `image` (device pixels) at `target` (logical), stretching the single middle column and
// row when the target is larger than the image.
void drawStretched(QPainter& painter, const QImage& image, const QRectF& target, double scale, int midX, int midY) {
    // The target's size is converted to device pixels, the unit of both the image and the spans.
    const double tw = target.width() * scale;
    const double th = target.height() * scale;
    const int iw = image.width();
    const int ih = image.height();
    // Column and row ranges in image pixels and target device pixels.
    struct Span {
        double src0, src1, dst0, dst1;
    };
    // With no middle index, or a target no larger than the image, a single span copies the image
    // 1:1. Otherwise three spans are used. With size 41, mid 20 and a target of 100: [0,20) goes
    // to [0,20), column 20 is stretched over [20,80) and [21,41) goes to [80,100).
    auto spans = [](int size, double targetSize, int mid) {
        std::vector<Span> out;
        if (mid < 0 || targetSize <= size) {
            out.push_back({0, static_cast<double>(size), 0, static_cast<double>(size)});
            return out;
        }
        out.push_back({0, static_cast<double>(mid), 0, static_cast<double>(mid)});
        out.push_back({static_cast<double>(mid), mid + 1.0, static_cast<double>(mid), targetSize - (size - mid - 1)});
        out.push_back({mid + 1.0, static_cast<double>(size), targetSize - (size - mid - 1), targetSize});
        return out;
    };
    const auto xs = spans(iw, tw, midX);
    const auto ys = spans(ih, th, midY);
    painter.save();
    // The painter is moved to the logical top-left and scaled down, so that one unit is one image
    // pixel.
    painter.translate(target.topLeft());
    painter.scale(1.0 / scale, 1.0 / scale);
    // Each axis has one or three spans, so the image is drawn as 1, 3 or 9 pieces.
    for (const Span& sy : ys) {
        for (const Span& sx : xs) {
            painter.drawImage(QRectF(sx.dst0, sy.dst0, sx.dst1 - sx.dst0, sy.dst1 - sy.dst0), image,
                              QRectF(sx.src0, sy.src0, sx.src1 - sx.src0, sy.src1 - sy.src0));
        }
    }
    painter.restore();
}

} // namespace

void drawBoxShadow(QPainter& painter, const QRectF& rect, double cornerRadius, const QColor& color, double blurRadius,
                   double spread, QPointF offset) {
    // A fully transparent colour, or a negative spread that shrinks the shape to nothing, draws
    // nothing.
    if (color.alpha() == 0) {
        return;
    }
    const QRectF shape = rect.adjusted(-spread, -spread, spread, spread).translated(offset);
    if (shape.width() <= 0 || shape.height() <= 0) {
        return;
    }
    // Rotated painters keep their scale in the length of a transformed unit vector.
    const QTransform& t = painter.deviceTransform();
    // The scale is floored at 1, so masks are never built below logical resolution.
    const double scale = std::max(1.0, std::hypot(t.m11(), t.m12()));
    const double sigma = blurSigma(blurRadius) * scale;
    // The padding covers the kernel's reach of 3 sigma plus one pixel.
    const int pad = static_cast<int>(std::ceil(sigma * 3)) + 1;
    // The corner radius grows with the spread, as the outline does, and never drops below zero.
    const double radius = std::max(0.0, cornerRadius + spread) * scale;
    double w = shape.width() * scale;
    double h = shape.height() * scale;
    // Past this size the middle of an edge no longer changes: draw a small mask and stretch it.
    const int edge = 2 * pad + static_cast<int>(std::ceil(radius)) + 2;
    int midX = -1;
    int midY = -1;
    if (w > 2 * edge + 1) {
        w = 2 * edge + 1 - 2 * pad;
        midX = edge;
    }
    if (h > 2 * edge + 1) {
        h = 2 * edge + 1 - 2 * pad;
        midY = edge;
    }
    // The key holds every value the tinted pixels depend on, with the colour as its rgba integer.
    const QString key = QStringLiteral("%1:%2:%3:%4:%5").arg(w).arg(h).arg(radius).arg(sigma).arg(color.rgba());
    QImage* cached = shadowCache().object(key);
    if (!cached) {
        QImage mask = shadowMask(w, h, radius, sigma, pad);
        // The image is filled with the colour, and DestinationIn keeps that colour only as far as
        // the mask covers.
        auto* image = new QImage(mask.size(), QImage::Format_ARGB32_Premultiplied);
        image->fill(Qt::transparent);
        {
            QPainter p(image);
            p.fillRect(image->rect(), color);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.drawImage(0, 0, mask.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        // The cost is counted in kilobytes and is at least 1.
        const int cost = std::max<qsizetype>(1, image->sizeInBytes() / 1024);
        shadowCache().insert(key, image, cost);
        // insert takes ownership of the image and deletes it at once if its cost exceeds the
        // cache's limit. The image is therefore looked up again, and nothing is drawn if it is
        // gone.
        cached = shadowCache().object(key);
        if (!cached) {
            return;
        }
    }
    const double padLogical = pad / scale;
    // The target is the shape grown by the padding, converted back to logical units.
    const QRectF target = shape.adjusted(-padLogical, -padLogical, padLogical, padLogical);
    // The image holds the shape's size rounded up; keep its extra pixels out of the stretch.
    const QRectF exact(target.topLeft(), QSizeF(midX >= 0 ? target.width() : cached->width() / scale,
                                                 midY >= 0 ? target.height() : cached->height() / scale));
    drawStretched(painter, *cached, exact, scale, midX, midY);
}

void drawCircleShadow(QPainter& painter, QPointF centre, double radius, const QColor& color, double blurRadius,
                      double spread) {
    if (color.alpha() == 0) {
        return;
    }
    const double r = radius + spread;
    const double sigma = blurSigma(blurRadius);
    // A spread that cancels the radius draws nothing; without blur, the circle is filled with a
    // hard edge.
    if (r <= 0) {
        return;
    }
    if (sigma <= 0) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(centre, r, r);
        painter.restore();
        return;
    }
    // The gradient ends 3 sigma past the edge, where the coverage is about 0.0013.
    const double outer = r + 3 * sigma;
    auto fillGradient = [&](QPainter& p, QPointF c0) {
        QRadialGradient gradient(c0, outer);
        constexpr int kStops = 32;
        for (int i = 0; i <= kStops; ++i) {
            const double d = outer * i / kStops;
            // A blurred edge: the share of the Gaussian that lies inside the circle.
            const double coverage = 0.5 * std::erfc((d - r) / (sigma * std::sqrt(2.0)));
            QColor c = color;
            c.setAlphaF(static_cast<float>(color.alphaF() * std::clamp(coverage, 0.0, 1.0)));
            gradient.setColorAt(static_cast<double>(i) / kStops, c);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawEllipse(c0, outer, outer);
    };
    // Under any world transform beyond a translation, the gradient is painted straight through the
    // painter without a cached image.
    if (painter.worldTransform().type() > QTransform::TxTranslate) {
        painter.save();
        fillGradient(painter, centre);
        painter.restore();
        return;
    }
    // Unrotated shadows that move every frame (a running slider's thumb) come from a cache.
    const QTransform& t = painter.deviceTransform();
    const double scale = std::max(1.0, std::hypot(t.m11(), t.m12()));
    // This cache has its own 1 MB limit, separate from the box shadows' cache.
    static QCache<QString, QImage> cache(1024);
    const QString key = QStringLiteral("%1:%2:%3:%4").arg(r).arg(sigma).arg(color.rgba()).arg(scale);
    QImage* image = cache.object(key);
    if (!image) {
        // The side covers the diameter 2*outer in device pixels plus 2 for rounding, and the
        // gradient is centred in it.
        const int side = static_cast<int>(std::ceil(2 * outer * scale)) + 2;
        image = new QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        image->fill(Qt::transparent);
        {
            QPainter p(image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            fillGradient(p, QPointF(side / scale / 2, side / scale / 2));
        }
        // With the device pixel ratio set, drawImage places the image at its logical size. `half`
        // below undoes the same scale to centre it on `centre`.
        image->setDevicePixelRatio(scale);
        cache.insert(key, image, std::max<qsizetype>(1, image->sizeInBytes() / 1024));
        image = cache.object(key);
        if (!image) {
            return;
        }
    }
    const double half = image->width() / scale / 2;
    painter.drawImage(QPointF(centre.x() - half, centre.y() - half), *image);
}

namespace {
// The blurred shadow of one character, cached: a running display changes its digits every
// frame, but there are only a few of them.
const QImage& glyphShadow(QChar ch, const QFont& font, const QColor& color, double sigma, double scale, int pad,
                          QSizeF cell) {
    static QCache<QString, QImage> cache(2 * 1024);
    // The key has no cell size or padding; these follow from the font and sigma, which are in it.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(ch)
                            .arg(font.key())
                            .arg(color.rgba())
                            .arg(sigma)
                            .arg(scale);
    if (QImage* hit = cache.object(key)) {
        return *hit;
    }
    QImage mask(static_cast<int>(std::ceil(cell.width() * scale)) + 2 * pad,
                static_cast<int>(std::ceil(cell.height() * scale)) + 2 * pad, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(palette::black);
        // The painter is moved past the padding and then scaled, so the glyph is laid out in
        // logical font units but rasterised at device resolution, with its baseline at the font's
        // ascent.
        p.translate(pad, pad);
        p.scale(scale, scale);
        p.drawText(QPointF(0, QFontMetricsF(font).ascent()), QString(ch));
    }
    gaussianBlur(mask, sigma);
    auto* shadow = new QImage(mask.size(), QImage::Format_ARGB32_Premultiplied);
    shadow->fill(Qt::transparent);
    {
        QPainter p(shadow);
        p.fillRect(shadow->rect(), color);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    cache.insert(key, shadow, std::max<qsizetype>(1, shadow->sizeInBytes() / 1024));
    // The returned reference points into the cache, which owns the image.
    return *cache.object(key);
}
// One character in its colour, cached like its shadow.
const QImage& glyphImage(QChar ch, const QFont& font, const QColor& color, double scale, int pad, QSizeF cell) {
    static QCache<QString, QImage> cache(2 * 1024);
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(ch).arg(font.key()).arg(color.rgba()).arg(scale);
    if (QImage* hit = cache.object(key)) {
        return *hit;
    }
    auto* image = new QImage(static_cast<int>(std::ceil(cell.width() * scale)) + 2 * pad,
                             static_cast<int>(std::ceil(cell.height() * scale)) + 2 * pad,
                             QImage::Format_ARGB32_Premultiplied);
    image->fill(Qt::transparent);
    {
        QPainter p(image);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(color);
        p.translate(pad, pad);
        p.scale(scale, scale);
        p.drawText(QPointF(0, QFontMetricsF(font).ascent()), QString(ch));
    }
    cache.insert(key, image, std::max<qsizetype>(1, image->sizeInBytes() / 1024));
    return *cache.object(key);
}
} // namespace

void drawTextWithShadow(QPainter& painter, const QRectF& rect, int flags, const QString& text,
                        const QColor& shadowColor, double blurRadius, QPointF offset) {
    const QTransform& t = painter.deviceTransform();
    const double scale = std::max(1.0, std::hypot(t.m11(), t.m12()));
    const double sigma = blurSigma(blurRadius) * scale;
    const int pad = static_cast<int>(std::ceil(sigma * 3)) + 1;
    // The text uses the painter's own font and pen colour.
    const QFont font = painter.font();
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    double x = rect.left();
    // Only horizontal centre or right and vertical centre or bottom are honoured; any other flags
    // give the top-left. A text 40 wide, centred in a rect 100 wide, starts 30 from its left.
    if (flags & Qt::AlignHCenter) {
        x = rect.left() + (rect.width() - width) / 2;
    } else if (flags & Qt::AlignRight) {
        x = rect.right() - width;
    }
    double y = rect.top();
    if (flags & Qt::AlignVCenter) {
        y = rect.top() + (rect.height() - metrics.height()) / 2;
    } else if (flags & Qt::AlignBottom) {
        y = rect.bottom() - metrics.height();
    }
    // Each character with its shadow comes from a cache, so a display that changes every frame
    // neither shapes text nor blurs anything. Characters are set one after another, as in a
    // monospaced face.
    const QColor textColor = painter.pen().color();
    double at = x;
    // Each character starts at the running sum of single-character advances, so kerning between
    // characters is not applied.
    for (const QChar ch : text) {
        const double advance = metrics.horizontalAdvance(ch);
        // The cell is two pixels wider than the advance, to leave room for glyphs that overhang.
        const QSizeF cell(advance + 2, metrics.height());
        const QImage& shadow = glyphShadow(ch, font, shadowColor, sigma, scale, pad, cell);
        const QImage& glyph = glyphImage(ch, font, textColor, scale, pad, cell);
        painter.save();
        painter.translate(QPointF(at, y));
        painter.scale(1.0 / scale, 1.0 / scale);
        // The offset is scaled because the painter now works in device pixels. The shadow is drawn
        // first so the glyph lies on top, and both are moved back by the padding built into their
        // images.
        painter.drawImage(QPointF(-pad, -pad) + offset * scale, shadow);
        painter.drawImage(QPointF(-pad, -pad), glyph);
        painter.restore();
        at += advance;
    }
}

// Outside 0..1 the result is clamped. Inside, it bisects the curve's parameter until its x is
// within 0.001 of t, then returns y at that parameter. The x coordinate rises steadily over 0..1,
// so the bisection converges; easeOut(0.5) is about 0.69.
double easeOut(double t) {
    if (t <= 0) {
        return 0.0;
    }
    if (t >= 1) {
        return 1.0;
    }
    constexpr double a = 0.0;
    constexpr double b = 0.0;
    constexpr double c = 0.58;
    constexpr double d = 1.0;
    // Evaluates one coordinate of a cubic Bézier whose end points are 0 and 1, from its two inner
    // control values.
    auto curve = [](double p1, double p2, double m) {
        return 3 * p1 * (1 - m) * (1 - m) * m + 3 * p2 * (1 - m) * m * m + m * m * m;
    };
    double lo = 0.0;
    double hi = 1.0;
    for (;;) {
        const double mid = (lo + hi) / 2;
        const double x = curve(a, c, mid);
        if (std::abs(t - x) < 0.001) {
            return curve(b, d, mid);
        }
        if (x < t) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
}

} // namespace ui

void ui::layoutFaderAndMeter(QWidget* fader, QWidget* meter, const QRectF& content, double rowTop, double rowBottom,
                             int meterMargin) {
    const int left = static_cast<int>(content.left());
    // The fader's width is the content width less 6: the 4 px gap and the 2 px meter. With a width
    // of 60 the fader is 54 wide and the meter starts at left + 58, minus the margin.
    const int faderWidth = static_cast<int>(content.width()) - 4 - 2;
    fader->setGeometry(left, static_cast<int>(std::lround(rowTop)), faderWidth,
                       static_cast<int>(std::lround(rowBottom - rowTop)));
    const double meterTop = rowTop + 16;
    // In a row shorter than 32 px the meter's height is zero, plus its margins.
    const double meterBottom = std::max(meterTop, rowBottom - 16);
    const int m = meterMargin;
    meter->setGeometry(left + faderWidth + 4 - m, static_cast<int>(std::lround(meterTop)) - m, 2 + 2 * m,
                       static_cast<int>(std::lround(meterBottom - meterTop)) + 2 * m);
}
