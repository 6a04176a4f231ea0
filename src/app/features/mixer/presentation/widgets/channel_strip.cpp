/*
 * Builds one track's strip from child widgets and forwards each child's signal as the strip's own.
 * setTrack pushes a new track into every child and setAmplitude reaches only the meter. setSlot
 * places the widget, and layoutChildren then stacks the name box, knob and fader row down from the
 * top of the box, with the button panel fixed at its bottom. paintEvent draws the box, divider and
 * panel behind the children at the same positions.
 */
#include "features/mixer/presentation/widgets/channel_strip.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "features/mixer/presentation/widgets/control_button.h"
#include "features/mixer/presentation/widgets/knob.h"
#include "ui/material_slider.h"
#include "features/mixer/presentation/widgets/name_box.h"
#include "ui/paint_support.h"
#include "features/mixer/presentation/widgets/track_meter.h"
#include "ui/theme.h"

namespace {
// The button panel: two 32 px rows with 8 px above, between and below, 88 px in all.
constexpr double kPanelHeight = 8 + 32 + 8 + 32 + 8;

MaterialSlider::Style faderStyle() {
    MaterialSlider::Style fader;
    fader.trackHeight = 6;
    fader.thumbRadius = 8;
    fader.overlayRadius = 16;
    fader.activeColor = palette::amber;
    fader.thumbColor = palette::amber;
    fader.inactiveColor = palette::grey800;
    fader.overlayColor = palette::withOpacity(palette::amber, 0.12);
    fader.elevation = 1;
    fader.pressedElevation = 6;
    return fader;
}
} // namespace

ChannelStrip::ChannelStrip(const Track& track, double amplitude, QWidget* parent) : QWidget(parent), _track(track) {
    _name = new NameBox(this);
    _name->setName(track.name, isLoaded());
    connect(_name, &NameBox::clicked, this, &ChannelStrip::loadClicked);

    _knob = new Knob(track.pan, 40, this);
    _knob->setAccessibleName(QStringLiteral("Pan"));
    connect(_knob, &Knob::panChanged, this, &ChannelStrip::panChanged);

    _fader = new MaterialSlider(faderStyle(), MaterialSlider::Direction::vertical, this);
    _fader->setValue(track.volume);
    _fader->setAccessibleName(QStringLiteral("Volume"));
    connect(_fader, &MaterialSlider::changed, this, &ChannelStrip::volumeChanged);

    _meter = new TrackMeter(amplitude, palette::channelStrip, this);

    _mute = new ControlBtn(QStringLiteral("M"), track.isMuted, palette::red, std::nullopt, false, this);
    _solo = new ControlBtn(QStringLiteral("S"), track.isSoloed, palette::yellow, std::nullopt, false, this);
    // REC alone is round, and its unlit fill depends on whether the track has a source.
    _rec = new ControlBtn(QStringLiteral("REC"), track.isRecArmed, palette::redAccent, recInactiveColor(), true, this);
    _delete = new ControlBtn(QStringLiteral("DEL"), false, palette::blue500, palette::withOpacity(palette::blue500, 0.3),
                             false, this);
    _mute->setAccessibleName(QStringLiteral("Mute"));
    _solo->setAccessibleName(QStringLiteral("Solo"));
    _rec->setAccessibleName(QStringLiteral("Arm for recording"));
    _delete->setAccessibleName(QStringLiteral("Clear track"));
    connect(_mute, &ControlBtn::clicked, this, &ChannelStrip::muteClicked);
    connect(_solo, &ControlBtn::clicked, this, &ChannelStrip::soloClicked);
    connect(_rec, &ControlBtn::clicked, this, &ChannelStrip::recArmClicked);
    connect(_delete, &ControlBtn::clicked, this, &ChannelStrip::deleteClicked);
    // DEL is shown only for a track with a source.
    _delete->setVisible(isLoaded());
}

std::optional<QColor> ChannelStrip::recInactiveColor() const {
    // Without a source the button gets no inactive colour, so ControlBtn falls back to its grey.
    return isLoaded() ? std::optional<QColor>(palette::green800) : std::nullopt;
}

