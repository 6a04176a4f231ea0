#pragma once

#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "features/mixer/presentation/mixer_provider.h"
#include "features/mixer/presentation/widgets/mixer_actions.h"

// What a key asks for. Most verbs are one action of `MixerActions`; the seek and metronome verbs
// work out their argument from the state first.
enum class KeyVerb {
    confirmReset,
    openHelp,
    confirmDeleteTrack,
    toggleSolo,
    toggleMute,
    toggleRecArm,
    cycleCountIn,
    cycleTimeSignature,
    loadProject,
    saveProject,
    exportProject,
    nextMetronomeMode,
    openTuner,
    openAutoBpm,
    toggleRecord,
    togglePlay,
    seekBack,
    seekForward,
    seekStart,
    seekEnd,
};

// One row of the key table: the key, the modifiers it looks at (the others may be held or not),
// which of those must be held, and the verb.
struct KeyBinding {
    // Besides Qt's keys: the main row's 0, also shifted (not the keypad's), and the key of a
    // track: main-row or keypad 1 … 8, or, with Shift, the navigation key at keypad position 1 … 8.
    static constexpr int helpKey = -1;
    static constexpr int trackKey = -2;

    int key;
    Qt::KeyboardModifiers mask;
    Qt::KeyboardModifiers held;
    KeyVerb verb;
};

// Turns key presses on the main screen into the screen's actions: the first row of the key table
// that names the key and its modifiers fires its verb.
class MixerKeyHandler {
public:
    using ModifierState = std::function<Qt::KeyboardModifiers()>;
    using Position = std::function<Duration()>;

    // `context` is the screen an export reports on. `playPosition` gives the position that sounds
    // now while playing, the stored start point otherwise; ← and → step from it. Without it they
    // step from the state's stored point. Modifiers are read from the keyboard as it is when the
    // event is handled, not from the event.
    explicit MixerKeyHandler(MixerActions& actions, QWidget* context = nullptr, Position playPosition = {},
                             ModifierState modifiers = {});

    // The first filter: true when the event stops here. Only key-down events act; key-up and
    // auto-repeat events are passed on.
    bool filter(const QKeyEvent& event, const MixerState& state);

    // "Phys: …\nLog: …\nShift: …\nAlt: …\nCtrl: …"
    static QString describe(const QKeyEvent& event, Qt::KeyboardModifiers modifiers);

private:
    Qt::KeyboardModifiers currentModifiers() const;
    void fire(KeyVerb verb, int track, const MixerState& state);
    void seek(KeyVerb verb, const MixerState& state);

    QPointer<MixerActions> _actions;
    QPointer<QWidget> _context;
    Position _playPosition;
    ModifierState _modifiers;
};
