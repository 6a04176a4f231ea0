#include "features/mixer/presentation/widgets/metronome_panel.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "features/audio/metronome_service.h"
#include "features/mixer/presentation/pages/mixer_screen.h"
#include "features/mixer/presentation/widgets/material_slider.h"
#include "features/mixer/presentation/widgets/mixer_actions.h"
#include "features/mixer/presentation/widgets/playback_timer.h"

namespace {
const QColor kAmber = QColor::fromRgba(0xFFFFC107);
const QColor kRed = QColor::fromRgba(0xFFF44336);
const QColor kGreen = QColor::fromRgba(0xFF4CAF50);
const QColor kLightBlue = QColor::fromRgba(0xFF81D4FA);
const QColor kWhite = QColor::fromRgba(0xFFFFFFFF);
const QColor kWhite70 = QColor::fromRgba(0xB3FFFFFF);
const QColor kWhite38 = QColor::fromRgba(0x62FFFFFF);
const QColor kWhite24 = QColor::fromRgba(0x3DFFFFFF);
const QColor kWhite10 = QColor::fromRgba(0x1AFFFFFF);

QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

double lineHeight(const QFont& font) { return QFontMetricsF(font).height(); }

QFont headingFont() {
    QFont f = ui::textFont(14, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    return f;
}

constexpr double kPadding = 12;
constexpr double kSliderRowHeight = 48;
constexpr double kDisc = 80;
constexpr double kLevelSlot = 20;

// A tap: press and release on the widget with the left button.
bool isTapRelease(bool pressed, QMouseEvent* event, const QRectF& area) {
    return pressed && event->button() == Qt::LeftButton && area.contains(event->position());
}
} // namespace

QString fixedOneDecimal(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    }
    // The exact decimal expansion of the magnitude, rounded by hand at the first decimal.
    QString digits = QString::asprintf("%.60f", std::abs(value));
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    const bool up = digits.at(point + 2) >= QLatin1Char('5');
    QString kept = digits.left(point) + digits.mid(point + 1, 1);
    if (up) {
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0; --i) {
            if (kept[i] == QLatin1Char('9')) {
                kept[i] = QLatin1Char('0');
            } else {
                kept[i] = QChar(kept[i].unicode() + 1);
                break;
            }
        }
        if (i < 0) {
            kept.prepend(QLatin1Char('1'));
        }
    }
    QString out = kept.left(kept.size() - 1) + QLatin1Char('.') + kept.right(1);
    return value < 0 ? QLatin1Char('-') + out : out;
}

// ---- SmallModeButton ----

SmallModeButton::SmallModeButton(QString label, bool selected, std::function<void()> onTap, QWidget* parent)
    : TapArea(std::move(onTap), parent), _label(std::move(label)), _selected(selected) {
    setFixedSize(sizeHint());
}

QSize SmallModeButton::sizeHint() const {
    const QFont f = ui::textFont(10, QFont::Bold);
    return {static_cast<int>(std::ceil(QFontMetricsF(f).horizontalAdvance(_label) + 12)),
            static_cast<int>(std::ceil(lineHeight(f) + 8))};
}

void SmallModeButton::setSelected(bool selected) {
    if (selected != _selected) {
        _selected = selected;
        update();
    }
}

void SmallModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(_selected ? kAmber : kWhite24, 1));
    p.setBrush(_selected ? QBrush(kAmber) : Qt::NoBrush);
    p.drawRoundedRect(r, 3.5, 3.5);
    p.setFont(ui::textFont(10, QFont::Bold));
    p.setPen(_selected ? QColor::fromRgba(0xFF000000) : kWhite70);
    p.drawText(rect(), Qt::AlignCenter, _label);
}

// ---- ModeButton ----

ModeButton::ModeButton(QString label, QColor color, bool selected, std::function<void()> onTap, QWidget* parent)
    : TapArea(std::move(onTap), parent), _label(std::move(label)), _color(color), _selected(selected) {
    setFixedSize(sizeHint());
}

QSize ModeButton::sizeHint() const {
    const QFont f = ui::textFont(10, QFont::Bold);
    return {static_cast<int>(std::ceil(QFontMetricsF(f).horizontalAdvance(_label) + 20)),
            static_cast<int>(std::ceil(lineHeight(f) + 12))};
}

