#include "features/mixer/presentation/pages/mixer_screen.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "alert_dialog.h"
#include "features/bpm/presentation/auto_bpm_dialog.h"
#include "features/mixer/presentation/dialogs/mixer_dialogs.h"
#include "features/mixer/presentation/dialogs/settings_dialog.h"
#include "features/mixer/presentation/keyboard/mixer_keys.h"
#include "features/tuner/presentation/tuner_dialog.h"
#include "features/mixer/presentation/widgets/channel_strip.h"
#include "features/mixer/presentation/widgets/master_channel_strip.h"
#include "features/mixer/presentation/widgets/metronome_panel.h"
#include "features/mixer/presentation/widgets/paint_support.h"
#include "features/mixer/presentation/widgets/playback_timer.h"
#include "theme.h"

namespace {
const QColor kAmber = QColor::fromRgba(0xFFFFC107);
const QColor kRed = QColor::fromRgba(0xFFF44336);
const QColor kWhite = QColor::fromRgba(0xFFFFFFFF);
const QColor kPage = QColor::fromRgba(0xFF1E1E1E);

constexpr int kAppBarHeight = 56;
constexpr int kLeadingWidth = 520;
constexpr int kTransportHeight = 80;
constexpr int kPanelSpace = 340;
constexpr int kDefaultIconSize = 24;

QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// A plain painted area: the app bar, the body, the transport bar, the divider.
class FilledWidget : public QWidget {
    Q_OBJECT
public:
    FilledWidget(QColor color, QWidget* parent) : QWidget(parent), _color(color) {
        setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.fillRect(event->rect(), _color);
    }

private:
    QColor _color;
};

// The app bar's title: the logo (or an amber note when it cannot be loaded) and the name.
class TitleWidget : public QWidget {
    Q_OBJECT
public:
    explicit TitleWidget(QWidget* parent) : QWidget(parent), _logo(QStringLiteral(":/assets/app_logo.png")) {
        const double textWidth = QFontMetricsF(font()).horizontalAdvance(QStringLiteral("Morlaven"));
        setFixedSize(static_cast<int>(std::ceil(logoWidth() + 12 + textWidth)) + 1, kAppBarHeight);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    static QFont font() { return ui::textFont(22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const double cy = height() / 2.0;
        if (!_logo.isNull()) {
            p.drawPixmap(QRectF(0, cy - 16, 32, 32), _logo, QRectF(_logo.rect()));
        } else {
            ui::drawIcon(p, QRectF(0, cy - 12, 24, 24), ui::icon::musicNote, kDefaultIconSize, kAmber);
        }
        p.setFont(font());
        p.setPen(kWhite);
        p.drawText(QRectF(logoWidth() + 12, 0, width() - logoWidth() - 12, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Morlaven"));
    }

private:
    double logoWidth() const { return _logo.isNull() ? kDefaultIconSize : 32; }
    QPixmap _logo;
};

} // namespace

// ---- Tempo entry ----

std::optional<int> parseBpmText(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i + 1 < t.size() && t[i] == QLatin1Char('0') && (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= t.size()) {
        return std::nullopt;
    }
    // Large enough for every 64-bit number; anything beyond is rejected like any other
    // number outside the tempo range.
    unsigned long long value = 0;
    bool overflow = false;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return std::nullopt;
        }
        if (value > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(digit)) /
                        static_cast<unsigned>(base)) {
            overflow = true;
        } else {
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        }
    }
    if (overflow || negative || value < 30 || value > 300) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

namespace {
// The tempo field: white text, "BPM" after it, an amber underline that thickens with focus.
class TempoField : public QWidget {
    Q_OBJECT
public:
    TempoField(const QString& text, QWidget* parent) : QWidget(parent), _edit(new QLineEdit(text, this)) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 10);
        row->setSpacing(4);
        _edit->setFrame(false);
        _edit->setFont(ui::textFont(16));
        _edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        QPalette p = _edit->palette();
        p.setColor(QPalette::Text, kWhite);
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Window, Qt::transparent);
        _edit->setPalette(p);
        _edit->setAttribute(Qt::WA_MacShowFocusRect, false);
        _edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: white; }"));
        row->addWidget(_edit, 1);
        auto* suffix = new QWidget(this);
        suffix->setFixedWidth(static_cast<int>(std::ceil(QFontMetricsF(ui::textFont(16)).horizontalAdvance(
                                  QStringLiteral("BPM")))) +
                              2);
        row->addWidget(suffix);
        _suffix = suffix;
        _edit->installEventFilter(this);
        setMinimumWidth(232);
    }

    QLineEdit* edit() const { return _edit; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            update();
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(ui::textFont(16));
        p.setPen(QColor::fromRgba(0x8AFFFFFF));
        p.drawText(_suffix->geometry(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("BPM"));
        const int line = _edit->hasFocus() ? 2 : 1;
        p.fillRect(QRect(0, height() - line, width(), line), kAmber);
    }

private:
    QLineEdit* _edit;
    QWidget* _suffix = nullptr;
};
} // namespace

