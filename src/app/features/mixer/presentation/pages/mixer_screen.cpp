/*
 * Builds the mixer's main screen from hand-placed child widgets, sends every user gesture to a
 * MixerActions object, and redraws from each MixerState the notifier emits. Construction runs
 * build, which makes the widgets and applies the first state, then installKeys. After that,
 * stateChanged drives apply, which copies the state into _state and pushes it into the track row,
 * master strip, transport bar and metronome panel. Layout is manual: eventFilter watches resize
 * events on the app bar, body and transport bar and repositions their children. Key presses and
 * releases reach the key handler, with the current _state, before normal QWidget handling.
 */
#include "features/mixer/presentation/pages/mixer_screen.h"

#include <QKeyEvent>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "features/bpm/presentation/auto_bpm_dialog.h"
#include "features/mixer/presentation/dialogs/mixer_dialogs.h"
#include "features/mixer/presentation/dialogs/notice.h"
#include "features/mixer/presentation/dialogs/settings_dialog.h"
#include "features/mixer/presentation/keyboard/mixer_keys.h"
#include "features/mixer/presentation/widgets/app_title.h"
#include "features/mixer/presentation/widgets/channel_strip.h"
#include "ui/filled_area.h"
#include "features/mixer/presentation/widgets/master_channel_strip.h"
#include "features/mixer/presentation/widgets/metronome_panel.h"
#include "features/mixer/presentation/widgets/time_slider.h"
#include "features/tuner/presentation/tuner_dialog.h"
#include "ui/material_icons.h"
#include "ui/theme.h"

namespace {
constexpr int kAppBarHeight = 56;
// Leftmost x the title may start at; layoutAppBar never moves it further left.
constexpr int kLeadingWidth = 520;
constexpr int kTransportHeight = 80;
// Width kept free at the right of the body for the metronome panel; the track row shrinks by it.
constexpr int kPanelSpace = 340;
constexpr int kDefaultIconSize = 24;
} // namespace

MixerScreen::MixerScreen(QWidget* parent)
    : QWidget(parent),
      _notifier(&mixerProvider()),
      _actions(MixerActions::forNotifier(mixerProvider(), this)),
      _state(_notifier->state()) {
    init();
}

MixerScreen::MixerScreen(MixerNotifier& notifier, MixerActions* actions, QWidget* parent)
    : QWidget(parent),
      _notifier(&notifier),
      _actions(actions ? actions : new MixerActions(this)),
      _state(notifier.state()) {
    init();
}

void MixerScreen::init() {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The widgets must exist before the notifier's signals are connected, since apply and the
    // slider handler touch them.
    build();
    installKeys();
    connect(_notifier, &MixerNotifier::stateChanged, this, [this](const MixerState& s) { apply(s); });
    // Moves only the slider, without a full apply; the slider is absent while no track has length.
    connect(_notifier, &MixerNotifier::positionSought, this, [this](Duration position) {
        if (_timeSlider) {
            _timeSlider->follow(position);
        }
    });
    connect(_notifier, &MixerNotifier::notice, this, [this](const QString& text) { showNotice(this, text); });
}

void MixerScreen::installKeys() {
    // The key table fires the screen's actions; the dialogs among them are the screen's own.
    connect(_actions, &MixerActions::openTuner, this, &MixerScreen::openTunerDialog);
    connect(_actions, &MixerActions::openAutoBpm, this, &MixerScreen::openAutoBpmDialog);
    connect(_actions, &MixerActions::openHelp, this, &MixerScreen::openHelpDialog);
    connect(_actions, &MixerActions::confirmReset, this, &MixerScreen::confirmReset);
    connect(_actions, &MixerActions::confirmDeleteTrack, this, &MixerScreen::confirmDeleteTrack);
    // The key handler reads the play position live from the notifier rather than from _state.
    _keys = std::make_unique<MixerKeyHandler>(*_actions, this, [this] { return _notifier->playPosition(); });
    // Each key event is judged against _state as it is at that moment; setKeyHandler can replace
    // this lambda, and then _keys goes unused.
    _keyHandler = [this](QKeyEvent* event) { return _keys->filter(*event, _state); };
}

MixerScreen::~MixerScreen() = default;

TimeSlider* MixerScreen::timeSlider() const { return _timeSlider.data(); }

