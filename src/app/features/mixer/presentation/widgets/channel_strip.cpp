#include "features/mixer/presentation/widgets/channel_strip.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "features/mixer/presentation/widgets/knob.h"
#include "features/mixer/presentation/widgets/level_meter.h"
#include "features/mixer/presentation/widgets/material_slider.h"
#include "features/mixer/presentation/widgets/paint_support.h"

namespace {
const QColor kStripFill = QColor::fromRgba(0xFF2A2A2A);
const QColor kAmber = QColor::fromRgba(0xFFFFC107);
const QColor kGrey = QColor::fromRgba(0xFF616161);
const QColor kRecLoaded = QColor::fromRgba(0xFF2E7D32);
const QColor kDelete = QColor::fromRgba(0xFF2196F3);

QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

constexpr double kPanelHeight = 8 + 32 + 8 + 32 + 8;
} // namespace

// ---- ControlBtn ----

ControlBtn::ControlBtn(QString label, bool isActive, QColor activeColor, std::optional<QColor> inactiveColor,
                       std::function<void()> onTap, bool isRound, QWidget* parent)
    : QWidget(parent),
      _label(std::move(label)),
      _isActive(isActive),
      _activeColor(activeColor),
      _inactiveColor(inactiveColor),
      _onTap(std::move(onTap)),
      _isRound(isRound) {
    setFixedSize(32 + 2 * glowMargin, 32 + 2 * glowMargin);
}

void ControlBtn::setLook(bool isActive, std::optional<QColor> inactiveColor) {
    if (isActive == _isActive && inactiveColor == _inactiveColor) {
        return;
    }
    _isActive = isActive;
    _inactiveColor = inactiveColor;
    update();
}

QColor ControlBtn::fillColor() const { return _isActive ? _activeColor : _inactiveColor.value_or(kGrey); }

QRectF ControlBtn::box() const { return {glowMargin, glowMargin, 32, 32}; }

void ControlBtn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = box();
    const double radius = _isRound ? 16 : 4;
    if (_isActive) {
        ui::drawBoxShadow(p, b, radius, withOpacity(_activeColor, 0.6), 6);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(b, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(_isActive ? withOpacity(_activeColor, 0.5) : QColor::fromRgba(0xFF000000), 1));
    p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    p.setFont(ui::textFont(12, QFont::Bold));
    p.setPen(_isActive ? QColor::fromRgba(0xFF000000) : QColor::fromRgba(0xB3FFFFFF));
    p.drawText(b, Qt::AlignCenter, _label);
}

void ControlBtn::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !box().contains(event->position())) {
        event->ignore();
        return;
    }
    _pressed = true;
}

void ControlBtn::mouseReleaseEvent(QMouseEvent* event) {
    const bool tapped = _pressed && event->button() == Qt::LeftButton && box().contains(event->position());
    _pressed = false;
    if (tapped && _onTap) {
        _onTap();
    }
}

// ---- ChannelStrip ----

ChannelStrip::ChannelStrip(const Track& track, Callbacks callbacks, double amplitude, QWidget* parent)
    : QWidget(parent), _track(track), _callbacks(std::move(callbacks)) {
    _knob = new Knob(
        track.pan, [this](double v) { if (_callbacks.onPanChanged) _callbacks.onPanChanged(v); }, 40, this);

    MaterialSlider::Style fader;
    fader.trackHeight = 6;
    fader.thumbRadius = 8;
    fader.overlayRadius = 16;
    fader.activeColor = kAmber;
    fader.thumbColor = kAmber;
    fader.inactiveColor = QColor::fromRgba(0xFF424242);
    fader.overlayColor = withOpacity(kAmber, 0.12);
    fader.elevation = 1;
    fader.pressedElevation = 6;
    _fader = new MaterialSlider(fader, MaterialSlider::Direction::vertical, this);
    _fader->setValue(track.volume);
    connect(_fader, &MaterialSlider::changed, this, [this](double v) {
        if (_callbacks.onVolumeChanged) _callbacks.onVolumeChanged(v);
    });

    _meter = new TrackMeter(amplitude, kStripFill, this);

    auto call = [this](std::function<void()> Callbacks::*member) {
        return [this, member] {
            if (_callbacks.*member) (_callbacks.*member)();
        };
    };
    _mute = new ControlBtn(QStringLiteral("M"), track.isMuted, QColor::fromRgba(0xFFF44336), std::nullopt,
                           call(&Callbacks::onMute), false, this);
    _solo = new ControlBtn(QStringLiteral("S"), track.isSoloed, QColor::fromRgba(0xFFFFEB3B), std::nullopt,
                           call(&Callbacks::onSolo), false, this);
    _rec = new ControlBtn(QStringLiteral("REC"), track.isRecArmed, QColor::fromRgba(0xFFFF5252), recInactiveColor(),
                          call(&Callbacks::onRecArm), true, this);
    _delete = new ControlBtn(QStringLiteral("DEL"), false, kDelete, withOpacity(kDelete, 0.3),
                             call(&Callbacks::onDelete), false, this);
    _delete->setVisible(isLoaded());
}