void ChannelStrip::setTrack(const Track& track) {
    _track = track;
    _name->setName(track.name, isLoaded());
    _knob->setPan(track.pan);
    _fader->setValue(track.volume);
    _mute->setLook(track.isMuted, std::nullopt);
    _solo->setLook(track.isSoloed, std::nullopt);
    _rec->setLook(track.isRecArmed, recInactiveColor());
    if (_delete->isVisible() != isLoaded()) {
        _delete->setVisible(isLoaded());
    }
}

void ChannelStrip::setAmplitude(double amplitude) { _meter->setLevel(amplitude); }

void ChannelStrip::setSlot(const QRect& slot) {
    // Example: a 118 px slot grows by 8 on each side into a 134 px widget.
    setGeometry(slot.adjusted(-outset, -outset, outset, outset));
    // A hidden widget gets its resize event only when shown; lay out now.
    layoutChildren();
}

QRectF ChannelStrip::box() const {
    // The box starts 4 px into the slot and 8 px down and leaves 8 px below. For example, a 516 px
    // widget gives 516 - 16 - 16 = 484 px, and a widget under 32 px gives 0.
    return QRectF(outset + 4, outset + 8, 110, std::max(0, height() - 2 * outset - 16));
}

QRectF ChannelStrip::nameBox() const {
    const QRectF content = box().adjusted(1, 1, -1, -1);
    return {content.left() + 4, content.top() + 4, content.width() - 8, NameBox::boxHeight()};
}

void ChannelStrip::resizeEvent(QResizeEvent*) { layoutChildren(); }

void ChannelStrip::layoutChildren() {
    const QRectF content = box().adjusted(1, 1, -1, -1);
    _name->place(nameBox());
    double y = nameBox().bottom() + 4; // the name box's bottom margin
    y += 1;                            // the divider
    y += 8;
    const double cx = content.center().x();
    // The knob widget carries a shadow margin around its 40 px face, 64 px in all, so it moves up
    // by half the difference to put the face at y.
    _knob->move(static_cast<int>(std::lround(cx - _knob->width() / 2.0)),
                static_cast<int>(std::lround(y - (_knob->height() - 40) / 2.0)));
    y += 40 + 8;

    const double panelTop = content.bottom() - kPanelHeight;
    const double rowTop = y + 16;
    // The fader row lies 16 px below the knob and 16 px above the panel; when space runs short it
    // shrinks to zero height rather than turning inside out.
    const double rowBottom = std::max(rowTop, panelTop - 16);
    ui::layoutFaderAndMeter(_fader, _meter, content, rowTop, rowBottom);

    // Two rows, each spreading its two buttons evenly over the panel's inside.
    const double innerLeft = content.left() + 8;
    const double innerWidth = content.width() - 16;
    // With 108 px of content the inside is 92 px, and (92 - 64) / 3 ≈ 9.3 px separates edge,
    // button, button and edge.
    const double gap = (innerWidth - 64) / 3;
    const double x1 = innerLeft + gap;
    const double x2 = innerLeft + 2 * gap + 32;
    const double row1 = panelTop + 8;
    const double row2 = row1 + 32 + 8;
    auto place = [](ControlBtn* b, double x, double yy) {
        // Buttons are placed by their 32 px box, so the glow margin around it is subtracted.
        b->move(static_cast<int>(std::lround(x)) - ControlBtn::glowMargin,
                static_cast<int>(std::lround(yy)) - ControlBtn::glowMargin);
    };
    place(_mute, x1, row1);
    place(_solo, x2, row1);
    place(_rec, x1, row2);
    place(_delete, x2, row2);
}

void ChannelStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = box();
    // Drawn first, so the fill and border lie over it.
    ui::drawBoxShadow(p, b, 4, palette::black45, 4, 0, QPointF(2, 2));
    p.setPen(Qt::NoPen);
    p.setBrush(palette::channelStrip);
    p.drawRoundedRect(b, 4, 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::grey800, 1));
    // Inset by half a pixel so the 1 px border covers whole pixels inside the box.
    p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);

    const QRectF content = b.adjusted(1, 1, -1, -1);
    // Divider under the name box (which draws itself).
    const double dividerY = nameBox().bottom() + 4;
    p.fillRect(QRectF(content.left(), dividerY, content.width(), 1), palette::black);

    // Button panel.
    const double panelTop = content.bottom() - kPanelHeight;
    p.fillRect(QRectF(content.left(), panelTop, content.width(), kPanelHeight), palette::black26);
}
