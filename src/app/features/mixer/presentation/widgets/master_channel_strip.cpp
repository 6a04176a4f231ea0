/*
 * Builds the master output strip, with a vertical orange fader and a level meter as children over
 * a painted box that holds a header, a title, an icon, a divider and a percent readout. The
 * fader's moves go straight out as volumeChanged. The owner's value comes back through setVolume,
 * which repaints only the readout box, and only when its text changes. paintStrip draws both the
 * widget and a cached backdrop image, which the meter copies under itself so that it can repaint
 * alone. The box is derived from the height, so layoutChildren must run after every resize or
 * setSlot.
 */
#include "features/mixer/presentation/widgets/master_channel_strip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/display_text.h"
#include "features/mixer/presentation/widgets/master_meter.h"
#include "ui/material_slider.h"
#include "ui/paint_support.h"
#include "ui/material_icons.h"
#include "ui/theme.h"

namespace {
// Shared by layoutChildren, percentBox and paintStrip, so the fader row falls between the painted
// header and readout bands.
constexpr double kHeaderHeight = 90;
constexpr double kPercentHeight = 30;
} // namespace

// ---- MasterChannelStrip ----

MasterChannelStrip::MasterChannelStrip(double volume, double amplitude, QWidget* parent)
    : QWidget(parent), _volume(volume) {
    MaterialSlider::Style fader;
    fader.trackHeight = 6;
    fader.thumbRadius = 8;
    fader.overlayRadius = 16;
    fader.activeColor = palette::orange;
    fader.thumbColor = palette::orange;
    fader.inactiveColor = palette::grey800;
    fader.overlayColor = palette::withOpacity(palette::orange, 0.12);
    _fader = new MaterialSlider(fader, MaterialSlider::Direction::vertical, this);
    _fader->setValue(volume);
    _fader->setAccessibleName(QStringLiteral("Master volume"));
    // _volume is not touched here: it changes only through setVolume, so the readout shows the
    // published value rather than the dragged one.
    connect(_fader, &MaterialSlider::changed, this, &MasterChannelStrip::volumeChanged);
    // Created as a child of this strip, so MasterMeter's constructor finds its parent and paints
    // opaque from the strip's backdrop.
    _meter = new MasterMeter(amplitude, this);
}

// The global qualifier calls the free function of the same name rather than this member.
QString MasterChannelStrip::percentText() const { return ::percentText(_volume); }

void MasterChannelStrip::setVolume(double volume) {
    // Set before the early return, so a fader dragged away from an unchanged published value still
    // snaps back to it.
    _fader->setValue(volume);
    if (volume == _volume) {
        return;
    }
    // Comparing texts means two volumes whose readouts read the same cause no repaint.
    const QString before = percentText();
    _volume = volume;
    if (percentText() != before) {
        update(percentBox().toAlignedRect());
    }
}

void MasterChannelStrip::setAmplitude(double amplitude) { _meter->setLevel(amplitude); }

void MasterChannelStrip::setSlot(const QRect& slot) {
    // Grows the widget by outset above and below the slot. For example, a slot at y 100 with
    // height 400 gives geometry y 92, height 416, and box() insets by outset again.
    setGeometry(slot.adjusted(0, -outset, 0, outset));
    // A hidden widget gets its resize event only when shown; lay out now.
    layoutChildren();
}

// Left 24, width 110, top outset + 8 = 16. A height of 416 gives 416 - 16 - 16 = 384. The height
// is clamped at 0, so a very short strip yields an empty box rather than a negative one.
QRectF MasterChannelStrip::box() const { return QRectF(24, outset + 8, 110, std::max(0, height() - 2 * outset - 16)); }

QRectF MasterChannelStrip::percentBox() const {
    const QRectF content = box().adjusted(1, 1, -1, -1);
    // The bottom kPercentHeight of the content, which is the box inside its 1-pixel border.
    return {content.left(), content.bottom() - kPercentHeight, content.width(), kPercentHeight};
}

void MasterChannelStrip::resizeEvent(QResizeEvent*) { layoutChildren(); }