void MixerScreen::openTunerDialog() { showTunerDialog(this); }
void MixerScreen::openAutoBpmDialog() { showAutoBpmDialog(this); }
void MixerScreen::openSettingsDialog() { showSettingsDialog(this); }
void MixerScreen::openHelpDialog() { showHelpDialog(this); }
void MixerScreen::openAboutDialog() { showAboutDialog(this); }

void MixerScreen::confirmReset() {
    // The dialog may outlive the screen and its actions.
    QPointer<MixerActions> a(_actions);
    showResetConfirmation(this, [a] {
        if (a) emit a->resetAll();
    });
}

void MixerScreen::confirmQuit() {
    QPointer<MixerActions> a(_actions);
    showQuitConfirmation(this, [a] {
        if (a) emit a->cleanupAndExit();
    });
}

void MixerScreen::confirmDeleteTrack(int trackId) {
    QPointer<MixerActions> a(_actions);
    // The dialog passes the id back, so the callback needs no capture of trackId.
    showDeleteTrackConfirmation(this, trackId, [a](int id) {
        if (a) emit a->clearTrack(id);
    });
}

void MixerScreen::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildAppBar(column);
    buildTrackArea(column);
    buildTransportBar();
    buildMetronomePanel();
    // The body's filter is installed only after its children exist, so the first layoutBody finds
    // them all.
    _body->installEventFilter(this);
    // stripAdded was connected in buildTrackArea, so the strips made here are wired through
    // connectStrip.
    _trackRow->setTracks(_state);
    apply(_state);
}

void MixerScreen::buildAppBar(QBoxLayout* column) {
    _appBar = new FilledArea(palette::page, this);
    _appBar->setFixedHeight(kAppBarHeight);
    column->addWidget(_appBar);
    // Project buttons, title, tool buttons and quit are only created here; layoutAppBar places
    // them.
    buildProjectButtons();
    _title = new AppTitle(kAppBarHeight, _appBar);
    buildToolButtons();
    _quit = new QuitButton(_appBar);
    connect(_quit, &QuitButton::clicked, this, &MixerScreen::confirmQuit);
    _appBar->installEventFilter(this);
}

void MixerScreen::buildProjectButtons() {
    auto add = [this](const char* label, QColor color) {
        auto* button = new ProjectButton(QString::fromLatin1(label), color, _appBar);
        _projectButtons.push_back(button);
        return button;
    };
    // Push order is left-to-right order, and layoutAppBar's gaps array gives the space after each
    // of these five buttons.
    connect(add("LOAD", palette::white), &ProjectButton::clicked, _actions, &MixerActions::loadProject);
    connect(add("SAVE", palette::white), &ProjectButton::clicked, _actions, &MixerActions::saveProject);
    connect(add("EXPORT", palette::amber), &ProjectButton::clicked, this,
            [this] { emit _actions->exportProject(QPointer<QWidget>(this)); });
    connect(add("TUNER", palette::lightBlue), &ProjectButton::clicked, this, &MixerScreen::openTunerDialog);
    connect(add("AUTO-BPM", palette::lightGreen), &ProjectButton::clicked, this, &MixerScreen::openAutoBpmDialog);
}

void MixerScreen::buildToolButtons() {
    auto add = [this](char16_t glyph, QColor color, const char* tip) {
        auto* button = new IconButton(glyph, kDefaultIconSize, color, _appBar);
        button->setToolTip(QString::fromLatin1(tip));
        button->setAccessibleName(QString::fromLatin1(tip));
        // layoutAppBar packs these from the right in reverse, so on screen they keep this order,
        // left to right, ending just before the quit button.
        _toolButtons.push_back(button);
        return button;
    };
    connect(add(icons::settings, palette::grey500, "Settings"), &IconButton::clicked, this,
            &MixerScreen::openSettingsDialog);
    connect(add(icons::help, palette::blue, "Help"), &IconButton::clicked, this, &MixerScreen::openHelpDialog);
    connect(add(icons::info, palette::lightGreen, "About"), &IconButton::clicked, this, &MixerScreen::openAboutDialog);
    connect(add(icons::restart, palette::red, "Reset All"), &IconButton::clicked, this, &MixerScreen::confirmReset);
}