void ModeButton::setSelected(bool selected) {
    if (selected != _selected) {
        _selected = selected;
        update();
    }
}

QColor ModeButton::labelColor() const { return _selected ? _color : withOpacity(_color, 0.5); }

void ModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFF333333));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    if (_selected) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(_color, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
    p.setFont(ui::textFont(10, QFont::Bold));
    p.setPen(labelColor());
    p.drawText(rect(), Qt::AlignCenter, _label);
}

// ---- MetronomeSlider ----

MetronomeSlider::MetronomeSlider(QString label, double value, double min, double max,
                                 std::function<void(double)> onChanged, QString valueText,
                                 std::function<void()> onValueTap, QWidget* parent)
    : QWidget(parent),
      _label(std::move(label)),
      _min(min),
      _max(max),
      _onChanged(std::move(onChanged)),
      _valueText(std::move(valueText)),
      _onValueTap(std::move(onValueTap)) {
    MaterialSlider::Style style;
    style.trackHeight = 2;
    style.thumbRadius = 6;
    style.overlayRadius = 24;
    style.activeColor = kAmber;
    style.thumbColor = kAmber;
    style.inactiveColor = withOpacity(kAmber, 0.2);
    style.overlayColor = withOpacity(kAmber, 0.2);
    style.minimum = min;
    style.maximum = max;
    _slider = new MaterialSlider(style, MaterialSlider::Direction::horizontal, this);
    _slider->setValue(std::clamp(value, min, max));
    connect(_slider, &MaterialSlider::changed, this, [this](double v) {
        if (_onChanged) _onChanged(v);
    });
    setFixedHeight(static_cast<int>(kSliderRowHeight));
}

void MetronomeSlider::setValue(double value, const QString& valueText) {
    // A value outside the range (a project's tempo) sits at the end of the track.
    _slider->setValue(std::clamp(value, _min, _max));
    if (valueText != _valueText) {
        _valueText = valueText;
        update(valueBox().toAlignedRect().adjusted(-1, -1, 1, 2));
    }
}

QRectF MetronomeSlider::valueBox() const {
    const double h = lineHeight(ui::textFont(10, QFont::Bold));
    return {width() - 50.0, (height() - h) / 2, 50.0, h};
}

void MetronomeSlider::resizeEvent(QResizeEvent*) { _slider->setGeometry(50, 0, std::max(0, width() - 100), height()); }

void MetronomeSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont f = ui::textFont(10, QFont::Bold);
    p.setFont(f);
    p.setPen(kAmber);
    const QRectF value = valueBox();
    p.drawText(QRectF(0, value.top(), 50, value.height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
    p.drawText(value, Qt::AlignRight | Qt::AlignVCenter, _valueText);
    if (_onValueTap) {
        const QFontMetricsF m(f);
        const double w = m.horizontalAdvance(_valueText);
        const double y = value.top() + m.ascent() + m.underlinePos();
        p.setPen(QPen(withOpacity(kAmber, 0.5), std::max(1.0, m.lineWidth())));
        p.drawLine(QPointF(value.right() - w, y), QPointF(value.right(), y));
    }
}

void MetronomeSlider::mousePressEvent(QMouseEvent* event) {
    _pressed = _onValueTap && event->button() == Qt::LeftButton && valueBox().contains(event->position());
    if (!_pressed) {
        event->ignore();
    }
}

void MetronomeSlider::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = isTapRelease(_pressed, event, valueBox());
    _pressed = false;
    if (tap && _onValueTap) {
        _onValueTap();
    }
}

// ---- VolumeMeter ----

VolumeMeter::VolumeMeter(double level, QWidget* parent) : QWidget(parent), _level(level) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VolumeMeter::setLevel(double level) {
    if (level != _level) {
        _level = level;
        update();
    }
}

double VolumeMeter::fraction() const { return std::clamp((_level + 60) / 60, 0.0, 1.0); }

QColor VolumeMeter::barColor() const { return fraction() > 0.9 ? kRed : kGreen; }

QString VolumeMeter::levelText() const { return fixedOneDecimal(_level) + QStringLiteral(" dB"); }

