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

template <typename F, typename... Args>
void call(const F& f, Args... args) {
    if (f) {
        f(args...);
    }
}

} // namespace

MixerKeyHandler::MixerKeyHandler(MixerKeyActions actions, ModifierState modifiers)
    : _actions(std::move(actions)), _modifiers(std::move(modifiers)) {}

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
    const bool ctrl = m.testFlag(Qt::ControlModifier);
    const bool shift = m.testFlag(Qt::ShiftModifier);
    const bool alt = m.testFlag(Qt::AltModifier);
    if (!ctrl && !shift && !alt && event.key() == Qt::Key_Escape) {
        call(_actions.openResetConfirmation);
        return true;
    }
    handleKeyEvent(event, state);
    return true;
}

void MixerKeyHandler::handleKeyEvent(const QKeyEvent& event, const MixerState& state) {
    const Qt::KeyboardModifiers m = currentModifiers();
    const bool ctrl = m.testFlag(Qt::ControlModifier);
    const bool shift = m.testFlag(Qt::ShiftModifier);
    const bool alt = m.testFlag(Qt::AltModifier);
    const int key = event.key();

    const int digit = mainRowDigit(event);
    if (digit == 0) {
        call(_actions.openHelp);
        return;
    }

    debugLastKeyProvider().setText(describe(event, m));

    const bool cmd = m.testFlag(Qt::MetaModifier);
    const bool altOrCmd = alt || cmd;

    int track = 0;
    for (int k = 1; k <= 8 && track == 0; ++k) {
        if (digit == k || keypadDigit(event) == k || (shift && key == kShiftedTrackKeys[k - 1])) {
            track = k;
        }
    }
    if (track != 0) {
        const int id = track - 1;
        if (ctrl && altOrCmd) {
            call(_actions.confirmDeleteTrack, id);
        } else if (ctrl) {
            call(_actions.toggleSolo, id);
        } else if (altOrCmd) {
            call(_actions.toggleMute, id);
        } else {
            call(_actions.toggleRecArm, id);
        }
        return;
    }

    if (!ctrl && !shift && !alt) {
        switch (key) {
        case Qt::Key_C:
            call(_actions.cycleCountIn);
            return;
        case Qt::Key_B:
            call(_actions.cycleTimeSignature);
            return;
        case Qt::Key_L:
            call(_actions.loadProject);
            return;
        case Qt::Key_S:
            call(_actions.saveProject);
            return;
        case Qt::Key_E:
            call(_actions.exportProject);
            return;
        case Qt::Key_M:
            call(_actions.setMetronomeMode, nextMode(state.metronomeMode));
            return;
        case Qt::Key_T:
            call(_actions.openTuner);
            return;
        case Qt::Key_A:
            call(_actions.openAutoBpm);
            return;
        default:
            break;
        }
    }

    if (key == Qt::Key_Space) {
        if (ctrl) {
            call(_actions.toggleRecord);
        } else {
            call(_actions.togglePlay);
        }
        return;
    }

    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down) {
        return;
    }
    const qint64 max = std::chrono::duration_cast<std::chrono::milliseconds>(state.maxDuration).count();
    if (max <= 0 || isKeypadDigitPhysical(event)) {
        return;
    }
    const Duration from = _actions.playPosition ? _actions.playPosition() : state.currentPosition;
    const qint64 pos = std::chrono::duration_cast<std::chrono::milliseconds>(from).count();
    switch (key) {
    case Qt::Key_Left:
        call(_actions.seek, static_cast<double>(std::max<qint64>(0, pos - 1000)) / static_cast<double>(max));
        break;
    case Qt::Key_Right:
        call(_actions.seek, static_cast<double>(std::min<qint64>(max, pos + 1000)) / static_cast<double>(max));
        break;
    case Qt::Key_Up:
        call(_actions.seek, 0.0);
        break;
    case Qt::Key_Down:
        call(_actions.seek, 1.0);
        break;
    default:
        break;
    }
}
