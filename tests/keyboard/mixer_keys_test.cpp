/*
 * Table tests for the mixer's keyboard handler. Each case feeds a synthesized key-down under a
 * chosen set of held modifiers and checks which MixerActions signals fire. A Recorder connects to
 * every action signal and logs a short text per emission, such as "arm:0" or "seek:0.4", so the
 * expectations read as string lists. Held modifiers come from a callback given to the handler, not
 * from the event, so one event can be tried under several modifier states. Each filter call also
 * takes a MixerState, which drives seeking and metronome cycling.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "features/mixer/presentation/keyboard/debug_last_key.h"
#include "features/mixer/presentation/keyboard/mixer_keys.h"

namespace {

using namespace std::chrono;

// Short names for the held-modifier sets; Cmd is Qt's Meta modifier.
const Qt::KeyboardModifiers None = Qt::NoModifier;
const Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
const Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
const Qt::KeyboardModifiers Alt = Qt::AltModifier;
const Qt::KeyboardModifiers Cmd = Qt::MetaModifier;

struct Recorder {
    QStringList calls;
    Qt::KeyboardModifiers held = Qt::NoModifier;
    MixerActions actions;

    Recorder() {
        using A = MixerActions;
        // Connects a parameterless signal so each emission appends its name.
        auto note = [this](A* a, void (A::*signal)(), const char* name) {
            QObject::connect(a, signal, [this, name] { calls << QString::fromLatin1(name); });
        };
        // Track signals append "name:id" with the zero-based id, so "arm:0" is track 1.
        auto noteId = [this](A* a, void (A::*signal)(int), const char* name) {
            QObject::connect(a, signal, [this, name](int id) {
                calls << QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(id);
            });
        };
        A* a = &actions;
        note(a, &A::togglePlay, "play");
        note(a, &A::toggleRecord, "record");
        // The fraction uses QString::arg's default formatting, giving texts such as 0.4 or 0.5005.
        QObject::connect(a, &A::seek, [this](double f) { calls << QStringLiteral("seek:%1").arg(f); });
        noteId(a, &A::toggleRecArm, "arm");
        noteId(a, &A::toggleMute, "mute");
        noteId(a, &A::toggleSolo, "solo");
        noteId(a, &A::confirmDeleteTrack, "delete");
        note(a, &A::cycleCountIn, "countIn");
        note(a, &A::cycleTimeSignature, "timeSig");
        QObject::connect(a, &A::setMetronomeMode,
                         [this](MetronomeMode m) { calls << QStringLiteral("mode:%1").arg(static_cast<int>(m)); });
        note(a, &A::loadProject, "load");
        note(a, &A::saveProject, "save");
        QObject::connect(a, &A::exportProject, [this](const QPointer<QWidget>&) { calls << QStringLiteral("export"); });
        note(a, &A::openTuner, "tuner");
        note(a, &A::openAutoBpm, "autoBpm");
        note(a, &A::openHelp, "help");
        note(a, &A::confirmReset, "reset");
    }

    // Held modifiers are read through this lambda whenever a key is filtered, so setting `held`
    // after construction still takes effect.
    MixerKeyHandler handler() { return MixerKeyHandler(actions, nullptr, {}, [this] { return held; }); }
};

// A key-down as the platform gives it: the logical key, the keypad flag and the scan code.
QKeyEvent press(int key, bool keypad = false, quint32 scanCode = 0, bool repeat = false) {
    // The keypad flag travels as KeypadModifier on the event itself, apart from the held
    // modifiers, which the handler gets from its callback.
    return QKeyEvent(QEvent::KeyPress, key, keypad ? Qt::KeypadModifier : Qt::NoModifier, scanCode, 0, 0, QString(),
                     repeat);
}

MixerState stateWith(microseconds max, microseconds pos, MetronomeMode mode = MetronomeMode::disabled) {
    MixerState s = MixerState::initial();
    s.maxDuration = max;
    s.currentPosition = pos;
    s.metronomeMode = mode;
    return s;
}

} // namespace

TEST(MixerKeys, KeyTable) {
    // 10 s loaded, positioned at 5 s. Left and Right move one second, so 4/10 gives 0.4 and 6/10
    // gives 0.6; Up goes to 0 and Down to 1.
    const MixerState loaded = stateWith(seconds(10), milliseconds(5000));
    // Shifted digits still arm by track, for example Key_At with Shift arms track 2. With Shift
    // held, End, Down, PageDown, Left, Clear, Right, Home and Up arm tracks 1 to 8, while PageUp
    // and Insert do nothing. Keypad arrows never seek.
    const struct Case {
        const char* name;
        QKeyEvent event;
        Qt::KeyboardModifiers held;
        QStringList expected;
    } cases[] = {
        {"escape", press(Qt::Key_Escape), None, {"reset"}},
        {"escape with cmd alone", press(Qt::Key_Escape), Cmd, {"reset"}},
        {"ctrl escape", press(Qt::Key_Escape), Ctrl, {}},
        {"shift escape", press(Qt::Key_Escape), Shift, {}},
        {"alt escape", press(Qt::Key_Escape), Alt, {}},
        {"0 opens help", press(Qt::Key_0, false, 19), None, {"help"}},
        {"ctrl 0 opens help", press(Qt::Key_0, false, 19), Ctrl, {"help"}},
        {"shifted 0 opens help", press(Qt::Key_ParenRight, false, 19), Shift, {"help"}},
        {"keypad 0 does nothing", press(Qt::Key_0, true, 90), None, {}},
        {"1 arms track 1", press(Qt::Key_1, false, 10), None, {"arm:0"}},
        {"8 arms track 8", press(Qt::Key_8, false, 17), None, {"arm:7"}},
        {"9 does nothing", press(Qt::Key_9, false, 18), None, {}},
        {"keypad 3 arms track 3", press(Qt::Key_3, true, 89), None, {"arm:2"}},
        {"shift 2 arms track 2", press(Qt::Key_At, false, 11), Shift, {"arm:1"}},
        {"ctrl 3 solos", press(Qt::Key_3, false, 12), Ctrl, {"solo:2"}},
        {"alt 3 mutes", press(Qt::Key_3, false, 12), Alt, {"mute:2"}},
        {"cmd 3 mutes", press(Qt::Key_3, false, 12), Cmd, {"mute:2"}},
        {"ctrl alt 3 deletes", press(Qt::Key_3, false, 12), Ctrl | Alt, {"delete:2"}},
        {"ctrl cmd 3 deletes", press(Qt::Key_3, false, 12), Ctrl | Cmd, {"delete:2"}},
        {"shift End arms 1", press(Qt::Key_End, true, 87), Shift, {"arm:0"}},
        {"shift ArrowDown arms 2", press(Qt::Key_Down), Shift, {"arm:1"}},
        {"shift PageDown arms 3", press(Qt::Key_PageDown), Shift, {"arm:2"}},
        {"shift ArrowLeft arms 4", press(Qt::Key_Left), Shift, {"arm:3"}},
        {"shift Clear arms 5", press(Qt::Key_Clear, true, 84), Shift, {"arm:4"}},
        {"shift ArrowRight arms 6", press(Qt::Key_Right), Shift, {"arm:5"}},
        {"shift Home arms 7", press(Qt::Key_Home), Shift, {"arm:6"}},
        {"shift ArrowUp arms 8", press(Qt::Key_Up), Shift, {"arm:7"}},
        {"ctrl shift ArrowUp solos 8", press(Qt::Key_Up), Ctrl | Shift, {"solo:7"}},
        {"shift PageUp nothing", press(Qt::Key_PageUp), Shift, {}},
        {"shift Insert nothing", press(Qt::Key_Insert), Shift, {}},
        {"c", press(Qt::Key_C), None, {"countIn"}},
        {"b", press(Qt::Key_B), None, {"timeSig"}},
        {"l", press(Qt::Key_L), None, {"load"}},
        {"s", press(Qt::Key_S), None, {"save"}},
        {"cmd s saves", press(Qt::Key_S), Cmd, {"save"}},
        {"ctrl s nothing", press(Qt::Key_S), Ctrl, {}},
        {"shift s nothing", press(Qt::Key_S), Shift, {}},
        {"alt s nothing", press(Qt::Key_S), Alt, {}},
        {"e", press(Qt::Key_E), None, {"export"}},
        {"m", press(Qt::Key_M), None, {"mode:1"}},
        {"t", press(Qt::Key_T), None, {"tuner"}},
        {"a", press(Qt::Key_A), None, {"autoBpm"}},
        {"x nothing", press(Qt::Key_X), None, {}},
        {"space plays", press(Qt::Key_Space), None, {"play"}},
        {"shift space plays", press(Qt::Key_Space), Shift, {"play"}},
        {"cmd space plays", press(Qt::Key_Space), Cmd, {"play"}},
        {"ctrl space records", press(Qt::Key_Space), Ctrl, {"record"}},
        {"left", press(Qt::Key_Left), None, {"seek:0.4"}},
        {"right", press(Qt::Key_Right), None, {"seek:0.6"}},
        {"up", press(Qt::Key_Up), None, {"seek:0"}},
        {"down", press(Qt::Key_Down), None, {"seek:1"}},
        {"ctrl right still seeks", press(Qt::Key_Right), Ctrl, {"seek:0.6"}},
        {"keypad 4 as arrow never seeks", press(Qt::Key_Left, true, 83), None, {}},
        {"keypad 6 as arrow never seeks", press(Qt::Key_Right, true, 85), None, {}},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.held = c.held;
        MixerKeyHandler h = r.handler();
        // Every key-down here is consumed, including those that fire nothing.
        EXPECT_TRUE(h.filter(c.event, loaded)) << c.name;
        EXPECT_EQ(r.calls, c.expected) << c.name;
    }
}

TEST(MixerKeys, KeyUpAndRepeatArePassedOn) {
    Recorder r;
    MixerKeyHandler h = r.handler();
    const MixerState s = MixerState::initial();
    // Auto-repeat and key release are passed on and fire nothing.
    EXPECT_FALSE(h.filter(press(Qt::Key_Space, false, 65, /*repeat=*/true), s));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    EXPECT_FALSE(h.filter(up, s));
    EXPECT_TRUE(r.calls.isEmpty());
    // Keys that trigger nothing are still consumed, Tab included.
    EXPECT_TRUE(h.filter(press(Qt::Key_Tab), s));
    EXPECT_TRUE(r.calls.isEmpty());
}

