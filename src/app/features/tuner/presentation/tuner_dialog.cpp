/*
 * Builds the modal guitar tuner: a title row, the big note letter with its frequency, six string
 * buttons, a volume slider and key hints. The dialog's state is three values: the selected string,
 * whether a tone plays, and the volume. Every change goes through _refresh, which pushes all three
 * into the widgets, and then to the TunerService. Keys reach the dialog itself because no child
 * takes focus. event claims them as shortcut overrides and sends key presses to _handleKey. Tone
 * requests are never awaited, and _dispose stops the tone once, from done or from the destructor.
 */
#include "features/tuner/presentation/tuner_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "ui/dialog_style.h"
#include "features/tuner/domain/tuner_service.h"
#include "base/log.h"
#include "ui/material_icons.h"
#include "base/number_text.h"
#include "ui/theme.h"

// This is a Qt resource path, handed to the TunerIcon in the title row.
QString TunerDialog::iconPath = QStringLiteral(":/assets/tuner_icon.png");

namespace {

constexpr double kRadius = 16.0;
constexpr double kBorder = 2.0;
// This is the width of the letter area. The content column adds 24 px of padding on each side.
constexpr int kContentWidth = 400;

using dialogstyle::roboto;

// The dialog never waits for its tones; a failure is noted and goes no further.
QCoro::Task<void> detach(QCoro::Task<void> task) {
    // Only std::exception and its subclasses are caught and logged. Any other exception type
    // leaves this coroutine.
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        Logger(QStringLiteral("TunerDialog")).warning(QStringLiteral("Tone failed: ") + QString::fromUtf8(e.what()));
    }
}