void MixerScreen::buildTrackArea(QBoxLayout* column) {
    // Body: the track row, the divider, the master strip and the space kept for the panel,
    // the transport bar under them, and the metronome panel over everything.
    _body = new FilledArea(palette::page, this);
    // Stretch 1 gives the body all the height below the fixed app bar.
    column->addWidget(_body, 1);
    _trackRow = new TrackRow(_body);
    connect(_trackRow, &TrackRow::stripAdded, this, &MixerScreen::connectStrip);
    _divider = new FilledArea(palette::white12, _body);
    // The master strip starts from the state copied at construction; apply keeps it current.
    _master = new MasterChannelStrip(_state.masterVolume, _state.masterAmplitude, _body);
    connect(_master, &MasterChannelStrip::volumeChanged, _actions, &MixerActions::setMasterVolume);
}

void MixerScreen::connectStrip(ChannelStrip* strip) {
    // Bound to the strip's track id at the time of the gesture.
    MixerActions* a = _actions;
    // With `a` as the context object, these connections drop if the actions object is destroyed.
    connect(strip, &ChannelStrip::volumeChanged, a, [a, strip](double v) { emit a->updateVolume(strip->track().id, v); });
    connect(strip, &ChannelStrip::panChanged, a, [a, strip](double v) { emit a->updatePan(strip->track().id, v); });
    connect(strip, &ChannelStrip::muteClicked, a, [a, strip] { emit a->toggleMute(strip->track().id); });
    connect(strip, &ChannelStrip::soloClicked, a, [a, strip] { emit a->toggleSolo(strip->track().id); });
    connect(strip, &ChannelStrip::recArmClicked, a, [a, strip] { emit a->toggleRecArm(strip->track().id); });
    connect(strip, &ChannelStrip::loadClicked, a, [a, strip] { emit a->loadTrackFile(strip->track().id); });
    // Delete goes through the screen rather than the actions, so the user confirms first.
    connect(strip, &ChannelStrip::deleteClicked, this, [this, strip] { confirmDeleteTrack(strip->track().id); });
}

void MixerScreen::buildTransportBar() {
    // The transport bar is a child of the body, not of the column; layoutBody places it under the
    // track row.
    _transport = new FilledArea(palette::transportBar, _body);
    _play = new IconButton(_state.isPlaying ? icons::pause : icons::play, 64, palette::amber, _transport);
    connect(_play, &IconButton::clicked, _actions, &MixerActions::togglePlay);
    _stop = new IconButton(icons::stop, 32, palette::iconDefault, _transport);
    _stop->setAccessibleName(QStringLiteral("Stop"));
    connect(_stop, &IconButton::clicked, _actions, &MixerActions::stop);
    _record = new RecordButton(_state.isRecording, _transport);
    connect(_record, &RecordButton::clicked, _actions, &MixerActions::toggleRecord);
    _transport->installEventFilter(this);
}

void MixerScreen::buildMetronomePanel() {
    _panel = new MetronomePanel(_state, _body);
    connect(_panel, &MetronomePanel::countInBeatsChosen, _actions, &MixerActions::setCountInBeats);
    connect(_panel, &MetronomePanel::beatsPerBarChosen, _actions, &MixerActions::setBeatsPerBar);
    connect(_panel, &MetronomePanel::metronomeModeChosen, _actions, &MixerActions::setMetronomeMode);
    connect(_panel, &MetronomePanel::metronomeVolumeChosen, _actions, &MixerActions::setMetronomeVolume);
    connect(_panel, &MetronomePanel::bpmChosen, _actions, &MixerActions::setBpm);
    // The panel is raised above its siblings; layoutBody raises it again after raising the
    // transport bar.
    _panel->raise();
}

void MixerScreen::layoutAppBar() {
    const int h = _appBar->height();
    int x = 16;
    // gaps[i] is the space after project button i: with x starting at 16, LOAD, SAVE and EXPORT
    // are 8 apart, then 24 before TUNER, then 8 before AUTO-BPM.
    const int gaps[] = {8, 8, 24, 8, 0};
    for (size_t i = 0; i < _projectButtons.size(); ++i) {
        ProjectButton* b = _projectButtons[i];
        b->move(x, (h - b->height()) / 2);
        x += b->width() + gaps[i];
    }
    // The right side has 28 px of margin, then the quit button, 16 px, and the tool buttons with
    // no gaps between them.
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
    // The leading limit is applied last, so it wins when the title cannot clear both sides.
    titleX = std::max(titleX, kLeadingWidth);
    _title->move(titleX, 0);
}