QSize VolumeMeter::sizeHint() const {
    return {196, static_cast<int>(std::ceil(lineHeight(ui::textFont(8)) + 2 + 6))};
}

void VolumeMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = ui::textFont(8);
    const double textHeight = lineHeight(f);
    p.setFont(f);
    p.setPen(kWhite38);
    p.drawText(QRectF(0, 0, width(), textHeight), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("LEVEL"));
    p.drawText(QRectF(0, 0, width(), textHeight), Qt::AlignRight | Qt::AlignVCenter, levelText());
    const QRectF bar(0, textHeight + 2, width(), 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x8A000000));
    p.drawRoundedRect(bar, 3, 3);
    const double f0 = fraction();
    if (f0 > 0) {
        const QRectF fill(bar.left(), bar.top(), bar.width() * f0, bar.height());
        const double r = std::min(3.0, fill.width() / 2);
        p.setBrush(barColor());
        p.drawRoundedRect(fill, r, 3);
    }
}

// ---- MetronomeTicker ----

MetronomeTicker::MetronomeTicker(double scaleFactor, QWidget* parent)
    : QWidget(parent), _scale(scaleFactor), _ticker([this] { _onFrame(); }, this) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&MetronomeService::instance(), &MetronomeService::onTick, this, &MetronomeTicker::onBeat);
}

void MetronomeTicker::onBeat() {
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
            _phaseStart += std::chrono::microseconds(static_cast<long long>(kPhase));
            const double fallen = elapsed - kPhase;
            v = std::max(0.0, 1.0 - fallen / kPhase);
        } else {
            v = std::max(0.0, elapsed / kPhase);
        }
    } else {
        v = std::max(0.0, 1.0 - elapsed / kPhase);
    }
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
    const double outer = ((kDisc / 2 + 2 + 2 * v) + 3 * ui::blurSigma(10 + 5 * v)) * _scale + 1;
    const QPointF c = QRectF(rect()).center();
    return QRectF(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer).toAlignedRect() & rect();
}

void MetronomeTicker::paintEvent(QPaintEvent*) {
    if (_v <= 0) {
        return;
    }
    QPainter p(this);
    const QTransform& t = p.deviceTransform();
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
    const double fillRadius = kDisc / 2 * k;
    const double glowRadius = (kDisc / 2 + 2 + 2 * _v) * k;
    const double sigma = ui::blurSigma(10 + 5 * _v) * k;
    const double outer = glowRadius + 3 * sigma;
    const QColor glow = withOpacity(kAmber, 0.6 * _v);
    const QColor fill = withOpacity(kAmber, 0.8 * _v);
    // The glow's profile by distance, in quarter pixels.
    const int steps = static_cast<int>(std::ceil(outer * 4)) + 2;
    std::vector<double> profile(static_cast<size_t>(steps));
    for (int i = 0; i < steps; ++i) {
        profile[static_cast<size_t>(i)] = 0.5 * std::erfc((i / 4.0 - glowRadius) / (sigma * std::sqrt(2.0)));
    }
    const double cx = size.width() / 2.0;
    const double cy = size.height() / 2.0;
    const int y0 = std::max(0, static_cast<int>(cy - outer));
    const int y1 = std::min(size.height(), static_cast<int>(std::ceil(cy + outer)));
    const int x0 = std::max(0, static_cast<int>(cx - outer));
    const int x1 = std::min(size.width(), static_cast<int>(std::ceil(cx + outer)));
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
            const double cover = std::clamp(fillRadius - d + 0.5, 0.0, 1.0);
            if (cover > 0) {
                px = over(px, fill, cover);
            }
            line[x] = px;
        }
    }
    _frame.setDevicePixelRatio(s);
    p.drawImage(QPointF(0, 0), _frame);
    _frame.setDevicePixelRatio(1.0);
}

// ---- BeatDisc ----