// This list must match the cases in _handleKey. A key claimed here but not handled there would be
// swallowed. A key handled there but not claimed here could trigger a shortcut instead.
bool isOwnKey(int key) {
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Shift+Tab arrives as Backtab; modifiers are not looked at
    case Qt::Key_Right:
    case Qt::Key_Left:
    case Qt::Key_Space:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- TunerDialog ----

const std::array<GuitarString, 6>& TunerDialog::guitarStrings() {
    // This is built once on first call. The order gives each button its id 0..5 and sets the order
    // that Tab and the arrow keys walk through.
    static const std::array<GuitarString, 6> strings{{
        {QStringLiteral("E"), 82.41, 2},
        {QStringLiteral("A"), 110.0, 2},
        {QStringLiteral("D"), 146.83, 3},
        {QStringLiteral("G"), 196.0, 3},
        {QStringLiteral("H"), 246.94, 3},
        {QStringLiteral("e"), 329.63, 4},
    }};
    return strings;
}

// The default TunerService constructor plays through the process-wide AudioService.
TunerDialog::TunerDialog(QWidget* parent) : AlertDialog(parent), _tunerService(std::make_unique<TunerService>()) {
    setObjectName(QStringLiteral("TunerDialog"));
    setBackground(palette::toolDialog);
    // The dialog itself is the focus node: no child takes the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    // If the card's layout is not a QVBoxLayout, its margins stay as AlertDialog set them.
    if (auto* cardLayout = qobject_cast<QVBoxLayout*>(card()->layout())) {
        cardLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->setSpacing(0);
    }

    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);

    // Title row, padding 16.
    auto* title = new QWidget(body);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(16, 16, 16, 16);
    titleRow->setSpacing(0);
    _icon = new tuner::TunerIcon(iconPath, title);
    titleRow->addWidget(_icon, 0, Qt::AlignVCenter);
    titleRow->addSpacing(12);
    titleRow->addWidget(dialogstyle::label(QStringLiteral("Tuner"), roboto(24), palette::white, title), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    titleRow->addWidget(dialogstyle::label(QStringLiteral("ESC to Close"), roboto(12), palette::white38, title), 0,
                        Qt::AlignVCenter);
    bodyLayout->addWidget(title);

    // Content, 400 px wide, with the dialog's usual paddings.
    auto* content = new QWidget(body);
    content->setFixedWidth(kContentWidth + 48);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(0);

    _letter = new tuner::NoteLetter(kContentWidth, content);
    column->addWidget(_letter);
    _frequency = dialogstyle::label(QString(), roboto(16), palette::white54, content);
    column->addWidget(_frequency, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(0);
    buttonRow->addStretch(1);
    // Each button's id is its index in guitarStrings, and idClicked passes that id to _changeNote.
    // The group is exclusive by default, so checking one button unchecks the others.
    _strings = new QButtonGroup(this);
    connect(_strings, &QButtonGroup::idClicked, this, &TunerDialog::_changeNote);
    for (int i = 0; i < 6; ++i) {
        auto* button = new tuner::StringButton(guitarStrings()[static_cast<std::size_t>(i)].name, content);
        _strings->addButton(button, i);
        buttonRow->addSpacing(4);
        buttonRow->addWidget(button);
        buttonRow->addSpacing(4);
        _stringButtons[static_cast<std::size_t>(i)] = button;
    }
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    column->addSpacing(24);

    auto* volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(0);
    volumeRow->addWidget(dialogstyle::label(QString(QChar(icons::volumeDown)), icons::font(24), palette::white54, content), 0,
                         Qt::AlignVCenter);
    _slider = new tuner::VolumeSlider(content);
    connect(_slider, &tuner::VolumeSlider::volumeMoved, this, &TunerDialog::_setVolume);
    volumeRow->addWidget(_slider, 1);
    volumeRow->addWidget(dialogstyle::label(QString(QChar(icons::volumeUp)), icons::font(24), palette::white54, content), 0,
                         Qt::AlignVCenter);
    column->addLayout(volumeRow);

    // Gap 16, a hairline divider in the middle of its own 16, gap 16.
    column->addSpacing(16);
    auto* divider = new QWidget(content);
    divider->setFixedHeight(16);
    divider->setObjectName(QStringLiteral("TunerDivider"));
    auto* dividerLayout = new QVBoxLayout(divider);
    // The margins 7 above and 8 below, around the 1 px line, make up the divider's 16 px.
    dividerLayout->setContentsMargins(0, 7, 0, 8);
    auto* line = new QWidget(divider);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette lp = line->palette();
    lp.setColor(QPalette::Window, palette::white24);
    line->setPalette(lp);
    dividerLayout->addWidget(line);
    column->addWidget(divider);
    column->addSpacing(16);

    auto* hints = new QHBoxLayout;
    hints->setSpacing(0);
    hints->addStretch(1);
    hints->addWidget(new tuner::KeyHint(QStringLiteral("TAB / Arrows"), QStringLiteral("Next String"), content));
    hints->addStretch(1);
    hints->addWidget(new tuner::KeyHint(QStringLiteral("SPACE"), QStringLiteral("Play / Stop"), content));
    hints->addStretch(1);
    column->addLayout(hints);

    bodyLayout->addWidget(content);
    setContent(body);

    _closeButton = addAction(QStringLiteral("Close"), palette::lightBlue, [this] { reject(); });
    // Enter must not press it, and it must not take the keys from the dialog.
    _closeButton->setAutoDefault(false);
    _closeButton->setDefault(false);
    _closeButton->setFocusPolicy(Qt::NoFocus);
    if (QWidget* actionRow = _closeButton->parentWidget(); actionRow && actionRow->layout()) {
        actionRow->layout()->setContentsMargins(24, 0, 24, 24);
    }

    // This sets the initial string, play state and volume into the widgets, so the letter and
    // frequency label are not empty on first show.
    _refresh();
}

// The destructor also stops the tone, for a dialog destroyed without done. The stop request holds
// the service's shared state, so it can finish after _tunerService is destroyed with the dialog.
TunerDialog::~TunerDialog() { _dispose(); }

QList<tuner::KeyHint*> TunerDialog::keyHints() const { return findChildren<tuner::KeyHint*>(); }

void TunerDialog::_refresh() {
    // _selectedString must be in 0..5. _changeNote keeps it there.
    const GuitarString& string = guitarStrings()[static_cast<std::size_t>(_selectedString)];
    _letter->setLetter(string.name, _tonePlaying);
    _frequency->setText(numberQText(string.freq) + QStringLiteral(" Hz"));
    _strings->button(_selectedString)->setChecked(true);
    _slider->setVolume(_toneVolume);
}

void TunerDialog::_changeNote(int index) {
    // This wraps any index into 0..5, also for negative input. For example, 6 gives 0, and −1
    // gives ((−1 % 6) + 6) % 6 = 5.
    _selectedString = ((index % 6) + 6) % 6;
    _refresh();
    if (_tonePlaying) {
        // A tone that is already playing follows the new string. The new playTone makes the
        // earlier request stale, so only the new tone keeps sounding.
        detach(_tunerService->playTone(guitarStrings()[static_cast<std::size_t>(_selectedString)].freq));
    }
}

void TunerDialog::_togglePlay() {
    // The flag flips first so that _refresh already shows the glow for the new state.
    _tonePlaying = !_tonePlaying;
    _refresh();
    if (_tonePlaying) {
        detach(_tunerService->playTone(guitarStrings()[static_cast<std::size_t>(_selectedString)].freq));
    } else {
        detach(_tunerService->stopTone());
    }
}

// One Up or Down press moves the volume by 0.1, clamped to 0..1. For example, 0.95 + 0.1 gives
// 1.0.
void TunerDialog::_adjustVolume(double step) { _setVolume(std::clamp(_toneVolume + step, 0.0, 1.0)); }

void TunerDialog::_setVolume(double volume) {
    _toneVolume = volume;
    _refresh();
    // The stored value is what TunerService clamps and applies to the voice that is sounding.
    _tunerService->setVolume(_toneVolume);
}

void TunerDialog::_dispose() {
    // _dispose runs from both done and the destructor. This guard keeps it to one stop request.
    if (_disposed) {
        return;
    }
    _disposed = true;
    detach(_tunerService->stopTone());
}

void TunerDialog::done(int result) {
    // QDialog::reject ends in done, so Escape and the Close button also stop the tone before the
    // dialog closes.
    _dispose();
    AlertDialog::done(result);
}

bool TunerDialog::_handleKey(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Right:
        // Tab, Backtab and Right all move to the next string. From index 5, the 6 wraps to 0 in
        // _changeNote.
        _changeNote(_selectedString + 1);
        return true;
    case Qt::Key_Left:
        // Left from the first string jumps to index 5, the last one.
        _changeNote(_selectedString - 1 == -1 ? 5 : _selectedString - 1);
        return true;
    case Qt::Key_Space:
        _togglePlay();
        return true;
    case Qt::Key_Up:
        _adjustVolume(0.1);
        return true;
    case Qt::Key_Down:
        _adjustVolume(-0.1);
        return true;
    case Qt::Key_Escape:
        reject();
        return true;
    default:
        return false;
    }
}

bool TunerDialog::event(QEvent* event) {
    // Only key-down acts: repeats and key-up go on untouched, so holding a key acts once.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key to the dialog as a KeyPress, instead of
        // letting a matching shortcut take it.
        if (!key->isAutoRepeat() && isOwnKey(key->key())) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && _handleKey(key)) {
            event->accept();
            return true;
        }
    }
    return AlertDialog::event(event);
}

void TunerDialog::showEvent(QShowEvent* event) {
    AlertDialog::showEvent(event);
    // The dialog takes focus as it is shown, so the tuner keys work without a click first.
    setFocus(Qt::ActiveWindowFocusReason);
}

void TunerDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The backdrop is painted first, then the card fill, then the border on top.
    paintBackdrop(p, palette::black54);
    const QRectF cardRect(card()->geometry());
    p.setPen(Qt::NoPen);
    p.setBrush(palette::toolDialog);
    p.drawRoundedRect(cardRect, kRadius, kRadius);
    // The border lies inside the card's edge.
    const double half = kBorder / 2.0;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette::lightBlue, kBorder));
    // With a 2 px border, the rect is inset by 1 px and the radius drops to 15. The border's outer
    // edge then follows the 16 px corner of the fill.
    p.drawRoundedRect(cardRect.adjusted(half, half, -half, -half), kRadius - half, kRadius - half);
}

TunerDialog* showTunerDialog(QWidget* parent) {
    // The dialog is a child of parent when one is given, and is returned after showModal has been
    // called.
    auto* dialog = new TunerDialog(parent);
    dialog->showModal();
    return dialog;
}