AlertDialog* showBpmDialog(QWidget* context, std::function<void(int)> setBpm, int bpm) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(QStringLiteral("SetTempoDialog"));
    dialog->setTitle(QStringLiteral("Set Tempo"));
    auto* field = new TempoField(QString::number(bpm), nullptr);
    dialog->setContent(field);
    QPointer<AlertDialog> guard(dialog);
    auto apply = [guard, field, setBpm] {
        if (!guard) {
            return;
        }
        const std::optional<int> value = parseBpmText(field->edit()->text());
        if (!value) {
            return;
        }
        if (setBpm) {
            setBpm(*value);
        }
        guard->accept();
    };
    dialog->addAction(QStringLiteral("Cancel"), kAmber, [guard] {
        if (guard) guard->reject();
    });
    dialog->addAction(QStringLiteral("Set"), kAmber, apply);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, apply);
    // Enter belongs to the field; the dialog's buttons are not default buttons.
    for (DialogTextButton* b : dialog->actions()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    dialog->showModal();
    field->edit()->setFocus();
    field->edit()->selectAll();
    return dialog;
}

// ---- ProjectButton ----

ProjectButton::ProjectButton(QString label, std::function<void()> onTap, QColor color, QWidget* parent)
    : TapArea(std::move(onTap), parent), _label(std::move(label)), _color(color) {
    setFixedSize(sizeHint());
}

QSize ProjectButton::sizeHint() const {
    const QFont f = ui::textFont(10, QFont::Bold);
    const QFontMetricsF m(f);
    return {static_cast<int>(std::ceil(m.horizontalAdvance(_label) + 24)), static_cast<int>(std::ceil(m.height() + 16))};
}

void ProjectButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(_color, 0.5), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    p.setFont(ui::textFont(10, QFont::Bold));
    p.setPen(_color);
    p.drawText(rect(), Qt::AlignCenter, _label);
}

// ---- IconButton ----

IconButton::IconButton(char16_t glyph, double iconSize, QColor color, std::function<void()> onTap, QWidget* parent)
    : TapArea(std::move(onTap), parent), _glyph(glyph), _iconSize(iconSize), _color(color) {
    const int side = static_cast<int>(iconSize) + 16;
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void IconButton::setGlyph(char16_t glyph) {
    if (glyph != _glyph) {
        _glyph = glyph;
        update();
    }
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isHovered() || isPressed()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(kWhite, isPressed() ? 0.1 : 0.08));
        p.drawEllipse(QRectF(rect()));
    }
    ui::drawIcon(p, QRectF(rect()), _glyph, _iconSize, _color);
}

// ---- QuitButton ----

QuitButton::QuitButton(std::function<void()> onTap, QWidget* parent) : TapArea(std::move(onTap), parent) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize QuitButton::sizeHint() const {
    const double text = QFontMetricsF(ui::textFont(14, QFont::Bold)).horizontalAdvance(QStringLiteral("QUIT"));
    return {std::max(64, static_cast<int>(std::ceil(text + 24))), 40};
}

void QuitButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isHovered() || isPressed()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(kWhite, isPressed() ? 0.1 : 0.08));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kWhite, 2));
    p.drawRoundedRect(r, 3, 3);
    p.setFont(ui::textFont(14, QFont::Bold));
    p.setPen(kWhite);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("QUIT"));
}

