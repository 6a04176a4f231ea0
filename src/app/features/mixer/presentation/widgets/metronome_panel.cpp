/*
 * Builds the floating metronome panel from a MixerState. It holds three button groups for
 * count-in, bar and mode, two slider rows for click volume and tempo, the beat disc, a level meter
 * that exists only while recording, and the playback timer below the box. Clicking a control
 * changes nothing shown: it emits the matching signal, and the checked buttons and slider values
 * follow only when the owner passes a new state to setMixerState. layoutChildren places the
 * children top-down and records the row positions and box height, which paintEvent and sizeHint
 * read afterwards.
 */
#include "features/mixer/presentation/widgets/metronome_panel.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "features/mixer/presentation/widgets/beat_disc.h"
#include "features/mixer/presentation/widgets/metronome_slider.h"
#include "features/mixer/presentation/widgets/mode_button.h"
#include "ui/paint_support.h"
#include "features/mixer/presentation/widgets/playback_timer.h"
#include "features/mixer/presentation/widgets/small_mode_button.h"
#include "features/mixer/presentation/widgets/tempo_dialog.h"
#include "features/mixer/presentation/widgets/volume_meter.h"
#include "ui/rounded_text.h"
#include "ui/theme.h"

namespace {
double lineHeight(const QFont& font) { return QFontMetricsF(font).height(); }

// Used for both measuring and drawing the heading, so the layout's row height matches the painted
// text.
QFont headingFont() {
    QFont f = ui::textFont(14, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    return f;
}

constexpr double kPadding = 12;
constexpr double kLevelSlot = 20;

// A group whose ids are the values its buttons stand for. Not exclusive: the checked button is
// the published value's, set by showChosen, and there is none for a value without a button.
QButtonGroup* choiceGroup(QObject* parent) {
    auto* group = new QButtonGroup(parent);
    // An exclusive group always keeps one button checked once one is. A non-exclusive group lets a
    // value with no button, such as 5 beats per bar, leave all unchecked.
    group->setExclusive(false);
    return group;
}

// Checks the button that stands for `id` and no other.
void showChosen(const QButtonGroup* group, int id) {
    for (QAbstractButton* b : group->buttons()) {
        b->setChecked(group->id(b) == id);
    }
}
} // namespace

MetronomePanel::MetronomePanel(const MixerState& state, QWidget* parent)
    : QWidget(parent),
      _state(state),
      _countInGroup(choiceGroup(this)),
      _barGroup(choiceGroup(this)),
      _modeGroup(choiceGroup(this)) {
    // The ids are beat counts, and 0 is the OFF chip.
    for (int beats : {0, 2, 3, 4}) {
        const QString label = beats == 0 ? QStringLiteral("OFF") : QString::number(beats);
        auto* chip = new SmallModeButton(label, this);
        chip->setAccessibleName(QStringLiteral("COUNT IN ") + label);
        _countInGroup->addButton(chip, beats);
        _countIn.push_back(chip);
    }
    // Each id is the number of beats per bar, so "6/8" has id 6 and "1/1" has id 1.
    const std::pair<int, const char*> bars[] = {{1, "1/1"}, {2, "2/4"}, {3, "3/4"}, {4, "4/4"}, {6, "6/8"}};
    for (const auto& [beats, text] : bars) {
        const QString label = QString::fromLatin1(text);
        auto* chip = new SmallModeButton(label, this);
        chip->setAccessibleName(QStringLiteral("BAR ") + label);
        _barGroup->addButton(chip, beats);
        _bars.push_back(chip);
    }
    const std::tuple<MetronomeMode, const char*, QColor> modes[] = {
        {MetronomeMode::disabled, "OFF", palette::red},
        {MetronomeMode::audio, "AUDIO", palette::green},
        {MetronomeMode::visual, "VISUAL", palette::lightBlue200}};
    for (const auto& [mode, text, color] : modes) {
        const QString label = QString::fromLatin1(text);
        auto* button = new ModeButton(label, color, this);
        button->setAccessibleName(QStringLiteral("METRONOM ") + label);
        // The id is the enum's integer value, which the idClicked handler casts back.
        _modeGroup->addButton(button, static_cast<int>(mode));
        _modes.push_back(button);
    }
    connect(_countInGroup, &QButtonGroup::idClicked, this, &MetronomePanel::countInBeatsChosen);
    connect(_barGroup, &QButtonGroup::idClicked, this, &MetronomePanel::beatsPerBarChosen);
    connect(_modeGroup, &QButtonGroup::idClicked, this,
            [this](int id) { emit metronomeModeChosen(static_cast<MetronomeMode>(id)); });

    // Volume runs from 0 to 1 with no tappable readout; tempo runs from 30 to 300 and its readout
    // opens the tempo entry.
    _volume = new MetronomeSlider(QStringLiteral("VOLUME"), state.metronomeVolume, 0.0, 1.0, false, this);
    _tempo = new MetronomeSlider(QStringLiteral("TEMPO"), state.bpm, 30.0, 300.0, true, this);
    connect(_volume, &MetronomeSlider::changed, this, &MetronomePanel::metronomeVolumeChosen);
    // Whole numbers only, halves away from zero.
    connect(_tempo, &MetronomeSlider::changed, this,
            [this](double v) { emit bpmChosen(static_cast<int>(std::lround(v))); });
    connect(_tempo, &MetronomeSlider::valueTapped, this, &MetronomePanel::openTempoDialog);
    _disc = new BeatDisc(this);
    _timer = new PlaybackTimer(state.isPlaying, state.isRecording, this);
    // Clears the flag, so clicks on the panel's own area reach it instead of passing through.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // The layout must come first, because apply places the recording meter at _levelSlotY. With
    // first set to true, apply updates every control even though _state already equals state.
    layoutChildren();
    apply(state, true);
}

QRectF MetronomePanel::box() const { return {shadowMargin, shadowMargin, boxWidth, _boxHeight}; }

void MetronomePanel::layoutChildren() {
    const double left = shadowMargin + kPadding;
    const double inner = boxWidth - 2 * kPadding;
    const double right = left + inner;
    double y = shadowMargin + kPadding;

    // Right-aligns a row from its right edge with gaps of 4. Here right is 34 + 196 = 230, so
    // three chips 30 wide land at x 200, 166 and 132.
    auto placeChips = [&](const std::vector<SmallModeButton*>& chips, double rowY) {
        double x = right;
        for (auto it = chips.rbegin(); it != chips.rend(); ++it) {
            x -= (*it)->width();
            (*it)->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(rowY)));
            x -= 4;
        }
    };
    // Both chip rows take their height from the first count-in chip.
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
    // The gaps are 8 between buttons: two gaps, or 16, for the three mode buttons the constructor
    // adds.
    modesWidth += 8.0 * static_cast<double>(_modes.size() - 1);
    // The row is centred. Three buttons 50 wide make 166 in total, so the first starts at 34 +
    // (196 - 166) / 2 = 49.
    double x = left + (inner - modesWidth) / 2;
    for (ModeButton* b : _modes) {
        b->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        x += b->width() + 8;
    }
    y += _modes.front()->height() + 12;

    _volume->setGeometry(static_cast<int>(left), static_cast<int>(std::lround(y)), static_cast<int>(inner),
                         MetronomeSlider::rowHeight);
    y += MetronomeSlider::rowHeight + 8;
    _tempo->setGeometry(static_cast<int>(left), static_cast<int>(std::lround(y)), static_cast<int>(inner),
                        MetronomeSlider::rowHeight);
    y += MetronomeSlider::rowHeight + 16;

    // The disc widget is moved so that its centre lands on discCentre, half a diameter below y.
    const QPointF discCentre(left + inner / 2, y + BeatDisc::diameter / 2);
    _disc->move(static_cast<int>(std::lround(discCentre.x())) - BeatDisc::extent,
                static_cast<int>(std::lround(discCentre.y())) - BeatDisc::extent);
    y += BeatDisc::diameter;
    // The meter's slot is reserved even when not recording, so the box height does not change when
    // the meter appears.
    _levelSlotY = y;
    y += kLevelSlot + 10;
    // Measured from the box's top at shadowMargin, with the bottom padding added.
    _boxHeight = y + kPadding - shadowMargin;

    const QSize timerSize = _timer->sizeHint();
    // The timer sits 16 below the box and outside it, as wide as the box.
    _timer->setGeometry(shadowMargin, static_cast<int>(std::lround(shadowMargin + _boxHeight + 16)), boxWidth,
                        timerSize.height());
    // sizeHint reads the _boxHeight just computed, so this must come last.
    setFixedSize(sizeHint());
}