class BeatDisc::Centre : public QWidget {
    Q_OBJECT
public:
    explicit Centre(BeatDisc* disc) : QWidget(disc), _disc(disc) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(60, 60);
    }

    void changed() {
        _image = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QTransform& t = p.deviceTransform();
        const double s = std::max(1.0, std::hypot(t.m11(), t.m12()));
        if (_image.isNull() || _image.devicePixelRatio() != s) {
            // Drawn once per look; it sits over the flash, which repaints it every frame.
            _image = QImage(static_cast<int>(std::ceil(60 * s)), static_cast<int>(std::ceil(60 * s)),
                            QImage::Format_ARGB32_Premultiplied);
            _image.fill(Qt::transparent);
            QPainter ip(&_image);
            ip.scale(s, s);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.setPen(Qt::NoPen);
            ip.setBrush(_disc->centreColor());
            ip.drawEllipse(QRectF(0, 0, 60, 60));
            ip.setFont(ui::textFont(10, QFont::Bold));
            ip.setPen(_disc->centreTextColor());
            ip.drawText(QRectF(0, 0, 60, 60), Qt::AlignCenter, _disc->centreText());
            ip.end();
            _image.setDevicePixelRatio(s);
        }
        p.drawImage(QPointF(0, 0), _image);
    }

private:
    BeatDisc* _disc;
    QImage _image;
};

BeatDisc::BeatDisc(QWidget* parent) : QWidget(parent), _centre(new Centre(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(2 * extent, 2 * extent);
    _centre->move(extent - 30, extent - 30);
}

QColor BeatDisc::centreColor() const { return isActive() ? kWhite : QColor::fromRgba(0xFF212121); }
QString BeatDisc::centreText() const { return _countIn ? QStringLiteral("COUNT") : QStringLiteral("VISUAL"); }
QColor BeatDisc::centreTextColor() const { return _countIn ? kRed : kLightBlue; }

void BeatDisc::setState(bool active, bool countIn) {
    const bool changed = active != isActive() || countIn != _countIn;
    _countIn = countIn;
    if (active && !_ticker) {
        // A new ticker shows only the beats that come after it.
        _ticker = new MetronomeTicker(1.5, this);
        _ticker->setGeometry(rect());
        _ticker->show();
        _centre->raise();
    } else if (!active && _ticker) {
        delete _ticker.data();
    }
    if (changed) {
        update(QRect(extent - 41, extent - 41, 82, 82));
        _centre->changed();
    }
}

void BeatDisc::paintEvent(QPaintEvent*) {
    if (isActive()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kWhite24, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(extent, extent), kDisc / 2 - 1, kDisc / 2 - 1);
}

// ---- MetronomePanel ----

MetronomePanel::MetronomePanel(const MixerState& state, MixerActions* actions, QWidget* parent)
    : QWidget(parent), _state(state), _actions(actions) {
    for (int beats : {0, 2, 3, 4}) {
        _countIn.push_back(new SmallModeButton(
            beats == 0 ? QStringLiteral("OFF") : QString::number(beats), state.countInBeats == beats,
            [this, beats] {
                if (_actions) emit _actions->setCountInBeats(beats);
            },
            this));
    }
    const std::pair<int, const char*> bars[] = {{1, "1/1"}, {2, "2/4"}, {3, "3/4"}, {4, "4/4"}, {6, "6/8"}};
    for (const auto& [beats, text] : bars) {
        const int b = beats;
        _bars.push_back(new SmallModeButton(
            QString::fromLatin1(text), state.beatsPerBar == b,
            [this, b] {
                if (_actions) emit _actions->setBeatsPerBar(b);
            },
            this));
    }
    const std::tuple<MetronomeMode, const char*, QColor> modes[] = {{MetronomeMode::disabled, "OFF", kRed},
                                                                     {MetronomeMode::audio, "AUDIO", kGreen},
                                                                     {MetronomeMode::visual, "VISUAL", kLightBlue}};
    for (const auto& [mode, text, color] : modes) {
        const MetronomeMode m = mode;
        _modes.push_back(new ModeButton(
            QString::fromLatin1(text), color, state.metronomeMode == m,
            [this, m] {
                if (_actions) emit _actions->setMetronomeMode(m);
            },
            this));
    }
    _volume = new MetronomeSlider(
        QStringLiteral("VOLUME"), state.metronomeVolume, 0.0, 1.0,
        [this](double v) {
            if (_actions) emit _actions->setMetronomeVolume(v);
        },
        QString(), {}, this);
    _tempo = new MetronomeSlider(
        QStringLiteral("TEMPO"), state.bpm, 30.0, 300.0,
        [this](double v) {
            // Whole numbers only, halves away from zero.
            if (_actions) emit _actions->setBpm(static_cast<int>(std::lround(v)));
        },
        QString(), [this] { openTempoDialog(); }, this);
    _disc = new BeatDisc(this);
    _timer = new PlaybackTimer(state.isPlaying, state.isRecording, this);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    layoutChildren();
    apply(state, true);
}

QRectF MetronomePanel::box() const { return {shadowMargin, shadowMargin, boxWidth, _boxHeight}; }

void MetronomePanel::layoutChildren() {
    const double left = shadowMargin + kPadding;
    const double inner = boxWidth - 2 * kPadding;
    const double right = left + inner;
    double y = shadowMargin + kPadding;

    auto placeChips = [&](const std::vector<SmallModeButton*>& chips, double rowY) {
        double x = right;
        for (auto it = chips.rbegin(); it != chips.rend(); ++it) {
            x -= (*it)->width();
            (*it)->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(rowY)));
            x -= 4;
        }
    };
    const double chipHeight = _countIn.front()->height();
    _countInRowY = y;
    placeChips(_countIn, y);
    y += chipHeight + 8;
    _barRowY = y;
    placeChips(_bars, y);
    y += chipHeight + 8;
    _dividerY = y;
    y += 1 + 8;
    _headingY = y;
    y += lineHeight(headingFont()) + 12;

    double modesWidth = 0;
    for (ModeButton* b : _modes) {
        modesWidth += b->width();
    }
    modesWidth += 8.0 * static_cast<double>(_modes.size() - 1);
    double x = left + (inner - modesWidth) / 2;
    for (ModeButton* b : _modes) {
        b->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        x += b->width() + 8;
    }
    y += _modes.front()->height() + 12;

    _volume->setGeometry(static_cast<int>(left), static_cast<int>(std::lround(y)), static_cast<int>(inner),
                         static_cast<int>(kSliderRowHeight));
    y += kSliderRowHeight + 8;
    _tempo->setGeometry(static_cast<int>(left), static_cast<int>(std::lround(y)), static_cast<int>(inner),
                        static_cast<int>(kSliderRowHeight));
    y += kSliderRowHeight + 16;

    const QPointF discCentre(left + inner / 2, y + kDisc / 2);
    _disc->move(static_cast<int>(std::lround(discCentre.x())) - BeatDisc::extent,
                static_cast<int>(std::lround(discCentre.y())) - BeatDisc::extent);
    y += kDisc;
    _levelSlotY = y;
    y += kLevelSlot + 10;
    _boxHeight = y + kPadding - shadowMargin;

    const QSize timerSize = _timer->sizeHint();
    _timer->setGeometry(shadowMargin, static_cast<int>(std::lround(shadowMargin + _boxHeight + 16)), boxWidth,
                        timerSize.height());
    setFixedSize(sizeHint());
}