void MixerScreen::layoutBody() {
    const int w = _body->width();
    const int h = _body->height();
    // Example: a 1600 by 800 body gives a 720-high row, and the transport bar spans y 720 to 800.
    const int rowHeight = std::max(0, h - kTransportHeight);
    // The track row, a 1 px divider and the master slot are laid out left to right; kPanelSpace
    // stays free on the right.
    const int rowWidth = std::max(0, w - kPanelSpace - MasterChannelStrip::slotWidth - 1);
    _trackRow->setGeometry(0, 0, rowWidth, rowHeight);
    _divider->setGeometry(rowWidth, 0, 1, rowHeight);
    _master->setSlot(QRect(rowWidth + 1, 0, MasterChannelStrip::slotWidth, rowHeight));
    _transport->setGeometry(0, rowHeight, w, kTransportHeight);
    // The transport bar is raised over the row and the panel over both, so the panel floats above
    // everything in the body.
    _transport->raise();
    // The panel's visible box sits 40 px from the right and 20 px from the top, with its shadow
    // margin extending outside that.
    _panel->move(w - 40 - MetronomePanel::boxWidth - MetronomePanel::shadowMargin, 20 - MetronomePanel::shadowMargin);
    _panel->raise();
}

void MixerScreen::layoutTransport() {
    const int h = _transport->height();
    // Placed right to left: 48 px margin, record, 32 px, stop, play touching stop, 16 px, then the
    // slider from x = 16. Example: width 1600 with record 40, stop 32 and play 64 gives a
    // 1352-wide slider.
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
    // The copy comes first, so any reader of _state during the calls below sees the new state.
    _state = s;
    _trackRow->setTracks(s);
    _master->setVolume(s.masterVolume);
    _master->setAmplitude(s.masterAmplitude);
    applyTransport(s);
    _panel->setMixerState(s);
}

void MixerScreen::applyTransport(const MixerState& s) {
    const char16_t glyph = s.isPlaying ? icons::pause : icons::play;
    // The empty-name check forces the first call to set the accessible name even when the glyph
    // already matches.
    if (glyph != _play->glyph() || _play->accessibleName().isEmpty()) {
        _play->setGlyph(glyph);
        _play->setAccessibleName(s.isPlaying ? QStringLiteral("Pause") : QStringLiteral("Play"));
    }
    _record->setRecording(s.isRecording);
    // The slider exists only while maxDuration is positive.
    if (s.maxDuration > Duration::zero()) {
        if (!_timeSlider) {
            _timeSlider = new TimeSlider(s.isPlaying, s.maxDuration, s.currentPosition, _transport);
            connect(_timeSlider, &TimeSlider::seekRequested, _actions, &MixerActions::seek);
            // Laid out at once because no transport resize will come to place a newly created
            // slider.
            layoutTransport();
            _timeSlider->show();
        } else {
            _timeSlider->setState(s.isPlaying, s.maxDuration, s.currentPosition);
        }
    } else if (_timeSlider) {
        // Deleting it nulls the QPointer, so the next positive duration creates and connects a new
        // slider.
        delete _timeSlider.data();
    }
}

bool MixerScreen::eventFilter(QObject* watched, QEvent* event) {
    // Each bar is laid out whenever its size changes.
    if (event->type() == QEvent::Resize) {
        if (watched == _appBar) {
            layoutAppBar();
        } else if (watched == _body) {
            layoutBody();
        } else if (watched == _transport) {
            layoutTransport();
        }
    }
    // The base result is returned, so every event, resizes included, still reaches the watched
    // widget.
    return QWidget::eventFilter(watched, event);
}

bool MixerScreen::event(QEvent* event) {
    // Key presses and releases are caught before QWidget dispatches them; an empty handler set
    // through setKeyHandler lets them pass.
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
    // Focus is taken only on the first show, so later shows do not pull focus from elsewhere.
    if (!_focusedOnce) {
        _focusedOnce = true;
        setFocus(Qt::OtherFocusReason);
    }
}
