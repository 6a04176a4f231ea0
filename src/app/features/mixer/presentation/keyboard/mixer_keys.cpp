#include "features/mixer/presentation/keyboard/mixer_keys.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <algorithm>

#include "features/mixer/presentation/keyboard/debug_last_key.h"

namespace {

// The navigation keys that share the keypad positions of digits 1 to 8.
constexpr Qt::Key kShiftedTrackKeys[8] = {Qt::Key_End,   Qt::Key_Down,  Qt::Key_PageDown, Qt::Key_Left,
                                          Qt::Key_Clear, Qt::Key_Right, Qt::Key_Home,     Qt::Key_Up};

bool isKeypad(const QKeyEvent& event) { return event.modifiers().testFlag(Qt::KeypadModifier); }

// X11 scan codes of the keypad's digit keys (KP_0 … KP_9 in any NumLock state).
bool isKeypadDigitPhysical(const QKeyEvent& event) {
    static constexpr quint32 codes[] = {90, 87, 88, 89, 83, 84, 85, 79, 80, 81};
    if (std::find(std::begin(codes), std::end(codes), event.nativeScanCode()) != std::end(codes)) {
        return true;
    }
    // Without a native scan code, the keypad flag on an arrow or digit says the same.
    if (event.nativeScanCode() == 0 && isKeypad(event)) {
        const int key = event.key();
        return (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Left || key == Qt::Key_Right ||
               key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End ||
               key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Clear || key == Qt::Key_Insert;
    }
    return false;
}

// The digit of a main-row key, also when Shift turned it into a symbol; -1 for any other key.
// X11 scan codes 10 to 19 are the main row's 1 … 9, 0.
int mainRowDigit(const QKeyEvent& event) {
    if (isKeypad(event)) {
        return -1;
    }
    if (event.key() >= Qt::Key_0 && event.key() <= Qt::Key_9) {
        return event.key() - Qt::Key_0;
    }
    const quint32 code = event.nativeScanCode();
    if (code >= 10 && code <= 19) {
        return static_cast<int>(code - 9) % 10;
    }
    return -1;
}

// The digit of a keypad digit key as it reads with NumLock on; -1 otherwise.
int keypadDigit(const QKeyEvent& event) {
    if (isKeypad(event) && event.key() >= Qt::Key_0 && event.key() <= Qt::Key_9) {
        return event.key() - Qt::Key_0;
    }
    return -1;
}

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

QString logicalName(const QKeyEvent& event) {
    const QString name = QKeySequence(event.key()).toString(QKeySequence::PortableText);
    if (name.isEmpty()) {
        return QStringLiteral("null");
    }
    return isKeypad(event) ? QStringLiteral("Numpad ") + name : name;
}

QString physicalName(const QKeyEvent& event) {
    return event.nativeScanCode() == 0 ? QStringLiteral("null")
                                       : QStringLiteral("Scan code ") + QString::number(event.nativeScanCode());
}

MetronomeMode nextMode(MetronomeMode mode) {
    switch (mode) {
    case MetronomeMode::disabled:
        return MetronomeMode::audio;
    case MetronomeMode::audio:
        return MetronomeMode::visual;
    case MetronomeMode::visual:
        break;
    }
    return MetronomeMode::disabled;
}

// The track a key addresses, 1 … 8, or 0.
int trackOf(const QKeyEvent& event, bool shift) {
    const int digit = mainRowDigit(event);
    for (int k = 1; k <= 8; ++k) {
        if (digit == k || keypadDigit(event) == k || (shift && event.key() == kShiftedTrackKeys[k - 1])) {
            return k;
        }
    }
    return 0;
}

bool isSeekKey(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

bool names(int key, const QKeyEvent& event, bool shift) {
    switch (key) {
    case KeyBinding::helpKey:
        return mainRowDigit(event) == 0;
    case KeyBinding::trackKey:
        return trackOf(event, shift) != 0;
    default:
        // The seek keys compare the physical key: the keypad's digit keys never seek, whatever
        // NumLock makes of them.
        return event.key() == key && !(isSeekKey(key) && isKeypadDigitPhysical(event));
    }
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kCmd = Qt::MetaModifier;
// The letters and Escape look at these three only: with Cmd held they act all the same.
constexpr Qt::KeyboardModifiers kPlain = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
constexpr Qt::KeyboardModifiers kTrackMods = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Read in this order; the first row that names the key and its modifiers acts. Shift with a
// keypad navigation key is a track key, so it never reaches the seek rows.
constexpr KeyBinding kKeyTable[] = {
    {Qt::Key_Escape, kPlain, kNone, KeyVerb::confirmReset},
    {KeyBinding::helpKey, kNone, kNone, KeyVerb::openHelp},
    {KeyBinding::trackKey, kCtrl | kAlt, kCtrl | kAlt, KeyVerb::confirmDeleteTrack},
    {KeyBinding::trackKey, kCtrl | kCmd, kCtrl | kCmd, KeyVerb::confirmDeleteTrack},
    {KeyBinding::trackKey, kTrackMods, kCtrl, KeyVerb::toggleSolo},
    {KeyBinding::trackKey, kCtrl | kAlt, kAlt, KeyVerb::toggleMute},
    {KeyBinding::trackKey, kCtrl | kCmd, kCmd, KeyVerb::toggleMute},
    {KeyBinding::trackKey, kTrackMods, kNone, KeyVerb::toggleRecArm},
    {Qt::Key_C, kPlain, kNone, KeyVerb::cycleCountIn},
    {Qt::Key_B, kPlain, kNone, KeyVerb::cycleTimeSignature},
    {Qt::Key_L, kPlain, kNone, KeyVerb::loadProject},
    {Qt::Key_S, kPlain, kNone, KeyVerb::saveProject},
    {Qt::Key_E, kPlain, kNone, KeyVerb::exportProject},
    {Qt::Key_M, kPlain, kNone, KeyVerb::nextMetronomeMode},
    {Qt::Key_T, kPlain, kNone, KeyVerb::openTuner},
    {Qt::Key_A, kPlain, kNone, KeyVerb::openAutoBpm},
    {Qt::Key_Space, kCtrl, kCtrl, KeyVerb::toggleRecord},
    {Qt::Key_Space, kCtrl, kNone, KeyVerb::togglePlay},
    {Qt::Key_Left, kNone, kNone, KeyVerb::seekBack},
    {Qt::Key_Right, kNone, kNone, KeyVerb::seekForward},
    {Qt::Key_Up, kNone, kNone, KeyVerb::seekStart},
    {Qt::Key_Down, kNone, kNone, KeyVerb::seekEnd},
};

qint64 wholeMs(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

} // namespace

MixerKeyHandler::MixerKeyHandler(MixerActions& actions, QWidget* context, Position playPosition,
                                 ModifierState modifiers)
    : _actions(&actions),
      _context(context),
      _playPosition(std::move(playPosition)),
      _modifiers(std::move(modifiers)) {}

Qt::KeyboardModifiers MixerKeyHandler::currentModifiers() const {
    return _modifiers ? _modifiers() : QGuiApplication::queryKeyboardModifiers();
}

QString MixerKeyHandler::describe(const QKeyEvent& event, Qt::KeyboardModifiers m) {
    return QStringLiteral("Phys: ") + physicalName(event) + QStringLiteral("\nLog: ") + logicalName(event) +
           QStringLiteral("\nShift: ") + boolText(m.testFlag(Qt::ShiftModifier)) + QStringLiteral("\nAlt: ") +
           boolText(m.testFlag(Qt::AltModifier)) + QStringLiteral("\nCtrl: ") +
           boolText(m.testFlag(Qt::ControlModifier));
}

bool MixerKeyHandler::filter(const QKeyEvent& event, const MixerState& state) {
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) {
        return false;
    }
    const Qt::KeyboardModifiers m = currentModifiers();
    const bool shift = m.testFlag(Qt::ShiftModifier);
    const auto row = std::find_if(std::begin(kKeyTable), std::end(kKeyTable), [&](const KeyBinding& b) {
        return (m & b.mask) == b.held && names(b.key, event, shift);
    });
    const KeyVerb* verb = row != std::end(kKeyTable) ? &row->verb : nullptr;
    // Every other key press, also one that does nothing, is noted as the last key.
    if (!verb || (*verb != KeyVerb::confirmReset && *verb != KeyVerb::openHelp)) {
        debugLastKeyProvider().setText(describe(event, m));
    }
    if (verb) {
        fire(*verb, trackOf(event, shift), state);
    }
    // Consumed whether it did something or not, so Tab never moves the focus.
    return true;
}

void MixerKeyHandler::seek(KeyVerb verb, const MixerState& state) {
    const qint64 max = wholeMs(state.maxDuration);
    // Nothing to seek in before anything is loaded.
    if (max <= 0) {
        return;
    }
    qint64 to = max;
    if (verb == KeyVerb::seekStart) {
        to = 0;
    } else if (verb == KeyVerb::seekBack || verb == KeyVerb::seekForward) {
        const qint64 pos = wholeMs(_playPosition ? _playPosition() : state.currentPosition);
        to = verb == KeyVerb::seekBack ? std::max<qint64>(0, pos - 1000) : std::min<qint64>(max, pos + 1000);
    }
    emit _actions->seek(static_cast<double>(to) / static_cast<double>(max));
}

void MixerKeyHandler::fire(KeyVerb verb, int track, const MixerState& state) {
    if (!_actions) {
        return;
    }
    MixerActions& a = *_actions;
    const int id = track - 1;
    switch (verb) {
    case KeyVerb::confirmReset:
        emit a.confirmReset();
        return;
    case KeyVerb::openHelp:
        emit a.openHelp();
        return;
    case KeyVerb::confirmDeleteTrack:
        emit a.confirmDeleteTrack(id);
        return;
    case KeyVerb::toggleSolo:
        emit a.toggleSolo(id);
        return;
    case KeyVerb::toggleMute:
        emit a.toggleMute(id);
        return;
    case KeyVerb::toggleRecArm:
        emit a.toggleRecArm(id);
        return;
    case KeyVerb::cycleCountIn:
        emit a.cycleCountIn();
        return;
    case KeyVerb::cycleTimeSignature:
        emit a.cycleTimeSignature();
        return;
    case KeyVerb::loadProject:
        emit a.loadProject();
        return;
    case KeyVerb::saveProject:
        emit a.saveProject();
        return;
    case KeyVerb::exportProject:
        emit a.exportProject(_context);
        return;
    case KeyVerb::nextMetronomeMode:
        emit a.setMetronomeMode(nextMode(state.metronomeMode));
        return;
    case KeyVerb::openTuner:
        emit a.openTuner();
        return;
    case KeyVerb::openAutoBpm:
        emit a.openAutoBpm();
        return;
    case KeyVerb::toggleRecord:
        emit a.toggleRecord();
        return;
    case KeyVerb::togglePlay:
        emit a.togglePlay();
        return;
    case KeyVerb::seekBack:
    case KeyVerb::seekForward:
    case KeyVerb::seekStart:
    case KeyVerb::seekEnd:
        seek(verb, state);
        return;
    }
}