// Seeking moves one second from the position truncated to whole milliseconds, clamped to the
// length. For example, 400 ms minus 1000 clamps to 0, and 9500 plus 1000 clamps to 1. 1999 µs
// truncates to 1 ms, and 1001 of 2000 ms gives 0.5005. A length of 0 or 500 µs seeks nothing.
TEST(MixerKeys, SeekEdges) {
    const struct {
        const char* name;
        microseconds max;
        microseconds pos;
        int key;
        QStringList expected;
    } cases[] = {
        {"nothing loaded", microseconds(0), microseconds(0), Qt::Key_Right, {}},
        {"half a millisecond", microseconds(500), microseconds(0), Qt::Key_Down, {}},
        {"left from 400 ms", seconds(10), milliseconds(400), Qt::Key_Left, {"seek:0"}},
        {"right near the end", seconds(10), milliseconds(9500), Qt::Key_Right, {"seek:1"}},
        {"position truncated to whole ms", milliseconds(2000), microseconds(1999), Qt::Key_Right, {"seek:0.5005"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        MixerKeyHandler h = r.handler();
        // The return value is ignored; only the emitted calls matter here.
        h.filter(press(c.key), stateWith(c.max, c.pos));
        EXPECT_EQ(r.calls, c.expected) << c.name;
    }
}

TEST(MixerKeys, MetronomeModeCyclesBackAfterThreePresses) {
    Recorder r;
    MixerKeyHandler h = r.handler();
    MixerState s = MixerState::initial();
    for (int i = 0; i < 3; ++i) {
        r.calls.clear();
        h.filter(press(Qt::Key_M), s);
        ASSERT_EQ(r.calls.size(), 1);
        // Feeds each emitted mode back into the state, so three presses step through the modes and
        // return to disabled.
        s.metronomeMode = static_cast<MetronomeMode>(r.calls[0].section(QLatin1Char(':'), 1).toInt());
    }
    EXPECT_EQ(s.metronomeMode, MetronomeMode::disabled);
}

TEST(MixerKeys, DescribesTheLastKey) {
    Recorder r;
    r.held = Shift;
    MixerKeyHandler h = r.handler();
    // Shift is held through the callback, so the description reports Shift true and the other
    // flags false, after its "Phys: " and "Log: X" parts.
    h.filter(press(Qt::Key_X, false, 53), MixerState::initial());
    const QString text = debugLastKeyProvider().text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Phys: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nLog: X")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nShift: true\nAlt: false\nCtrl: false")));
}