// ---- RecordButton ----

RecordButton::RecordButton(bool isRecording, std::function<void()> onTap, QWidget* parent)
    : TapArea(std::move(onTap), parent), _isRecording(isRecording) {
    setFixedSize(64, 64);
}

void RecordButton::setRecording(bool isRecording) {
    if (isRecording != _isRecording) {
        _isRecording = isRecording;
        update();
    }
}

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    if (_isRecording) {
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(r);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kRed, 4));
    p.drawEllipse(r.adjusted(2, 2, -2, -2));
    ui::drawIcon(p, r, ui::icon::record, 32, _isRecording ? kWhite : kRed);
}

// ---- TrackRow ----

TrackRow::TrackRow(StripFactory factory, QWidget* parent)
    : QWidget(parent), _factory(std::move(factory)), _scrollBar(new QScrollBar(Qt::Horizontal, this)) {
    _scrollBar->hide();
    _scrollBar->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }"
        "QScrollBar::handle:horizontal { background: rgba(255,255,255,0.24); border-radius: 4px; min-width: 32px; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }"));
    connect(_scrollBar, &QScrollBar::valueChanged, this, [this] { layoutStrips(); });
}

int TrackRow::neededWidth(int count) { return count * 110 + (count - 1) * 8; }

void TrackRow::setTracks(const MixerState& state) {
    const size_t n = state.tracks.size();
    bool countChanged = false;
    // Strips are kept by position, as the meters keep their animation by position.
    while (_strips.size() > n) {
        delete _strips.back();
        _strips.pop_back();
        countChanged = true;
    }
    for (size_t i = 0; i < n; ++i) {
        const Track& track = state.tracks[i];
        const double amplitude = state.trackAmplitude(track.id);
        if (i < _strips.size()) {
            _strips[i]->setTrack(track);
            _strips[i]->setAmplitude(amplitude);
        } else {
            ChannelStrip* strip = _factory(track, amplitude, this);
            strip->lower();
            strip->show();
            _strips.push_back(strip);
            countChanged = true;
        }
    }
    if (countChanged) {
        layoutStrips();
    }
}

QRect TrackRow::slot(int index) const {
    const int n = static_cast<int>(_strips.size());
    if (!_scrolling) {
        // Spread: the first strip at the left edge of the area between the 16 px gaps, the last
        // at its right edge; when they do not fit they are packed and run into the right gap.
        const double area = width() - 32;
        const double free = area - n * ChannelStrip::slotWidth;
        const double gap = n > 1 ? std::max(0.0, free / (n - 1)) : 0.0;
        const int x = 16 + static_cast<int>(std::lround(index * (ChannelStrip::slotWidth + gap)));
        return {x, 0, ChannelStrip::slotWidth, height()};
    }
    const int x = 16 + index * ChannelStrip::slotWidth - _scrollBar->value();
    return {x, 16, ChannelStrip::slotWidth, std::max(0, height() - 32)};
}

void TrackRow::layoutStrips() {
    const int n = static_cast<int>(_strips.size());
    const int available = width() - 32;
    _scrolling = !(available > neededWidth(n));
    if (_scrolling) {
        const int content = 32 + n * ChannelStrip::slotWidth;
        const int range = std::max(0, content - width());
        _scrollBar->setRange(0, range);
        _scrollBar->setPageStep(width());
        _scrollBar->setSingleStep(40);
        _scrollBar->setGeometry(0, height() - 12, width(), 8);
        _scrollBar->setVisible(range > 0);
        _scrollBar->raise();
    } else {
        _scrollBar->setValue(0);
        _scrollBar->hide();
    }
    for (int i = 0; i < n; ++i) {
        _strips[static_cast<size_t>(i)]->setSlot(slot(i));
    }
}

void TrackRow::resizeEvent(QResizeEvent*) { layoutStrips(); }

void TrackRow::wheelEvent(QWheelEvent* event) {
    if (!_scrolling || _scrollBar->maximum() == 0) {
        event->ignore();
        return;
    }
    const QPoint delta = event->angleDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    _scrollBar->setValue(_scrollBar->value() - step / 2);
    event->accept();
}