QSize MetronomePanel::sizeHint() const {
    // The width is 220 + 2 × 22 = 264. The height covers the box, the gap and the timer.
    return {boxWidth + 2 * shadowMargin,
            static_cast<int>(std::ceil(shadowMargin + _boxHeight + 16 + _timer->sizeHint().height()))};
}

void MetronomePanel::setMixerState(const MixerState& s) { apply(s, false); }

void MetronomePanel::apply(const MixerState& s, bool first) {
    // A reference to the stored state, read before the assignment below. Moving that assignment
    // earlier would make every comparison equal.
    const MixerState& old = _state;
    if (first || s.countInBeats != old.countInBeats) {
        showChosen(_countInGroup, s.countInBeats);
    }
    if (first || s.beatsPerBar != old.beatsPerBar) {
        showChosen(_barGroup, s.beatsPerBar);
    }
    if (first || s.metronomeMode != old.metronomeMode) {
        showChosen(_modeGroup, static_cast<int>(s.metronomeMode));
    }
    if (first || s.metronomeVolume != old.metronomeVolume) {
        _volume->setValue(s.metronomeVolume, roundedPercent(s.metronomeVolume));
    }
    if (first || s.bpm != old.bpm) {
        _tempo->setValue(s.bpm, QString::number(s.bpm) + QStringLiteral(" BPM"));
    }
    _state = s;
    // The disc is active in visual mode, and during a count-in whatever the mode.
    _disc->setState(s.metronomeMode == MetronomeMode::visual || s.isCountInActive, s.isCountInActive);

    // The meter is created when recording starts and deleted when it stops. show() is needed
    // because a child created after its parent is shown stays hidden.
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
    // The dialog may outlive the panel.
    showBpmDialog(
        this,
        [panel = QPointer<MetronomePanel>(this)](int bpm) {
            // The QPointer turns null when the panel is destroyed, so a late choice is dropped.
            if (panel) emit panel->bpmChosen(bpm);
        },
        _state.bpm);
}

