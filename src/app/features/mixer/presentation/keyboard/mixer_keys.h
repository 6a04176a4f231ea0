#pragma once

#include <QKeyEvent>
#include <functional>

#include "features/mixer/presentation/mixer_provider.h"

// What the main screen's keys do. The screen fills these with the controller's operations and
// its dialogs; each is started without waiting for it.
struct MixerKeyActions {
    std::function<void()> togglePlay;
    std::function<void()> toggleRecord;
    std::function<void(double)> seek;
    // The position that sounds now while playing, the stored start point otherwise; ← and →
    // step from it. Without it they step from the state's stored point.
    std::function<Duration()> playPosition;
    std::function<void(int)> toggleRecArm;
    std::function<void(int)> toggleMute;
    std::function<void(int)> toggleSolo;
    std::function<void(int)> confirmDeleteTrack;
    std::function<void()> cycleCountIn;
    std::function<void()> cycleTimeSignature;
    std::function<void(MetronomeMode)> setMetronomeMode;
    std::function<void()> loadProject;
    std::function<void()> saveProject;
    std::function<void()> exportProject;
    std::function<void()> openTuner;
    std::function<void()> openAutoBpm;
    std::function<void()> openHelp;
    std::function<void()> openResetConfirmation;
};

// Turns key presses on the main screen into operations and dialogs.
class MixerKeyHandler {
public:
    using ModifierState = std::function<Qt::KeyboardModifiers()>;

    // Modifiers are read from the keyboard as it is when the event is handled, not from the event.
    explicit MixerKeyHandler(MixerKeyActions actions, ModifierState modifiers = {});

    // The first filter: true when the event stops here. Only key-down events act; key-up and
    // auto-repeat events are passed on.
    bool filter(const QKeyEvent& event, const MixerState& state);
    void handleKeyEvent(const QKeyEvent& event, const MixerState& state);

    // "Phys: …\nLog: …\nShift: …\nAlt: …\nCtrl: …"
    static QString describe(const QKeyEvent& event, Qt::KeyboardModifiers modifiers);

private:
    Qt::KeyboardModifiers currentModifiers() const;

    MixerKeyActions _actions;
    ModifierState _modifiers;
};