// ---- MixerScreen ----

MixerScreen::MixerScreen(QWidget* parent)
    : MixerScreen(mixerProvider(), MixerActions::forNotifier(mixerProvider()), parent) {}

MixerScreen::MixerScreen(MixerNotifier& notifier, MixerActions actions, QWidget* parent)
    : QWidget(parent), _notifier(&notifier), _actions(std::move(actions)), _state(notifier.state()) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    build();
    installKeys();
    connect(_notifier, &MixerNotifier::stateChanged, this, [this](const MixerState& s) { apply(s); });
}

void MixerScreen::installKeys() {
    // Dialogs go through the screen's own methods; operations through its actions.
    auto call = [this](std::function<void()> MixerActions::*member) {
        return [this, member] {
            if (_actions.*member) (_actions.*member)();
        };
    };
    auto callWithId = [this](std::function<void(int)> MixerActions::*member) {
        return [this, member](int id) {
            if (_actions.*member) (_actions.*member)(id);
        };
    };
    MixerKeyActions keys;
    keys.togglePlay = call(&MixerActions::togglePlay);
    keys.toggleRecord = call(&MixerActions::toggleRecord);
    keys.seek = [this](double f) {
        if (_actions.seek) _actions.seek(f);
    };
    keys.toggleRecArm = callWithId(&MixerActions::toggleRecArm);
    keys.toggleMute = callWithId(&MixerActions::toggleMute);
    keys.toggleSolo = callWithId(&MixerActions::toggleSolo);
    keys.confirmDeleteTrack = [this](int id) { confirmDeleteTrack(id); };
    keys.cycleCountIn = call(&MixerActions::cycleCountIn);
    keys.cycleTimeSignature = call(&MixerActions::cycleTimeSignature);
    keys.setMetronomeMode = [this](MetronomeMode m) {
        if (_actions.setMetronomeMode) _actions.setMetronomeMode(m);
    };
    keys.loadProject = call(&MixerActions::loadProject);
    keys.saveProject = call(&MixerActions::saveProject);
    keys.exportProject = [this] {
        if (_actions.exportProject) _actions.exportProject(QPointer<QWidget>(this));
    };
    keys.openTuner = [this] { openTunerDialog(); };
    keys.openAutoBpm = [this] { openAutoBpmDialog(); };
    keys.openHelp = [this] { openHelpDialog(); };
    keys.openResetConfirmation = [this] { confirmReset(); };
    _keys = std::make_unique<MixerKeyHandler>(std::move(keys));
    _keyHandler = [this](QKeyEvent* event) { return _keys->filter(*event, _state); };
}

MixerScreen::~MixerScreen() = default;

TimeSlider* MixerScreen::timeSlider() const { return _timeSlider.data(); }

void MixerScreen::openTunerDialog() { showTunerDialog(this); }
void MixerScreen::openAutoBpmDialog() { showAutoBpmDialog(this); }
void MixerScreen::openSettingsDialog() { showSettingsDialog(this); }
void MixerScreen::openHelpDialog() { showHelpDialog(this); }
void MixerScreen::openAboutDialog() { showAboutDialog(this); }
void MixerScreen::confirmReset() { showResetConfirmation(this, _actions.resetAll); }
void MixerScreen::confirmQuit() { showQuitConfirmation(this, _actions.cleanupAndExit); }
void MixerScreen::confirmDeleteTrack(int trackId) { showDeleteTrackConfirmation(this, trackId, _actions.clearTrack); }