QSize MetronomePanel::sizeHint() const {
    return {boxWidth + 2 * shadowMargin,
            static_cast<int>(std::ceil(shadowMargin + _boxHeight + 16 + _timer->sizeHint().height()))};
}

void MetronomePanel::setMixerState(const MixerState& s) { apply(s, false); }

void MetronomePanel::apply(const MixerState& s, bool first) {
    const MixerState old = _state;
    _state = s;
    for (SmallModeButton* chip : _countIn) {
        const int beats = chip->label() == QLatin1String("OFF") ? 0 : chip->label().toInt();
        chip->setSelected(s.countInBeats == beats);
    }
    const int barBeats[] = {1, 2, 3, 4, 6};
    for (size_t i = 0; i < _bars.size(); ++i) {
        _bars[i]->setSelected(s.beatsPerBar == barBeats[i]);
    }
    const MetronomeMode modes[] = {MetronomeMode::disabled, MetronomeMode::audio, MetronomeMode::visual};
    for (size_t i = 0; i < _modes.size(); ++i) {
        _modes[i]->setSelected(s.metronomeMode == modes[i]);
    }
    if (first || s.metronomeVolume != old.metronomeVolume) {
        // Rounded, halves away from zero: 0.6 shows 60%.
        const double percent = std::round(s.metronomeVolume * 100);
        const long long whole = std::isfinite(percent) && std::abs(percent) < 9.0e18 ? static_cast<long long>(percent) : 0;
        _volume->setValue(s.metronomeVolume, QString::number(whole) + QLatin1Char('%'));
    }
    if (first || s.bpm != old.bpm) {
        _tempo->setValue(s.bpm, QString::number(s.bpm) + QStringLiteral(" BPM"));
    }
    _disc->setState(s.metronomeMode == MetronomeMode::visual || s.isCountInActive, s.isCountInActive);

    if (s.isRecording && !_meter) {
        _meter = new VolumeMeter(s.currentAmplitude, this);
        const QSize hint = _meter->sizeHint();
        _meter->setGeometry(static_cast<int>(shadowMargin + kPadding), static_cast<int>(std::lround(_levelSlotY + 8)),
                            hint.width(), hint.height());
        _meter->show();
    } else if (!s.isRecording && _meter) {
        delete _meter;
        _meter = nullptr;
    } else if (_meter) {
        _meter->setLevel(s.currentAmplitude);
    }
    _timer->setFlags(s.isPlaying, s.isRecording);
}