void MetronomePanel::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = box();
    const QRectF inside = b.adjusted(1, 1, -1, -1);
    // 12-pixel squares at the corners, matching the 12 radius of the box.
    const QRectF corners[] = {QRectF(b.left(), b.top(), 12, 12), QRectF(b.right() - 12, b.top(), 12, 12),
                              QRectF(b.left(), b.bottom() - 12, 12, 12),
                              QRectF(b.right() - 12, b.bottom() - 12, 12, 12)};
    // The running time below the box lies beyond the shadow's reach.
    const int reach = static_cast<int>(std::ceil(2 + 3 * ui::blurSigma(10)));
    // Dirty rectangles beyond the box grown by the shadow's offset of 2 plus three sigmas need no
    // repaint.
    const QRect shadowArea = b.toAlignedRect().adjusted(-reach, -reach, reach, reach);
    // Within its border and away from its corners the box is one colour over the page: those
    // parts get a plain fill, as the flash of the beat disc repaints them on every frame.
    QRegion full;
    for (const QRect& r : event->region()) {
        const QRectF dirty(r);
        bool plain = inside.contains(dirty);
        for (const QRectF& c : corners) {
            // Corners are excluded because there the rounded edge and the shadow show.
            plain = plain && !dirty.intersects(c);
        }
        if (plain) {
            const QColor box = palette::floatingPanel;
            const QColor page = palette::page;
            const double a = box.alphaF();
            // The flat colour is the box colour laid over the page by its alpha: box × a + page ×
            // (1 - a) per channel. For example, an alpha of 0.5 averages the two.
            p.fillRect(r, QColor::fromRgbF(static_cast<float>(box.redF() * a + page.redF() * (1 - a)),
                                           static_cast<float>(box.greenF() * a + page.greenF() * (1 - a)),
                                           static_cast<float>(box.blueF() * a + page.blueF() * (1 - a))));
        } else if (r.intersects(shadowArea)) {
            // The other rectangles are gathered and painted in one clipped pass below.
            full += r;
        }
    }
    if (!full.isEmpty()) {
        p.save();
        p.setClipRegion(full);
        ui::drawBoxShadow(p, b, 12, palette::shadow50, 10, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::floatingPanel);
        p.drawRoundedRect(b, 12, 12);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette::white10, 1));
        p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
        p.restore();
    }
    // A repaint that misses the box, such as one for the timer alone, skips the texts.
    if (!event->region().intersects(b.toAlignedRect())) {
        return;
    }

    const double left = shadowMargin + kPadding;
    const double inner = boxWidth - 2 * kPadding;
    const double chipHeight = _countIn.front()->height();
    p.setFont(ui::textFont(10));
    p.setPen(palette::white);
    // The labels sit on the row positions recorded by layoutChildren.
    p.drawText(QRectF(left, _countInRowY, inner, chipHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("COUNT IN"));
    p.drawText(QRectF(left, _barRowY, inner, chipHeight), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("BAR"));
    p.fillRect(QRectF(left, _dividerY, inner, 1), palette::white10);
    p.setFont(headingFont());
    p.setPen(palette::white70);
    p.drawText(QRectF(left, _headingY, inner, lineHeight(headingFont())), Qt::AlignCenter,
               QStringLiteral("METRONOM"));
}