void MasterChannelStrip::layoutChildren() {
    const QRectF content = box().adjusted(1, 1, -1, -1);
    // The +1 skips the divider line drawn under the header. rowBottom is never above rowTop, so a
    // short strip gives an empty row rather than an inverted one.
    const double top = content.top() + kHeaderHeight + 1;
    const double bottom = content.bottom() - kPercentHeight;
    const double rowTop = top + 16;
    const double rowBottom = std::max(rowTop, bottom - 16);
    // glowMargin is passed so the meter's widget leaves room around its well for the glow.
    ui::layoutFaderAndMeter(_fader, _meter, content, rowTop, rowBottom, MasterMeter::glowMargin);
}

const QImage& MasterChannelStrip::backdrop(double scale) {
    // Rounded up to whole device pixels. For example, 158 × 416 at scale 1.5 gives 237 × 624.
    const QSize size(static_cast<int>(std::ceil(width() * scale)), static_cast<int>(std::ceil(height() * scale)));
    // Rebuilt only when the size or scale changes. _backdropScale starts at 0 and the image starts
    // empty, so the first call always builds.
    if (_backdrop.size() != size || _backdropScale != scale) {
        _backdropScale = scale;
        _backdrop = QImage(size, QImage::Format_ARGB32_Premultiplied);
        // Filled with the page colour first, so the image is opaque wherever the strip does not
        // cover it. The meter copies it with Source composition.
        _backdrop.fill(palette::page);
        QPainter p(&_backdrop);
        // paintStrip works in logical coordinates, so the painter is scaled to device pixels.
        p.scale(scale, scale);
        paintStrip(p);
    }
    return _backdrop;
}

void MasterChannelStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintStrip(p);
}

void MasterChannelStrip::paintStrip(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = box();
    // The shadow goes first, so the box is drawn over it.
    ui::drawBoxShadow(p, b, 4, palette::black54, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::masterStrip);
    p.drawRoundedRect(b, 4, 4);

    const QRectF content = b.adjusted(1, 1, -1, -1);
    // Header with its two top corners rounded.
    const QRectF header(content.left(), content.top(), content.width(), kHeaderHeight);
    QPainterPath headerPath;
    headerPath.addRoundedRect(header, 3, 3);
    // A plain rectangle over the lower half squares off the bottom corners of the rounded
    // rectangle. Winding fill makes the overlap count as inside, and simplified merges both into
    // one outline.
    headerPath.addRect(header.adjusted(0, kHeaderHeight / 2, 0, 0));
    headerPath.setFillRule(Qt::WindingFill);
    p.setBrush(palette::withOpacity(palette::deepOrange900, 0.15));
    p.drawPath(headerPath.simplified());

    const QFont title = ui::textFont(14, QFont::Bold);
    QFont spaced = title;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    const double textHeight = QFontMetricsF(spaced).height();
    // The block is the title line, an 8 gap and the 28-pixel icon, centred in the 90-high header.
    // For example, a text height of 17 gives a block of 53 and a blockTop of header.top + 18.5.
    const double blockHeight = textHeight + 8 + 28;
    const double blockTop = header.top() + (header.height() - blockHeight) / 2;
    p.setFont(spaced);
    p.setPen(palette::orangeAccent);
    p.drawText(QRectF(header.left(), blockTop, header.width(), textHeight), Qt::AlignCenter,
               QStringLiteral("MASTER"));
    ui::drawIcon(p, QRectF(header.center().x() - 14, blockTop + textHeight + 8, 28, 28), icons::volumeUp, 28,
                 palette::orange800);

    // A 1-pixel divider at the header's bottom; layoutChildren's +1 keeps the fader row below it.
    p.fillRect(QRectF(content.left(), header.bottom(), content.width(), 1), palette::orangeAccent);

    const QRectF percent = percentBox();
    p.fillRect(percent, palette::black26);
    p.setFont(ui::textFont(10));
    p.setPen(palette::white54);
    p.drawText(percent, Qt::AlignCenter, percentText());

    // The border goes over the header and readout fills, as it lies on the box's edge.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::deepOrange900, 1));
    // The half-pixel inset puts the 1-pixel pen inside the box on whole pixels. The radius of 3.5
    // follows the fill's 4 at that inset.
    p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
}