std::optional<QColor> ChannelStrip::recInactiveColor() const {
    return isLoaded() ? std::optional<QColor>(kRecLoaded) : std::nullopt;
}

void ChannelStrip::setTrack(const Track& track) {
    const Track old = _track;
    _track = track;
    if (old.name != track.name || old.source.has_value() != track.source.has_value()) {
        update(nameBox().toAlignedRect().adjusted(-1, -1, 1, 1));
    }
    _knob->setValue(track.pan);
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
    setGeometry(slot.adjusted(-outset, -outset, outset, outset));
    // A hidden widget gets its resize event only when shown; lay out now.
    layoutChildren();
}

QRectF ChannelStrip::box() const {
    return QRectF(outset + 4, outset + 8, 110, std::max(0, height() - 2 * outset - 16));
}

double ChannelStrip::nameBoxHeight() const {
    return 8 + QFontMetricsF(ui::textFont(12, QFont::Bold)).height() + 8;
}

QRectF ChannelStrip::nameBox() const {
    const QRectF content = box().adjusted(1, 1, -1, -1);
    return {content.left() + 4, content.top() + 4, content.width() - 8, nameBoxHeight()};
}

void ChannelStrip::resizeEvent(QResizeEvent*) { layoutChildren(); }

void ChannelStrip::layoutChildren() {
    const QRectF content = box().adjusted(1, 1, -1, -1);
    double y = nameBox().bottom() + 4; // the name box's bottom margin
    y += 1;                            // the divider
    y += 8;
    const double cx = content.center().x();
    _knob->move(static_cast<int>(std::lround(cx - _knob->width() / 2.0)),
                static_cast<int>(std::lround(y - (_knob->height() - 40) / 2.0)));
    y += 40 + 8;

    const double panelTop = content.bottom() - kPanelHeight;
    const double rowTop = y + 16;
    const double rowBottom = std::max(rowTop, panelTop - 16);
    ui::layoutFaderAndMeter(_fader, _meter, content, rowTop, rowBottom);

    // Two rows, each spreading its two buttons evenly over the panel's inside.
    const double innerLeft = content.left() + 8;
    const double innerWidth = content.width() - 16;
    const double gap = (innerWidth - 64) / 3;
    const double x1 = innerLeft + gap;
    const double x2 = innerLeft + 2 * gap + 32;
    const double row1 = panelTop + 8;
    const double row2 = row1 + 32 + 8;
    auto place = [](ControlBtn* b, double x, double yy) {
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
    ui::drawBoxShadow(p, b, 4, QColor::fromRgba(0x73000000), 4, 0, QPointF(2, 2));
    p.setPen(Qt::NoPen);
    p.setBrush(kStripFill);
    p.drawRoundedRect(b, 4, 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgba(0xFF424242), 1));
    p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);

    const QRectF content = b.adjusted(1, 1, -1, -1);
    // Name box.
    const QRectF name = nameBox();
    const bool loaded = isLoaded();
    if (loaded) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(kAmber, 0.2));
        p.drawRoundedRect(name, 4, 4);
    } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(0x3DFFFFFF), 1));
        p.drawRoundedRect(name.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    }
    const QRectF inner = name.adjusted(4, 8, -4, -8);
    double textLeft = inner.left();
    if (loaded) {
        ui::drawIcon(p, QRectF(textLeft, inner.center().y() - 6, 12, 12), ui::icon::musicNote, 12, kAmber);
        textLeft += 12;
    }
    textLeft += 4;
    const QRectF textBox(textLeft, inner.top(), inner.right() - textLeft, inner.height());
    const QFont font = ui::textFont(12, QFont::Bold);
    p.setFont(font);
    p.setPen(loaded ? kAmber : QColor::fromRgba(0xB3FFFFFF));
    const QString shown = QFontMetricsF(font).elidedText(_track.name, Qt::ElideRight, textBox.width());
    p.drawText(textBox, Qt::AlignCenter, shown);

    // Divider under the name box.
    const double dividerY = name.bottom() + 4;
    p.fillRect(QRectF(content.left(), dividerY, content.width(), 1), QColor::fromRgba(0xFF000000));

    // Button panel.
    const double panelTop = content.bottom() - kPanelHeight;
    p.fillRect(QRectF(content.left(), panelTop, content.width(), kPanelHeight), QColor::fromRgba(0x42000000));
}

void ChannelStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && nameBox().contains(event->position())) {
        _namePressed = true;
        return;
    }
    event->ignore();
}

void ChannelStrip::mouseReleaseEvent(QMouseEvent* event) {
    const bool tapped = _namePressed && event->button() == Qt::LeftButton && nameBox().contains(event->position());
    _namePressed = false;
    if (tapped && _callbacks.onLoad) {
        _callbacks.onLoad();
    }
}