void MetronomePanel::openTempoDialog() {
    QPointer<MixerActions> actions(_actions);
    showBpmDialog(this, [actions](int bpm) { if (actions) emit actions->setBpm(bpm); }, _state.bpm);
}

void MetronomePanel::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = box();
    const QRectF inside = b.adjusted(1, 1, -1, -1);
    const QRectF corners[] = {QRectF(b.left(), b.top(), 12, 12), QRectF(b.right() - 12, b.top(), 12, 12),
                              QRectF(b.left(), b.bottom() - 12, 12, 12),
                              QRectF(b.right() - 12, b.bottom() - 12, 12, 12)};
    // The running time below the box lies beyond the shadow's reach.
    const int reach = static_cast<int>(std::ceil(2 + 3 * ui::blurSigma(10)));
    const QRect shadowArea = b.toAlignedRect().adjusted(-reach, -reach, reach, reach);
    // Within its border and away from its corners the box is one colour over the page: those
    // parts get a plain fill, as the flash of the beat disc repaints them on every frame.
    QRegion full;
    for (const QRect& r : event->region()) {
        const QRectF dirty(r);
        bool plain = inside.contains(dirty);
        for (const QRectF& c : corners) {
            plain = plain && !dirty.intersects(c);
        }
        if (plain) {
            const QColor box = QColor::fromRgba(0xF22C2C2C);
            const QColor page = QColor::fromRgba(0xFF1E1E1E);
            const double a = box.alphaF();
            p.fillRect(r, QColor::fromRgbF(static_cast<float>(box.redF() * a + page.redF() * (1 - a)),
                                           static_cast<float>(box.greenF() * a + page.greenF() * (1 - a)),
                                           static_cast<float>(box.blueF() * a + page.blueF() * (1 - a))));
        } else if (r.intersects(shadowArea)) {
            full += r;
        }
    }
    if (!full.isEmpty()) {
        p.save();
        p.setClipRegion(full);
        ui::drawBoxShadow(p, b, 12, QColor::fromRgbF(0, 0, 0, 0.5), 10, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xF22C2C2C));
        p.drawRoundedRect(b, 12, 12);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kWhite10, 1));
        p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
        p.restore();
    }
    if (!event->region().intersects(b.toAlignedRect())) {
        return;
    }

    const double left = shadowMargin + kPadding;
    const double inner = boxWidth - 2 * kPadding;
    const double chipHeight = _countIn.front()->height();
    p.setFont(ui::textFont(10));
    p.setPen(kWhite);
    p.drawText(QRectF(left, _countInRowY, inner, chipHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("COUNT IN"));
    p.drawText(QRectF(left, _barRowY, inner, chipHeight), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("BAR"));
    p.fillRect(QRectF(left, _dividerY, inner, 1), kWhite10);
    p.setFont(headingFont());
    p.setPen(kWhite70);
    p.drawText(QRectF(left, _headingY, inner, lineHeight(headingFont())), Qt::AlignCenter,
               QStringLiteral("METRONOM"));
}

#include "metronome_panel.moc"
