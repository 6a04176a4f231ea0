/*
 * Draws one large bold note letter, centred in a 120 px tall widget. While it glows, the letter
 * turns light blue over a blurred light-blue halo. The halo is built once as an alpha mask and
 * blurred by blurMask, which approximates a Gaussian with three box blurs. It is then cached in
 * _glow together with the size it was built for. setLetter drops the cache only when the letter
 * changes. paintEvent rebuilds it when the cache is empty or the widget has been resized.
 */
#include "features/tuner/presentation/note_letter.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/dialog_style.h"
#include "ui/theme.h"

namespace {

// Gaussian blur of an 8-bit mask, approximated by three box blurs each way.
void blurMask(QImage& mask, double sigma) {
    const int w = mask.width();
    const int h = mask.height();
    // Box widths whose three passes give about the wanted sigma.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) {
        // Box widths must be odd so that each box is centred on its pixel. In the example, 24
        // becomes 23, and upper is 25.
        --lower;
    }
    const int upper = lower + 2;
    // This is how many of the three passes use the smaller width. In the example, m = (1741.6 −
    // 1587 − 276 − 9) / −96 ≈ 1.36, which rounds to 1. So pass 0 uses width 23 (r 11), and passes
    // 1 and 2 use width 25 (r 12).
    const double m = (12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0);
    const int smaller = static_cast<int>(std::lround(m));
    // One buffer of max(w, h) entries serves both the row pass and the column pass.
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        const int r = ((pass < smaller ? lower : upper) - 1) / 2;
        const int width = 2 * r + 1;
        for (int y = 0; y < h; ++y) {
            uchar* row = mask.scanLine(y);
            int sum = 0;
            // This seeds the sliding window for x = 0. Pixels outside the image count as 0, so the
            // edges fade toward transparent.
            for (int x = -r; x <= r; ++x) {
                sum += (x >= 0 && x < w) ? row[x] : 0;
            }
            // The sums are kept in line and written back only after the whole row is done. Writing
            // in place would change the pixels that the window still has to subtract.
            for (int x = 0; x < w; ++x) {
                line[static_cast<std::size_t>(x)] = sum;
                const int out = x - r;
                const int in = x + r + 1;
                sum += (in < w ? row[in] : 0) - (out >= 0 ? row[out] : 0);
            }
            for (int x = 0; x < w; ++x) {
                // Integer division truncates. The largest sum, 25 · 255, fits an int, and the mean
                // stays in 0..255.
                row[x] = static_cast<uchar>(line[static_cast<std::size_t>(x)] / width);
            }
        }
        // This is the same sliding sum down each column, run after the row pass of the same round.
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int y = -r; y <= r; ++y) {
                sum += (y >= 0 && y < h) ? mask.scanLine(y)[x] : 0;
            }
            for (int y = 0; y < h; ++y) {
                line[static_cast<std::size_t>(y)] = sum;
                const int out = y - r;
                const int in = y + r + 1;
                sum += (in < h ? mask.scanLine(in)[x] : 0) - (out >= 0 ? mask.scanLine(out)[x] : 0);
            }
            for (int y = 0; y < h; ++y) {
                mask.scanLine(y)[x] = static_cast<uchar>(line[static_cast<std::size_t>(y)] / width);
            }
        }
    }
}

} // namespace

namespace tuner {

NoteLetter::NoteLetter(int width, QWidget* parent) : QWidget(parent), _width(width) {
    setFont(dialogstyle::roboto(96, true));
    // The fixed height of 120 matches sizeHint, which only the width given in the constructor
    // varies.
    setFixedHeight(120);
}

QSize NoteLetter::sizeHint() const { return {_width, 120}; }

QColor NoteLetter::letterColor() const { return _glowing ? palette::lightBlue : palette::white24; }

void NoteLetter::setLetter(const QString& letter, bool glowing) {
    // A call that changes nothing causes no repaint.
    if (letter == _letter && glowing == _glowing) {
        return;
    }
    if (letter != _letter) {
        // Only a new letter needs a new halo. Turning the glow on or off keeps the cached one.
        _glow = QImage();
    }
    _letter = letter;
    _glowing = glowing;
    update();
}

void NoteLetter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font());
    const double advance = metrics.horizontalAdvance(_letter);
    // This centres the glyph box from ascent plus descent, not from the letter's own ink bounds.
    const QPointF baseline((width() - advance) / 2.0,
                           (height() - (metrics.ascent() + metrics.descent())) / 2.0 + metrics.ascent());
    QPainterPath glyphs;
    glyphs.addText(baseline, font(), _letter);

    if (_glowing) {
        if (_glow.isNull() || _glowFor != size()) {
            // Blur radius 20 and spread 5 around the letter, no offset.
            QImage mask(size(), QImage::Format_Alpha8);
            mask.fill(0);
            {
                QPainter m(&mask);
                m.setRenderHint(QPainter::Antialiasing);
                // The 10 px round stroke reaches 5 px beyond the glyph outline, which gives the
                // spread of 5. In an Alpha8 image only the coverage counts, not the colour.
                m.setPen(QPen(palette::black, 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                m.setBrush(palette::black);
                m.drawPath(glyphs);
            }
            // This turns the blur radius 20 into a sigma of about 12.05.
            blurMask(mask, 20.0 * 0.57735 + 0.5);
            _glow = QImage(size(), QImage::Format_ARGB32_Premultiplied);
            _glow.fill(palette::lightBlue);
            QPainter g(&_glow);
            // DestinationIn keeps the light-blue fill only where the mask has alpha, scaled by it.
            g.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            g.drawImage(0, 0, mask);
            _glowFor = size();
        }
        p.drawImage(0, 0, _glow);
    }
    // The letter is filled after the halo so that it sits on top of it.
    p.fillPath(glyphs, letterColor());
}

} // namespace tuner