namespace {
// Lays out the body and the transport bar whenever their size changes.
class ResizeWatcher : public QObject {
    Q_OBJECT
public:
    ResizeWatcher(QObject* parent, std::function<void()> onResize) : QObject(parent), _onResize(std::move(onResize)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            _onResize();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _onResize;
};
} // namespace

void MixerScreen::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // App bar.
    _appBar = new FilledWidget(kPage, this);
    _appBar->setFixedHeight(kAppBarHeight);
    column->addWidget(_appBar);
    const std::tuple<const char*, std::function<void()>, QColor> projectButtons[] = {
        {"LOAD", [this] { if (_actions.loadProject) _actions.loadProject(); }, kWhite},
        {"SAVE", [this] { if (_actions.saveProject) _actions.saveProject(); }, kWhite},
        {"EXPORT", [this] { if (_actions.exportProject) _actions.exportProject(QPointer<QWidget>(this)); }, kAmber},
        {"TUNER", [this] { openTunerDialog(); }, QColor::fromRgba(0xFF40C4FF)},
        {"AUTO-BPM", [this] { openAutoBpmDialog(); }, QColor::fromRgba(0xFF69F0AE)},
    };
    for (const auto& [label, action, color] : projectButtons) {
        _projectButtons.push_back(new ProjectButton(QString::fromLatin1(label), action, color, _appBar));
    }
    _title = new TitleWidget(_appBar);
    const std::tuple<char16_t, QColor, const char*, std::function<void()>> tools[] = {
        {ui::icon::settings, QColor::fromRgba(0xFF9E9E9E), "Settings", [this] { openSettingsDialog(); }},
        {ui::icon::help, QColor::fromRgba(0xFF448AFF), "Help", [this] { openHelpDialog(); }},
        {ui::icon::info, QColor::fromRgba(0xFF69F0AE), "About", [this] { openAboutDialog(); }},
        {ui::icon::restart, kRed, "Reset All", [this] { confirmReset(); }},
    };
    for (const auto& [glyph, color, tip, action] : tools) {
        auto* button = new IconButton(glyph, kDefaultIconSize, color, action, _appBar);
        button->setToolTip(QString::fromLatin1(tip));
        _toolButtons.push_back(button);
    }
    _quit = new QuitButton([this] { confirmQuit(); }, _appBar);
    _appBar->installEventFilter(new ResizeWatcher(this, [this] { layoutAppBar(); }));

    // Body: the track row, the divider, the master strip and the space kept for the panel,
    // the transport bar under them, and the metronome panel over everything.
    _body = new FilledWidget(kPage, this);
    column->addWidget(_body, 1);

    _trackRow = new TrackRow(
        [this](const Track& track, double amplitude, QWidget* parent) {
            auto* strip = new ChannelStrip(track, {}, amplitude, parent);
            // Bound to the strip's track id at the time of the gesture.
            ChannelStrip::Callbacks callbacks;
            callbacks.onVolumeChanged = [this, strip](double v) {
                if (_actions.updateVolume) _actions.updateVolume(strip->track().id, v);
            };
            callbacks.onPanChanged = [this, strip](double v) {
                if (_actions.updatePan) _actions.updatePan(strip->track().id, v);
            };
            callbacks.onMute = [this, strip] {
                if (_actions.toggleMute) _actions.toggleMute(strip->track().id);
            };
            callbacks.onSolo = [this, strip] {
                if (_actions.toggleSolo) _actions.toggleSolo(strip->track().id);
            };
            callbacks.onRecArm = [this, strip] {
                if (_actions.toggleRecArm) _actions.toggleRecArm(strip->track().id);
            };
            callbacks.onLoad = [this, strip] {
                if (_actions.loadTrackFile) _actions.loadTrackFile(strip->track().id);
            };
            callbacks.onDelete = [this, strip] { confirmDeleteTrack(strip->track().id); };
            strip->setCallbacks(std::move(callbacks));
            return strip;
        },
        _body);
    _divider = new FilledWidget(QColor::fromRgba(0x1FFFFFFF), _body);
    _master = new MasterChannelStrip(_state.masterVolume, _state.masterAmplitude,
                                     [this](double v) {
                                         if (_actions.setMasterVolume) _actions.setMasterVolume(v);
                                     },
                                     _body);

    _transport = new FilledWidget(QColor::fromRgba(0xFF111111), _body);
    _play = new IconButton(_state.isPlaying ? ui::icon::pause : ui::icon::play, 64, kAmber,
                           [this] {
                               if (_actions.togglePlay) _actions.togglePlay();
                           },
                           _transport);
    _stop = new IconButton(ui::icon::stop, 32, palette::iconDefault,
                           [this] {
                               if (_actions.stop) _actions.stop();
                           },
                           _transport);
    _record = new RecordButton(_state.isRecording,
                               [this] {
                                   if (_actions.toggleRecord) _actions.toggleRecord();
                               },
                               _transport);
    _transport->installEventFilter(new ResizeWatcher(this, [this] { layoutTransport(); }));

    _panel = new MetronomePanel(_state, &_actions, _body);
    _panel->raise();
    _body->installEventFilter(new ResizeWatcher(this, [this] { layoutBody(); }));

    _trackRow->setTracks(_state);
    apply(_state);
}

void MixerScreen::layoutAppBar() {
    const int h = _appBar->height();
    int x = 16;
    const int gaps[] = {8, 8, 24, 8, 0};
    for (size_t i = 0; i < _projectButtons.size(); ++i) {
        ProjectButton* b = _projectButtons[i];
        b->move(x, (h - b->height()) / 2);
        x += b->width() + gaps[i];
    }
    int right = _appBar->width() - 20 - 8;
    right -= _quit->width();
    _quit->move(right, (h - _quit->height()) / 2);
    right -= 16;
    for (auto it = _toolButtons.rbegin(); it != _toolButtons.rend(); ++it) {
        right -= (*it)->width();
        (*it)->move(right, (h - (*it)->height()) / 2);
    }
    // The title is centred on the bar unless that would put it under the leading area or the
    // actions.
    const int trailing = _appBar->width() - right;
    int titleX = (_appBar->width() - _title->width()) / 2;
    if (titleX + _title->width() > _appBar->width() - trailing) {
        titleX = _appBar->width() - trailing - _title->width();
    }
    titleX = std::max(titleX, kLeadingWidth);
    _title->move(titleX, 0);
}

void MixerScreen::layoutBody() {
    const int w = _body->width();
    const int h = _body->height();
    const int rowHeight = std::max(0, h - kTransportHeight);
    const int rowWidth = std::max(0, w - kPanelSpace - MasterChannelStrip::slotWidth - 1);
    _trackRow->setGeometry(0, 0, rowWidth, rowHeight);
    _divider->setGeometry(rowWidth, 0, 1, rowHeight);
    _master->setSlot(QRect(rowWidth + 1, 0, MasterChannelStrip::slotWidth, rowHeight));
    _transport->setGeometry(0, rowHeight, w, kTransportHeight);
    _transport->raise();
    _panel->move(w - 40 - MetronomePanel::boxWidth - MetronomePanel::shadowMargin, 20 - MetronomePanel::shadowMargin);
    _panel->raise();
}

void MixerScreen::layoutTransport() {
    const int h = _transport->height();
    int x = _transport->width() - 48;
    x -= _record->width();
    _record->move(x, (h - _record->height()) / 2);
    x -= 32;
    x -= _stop->width();
    _stop->move(x, (h - _stop->height()) / 2);
    x -= _play->width();
    _play->move(x, (h - _play->height()) / 2);
    x -= 16;
    if (_timeSlider) {
        const int sh = _timeSlider->minimumHeight();
        _timeSlider->setGeometry(16, (h - sh) / 2, std::max(0, x - 16), sh);
    }
}

void MixerScreen::apply(const MixerState& s) {
    _state = s;
    _trackRow->setTracks(s);
    _master->setVolume(s.masterVolume);
    _master->setAmplitude(s.masterAmplitude);
    _play->setGlyph(s.isPlaying ? ui::icon::pause : ui::icon::play);
    _record->setRecording(s.isRecording);
    if (s.maxDuration > Duration::zero()) {
        if (!_timeSlider) {
            _timeSlider = new TimeSlider(s.isPlaying, s.maxDuration, s.currentPosition,
                                         [this](double fraction) {
                                             if (_actions.seek) _actions.seek(fraction);
                                         },
                                         _transport);
            layoutTransport();
            _timeSlider->show();
        } else {
            _timeSlider->setState(s.isPlaying, s.maxDuration, s.currentPosition);
        }
    } else if (_timeSlider) {
        delete _timeSlider.data();
    }
    _panel->setMixerState(s);
}

bool MixerScreen::event(QEvent* event) {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && _keyHandler) {
        if (_keyHandler(static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void MixerScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_focusedOnce) {
        _focusedOnce = true;
        setFocus(Qt::OtherFocusReason);
    }
}

#include "mixer_screen.moc"
