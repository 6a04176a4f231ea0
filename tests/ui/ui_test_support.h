/*
 * Shared helpers for the widget tests. They provide a fake clock hooked into the ui clock, mouse
 * helpers that deliver press, move and release events straight to one widget, an offscreen
 * renderer, and a recorder that turns every MixerActions signal into a "name(args)" string. All
 * functions are inline so several test files can include the header.
 */
#pragma once

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <ostream>

#include "features/mixer/presentation/widgets/mixer_actions.h"
#include "ui/frame_ticker.h"
#include "ui/paint_support.h"

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// A clock the test moves by hand; installed for the life of the object.
class FakeClock {
public:
    FakeClock() {
        // The hook captures `this`, so it reads this object's `_now`, and the object must stay
        // where it is while the hook is installed.
        ui::setClockForTesting([this] { return _now; });
    }
    // Installing an empty function removes the hook. A clock should therefore outlive every widget
    // that reads it, and the tests declare it first so it is destroyed last.
    ~FakeClock() { ui::setClockForTesting({}); }
    void advance(std::chrono::microseconds d) { _now += d; }
    void advanceMs(long long ms) { _now += std::chrono::milliseconds(ms); }

private:
    // Time moves only through advance and advanceMs. Tests check differences from this starting
    // count, never the count itself.
    std::chrono::microseconds _now{1'700'000'000'000'000};
};

inline void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // Following Qt's convention, `button` is the button that changed and `buttons` is the state
    // after the event. The global position is mapped from w.
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    // sendEvent delivers synchronously to w itself, with no hit-testing of children, so each
    // helper reaches exactly the widget passed in.
    QApplication::sendEvent(w, &e);
}

inline void press(QWidget* w, QPointF pos) {
    sendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}
// A move carries no changed button but reports the left button as still held, which makes it part
// of a drag.
inline void moveTo(QWidget* w, QPointF pos) { sendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton); }
inline void release(QWidget* w, QPointF pos) {
    sendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}
inline void click(QWidget* w, QPointF pos) {
    press(w, pos);
    release(w, pos);
}
// Presses at `from` and moves by `step` `steps` times, then releases.
inline void drag(QWidget* w, QPointF from, QPointF step, int steps) {
    press(w, from);
    QPointF p = from;
    // With zero steps this is a click at `from`. The release always happens at the last moved
    // position.
    for (int i = 0; i < steps; ++i) {
        p += step;
        moveTo(w, p);
    }
    release(w, p);
}

// The widget as drawn, at `scale` device pixels per logical pixel, over transparency.
inline QImage renderWidget(QWidget& w, double scale = 1.0) {
    // The size is truncated to whole device pixels. The device pixel ratio lets the widget paint
    // in logical coordinates.
    QImage image(static_cast<int>(w.width() * scale), static_cast<int>(w.height() * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // Starting transparent means any pixel the widget leaves unpainted has alpha 0, which the
    // tests use to detect glows.
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Operations that only write down what was called, as "name(args)".
struct RecordedActions {
    QStringList calls;
    MixerActions actions;

    RecordedActions() {
        // `note` captures `this`, and each connected lambda copies `note`, so every signal appends
        // to the same `calls` list. `calls` is declared before `actions`, so it outlives it.
        auto note = [this](const QString& s) { calls << s; };
        using A = MixerActions;
        QObject::connect(&actions, &A::loadProject, [note] { note(QStringLiteral("loadProject()")); });
        QObject::connect(&actions, &A::saveProject, [note] { note(QStringLiteral("saveProject()")); });
        QObject::connect(&actions, &A::exportProject, [note](QPointer<QWidget> c) {
            // A null QPointer, including one whose widget was deleted, is written as "null";
            // otherwise the widget's class name is recorded.
            note(QStringLiteral("exportProject(%1)").arg(c ? c->metaObject()->className() : "null"));
        });
        QObject::connect(&actions, &A::togglePlay, [note] { note(QStringLiteral("togglePlay()")); });
        QObject::connect(&actions, &A::stop, [note] { note(QStringLiteral("stop()")); });
        QObject::connect(&actions, &A::toggleRecord, [note] { note(QStringLiteral("toggleRecord()")); });
        QObject::connect(&actions, &A::seek, [note](double f) { note(QStringLiteral("seek(%1)").arg(f)); });
        QObject::connect(&actions, &A::setMasterVolume,
                         [note](double v) { note(QStringLiteral("setMasterVolume(%1)").arg(v)); });
        QObject::connect(&actions, &A::updateVolume,
                         [note](int id, double v) { note(QStringLiteral("updateVolume(%1,%2)").arg(id).arg(v)); });
        QObject::connect(&actions, &A::updatePan,
                         [note](int id, double v) { note(QStringLiteral("updatePan(%1,%2)").arg(id).arg(v)); });
        QObject::connect(&actions, &A::toggleMute, [note](int id) { note(QStringLiteral("toggleMute(%1)").arg(id)); });
        QObject::connect(&actions, &A::toggleSolo, [note](int id) { note(QStringLiteral("toggleSolo(%1)").arg(id)); });
        QObject::connect(&actions, &A::toggleRecArm,
                         [note](int id) { note(QStringLiteral("toggleRecArm(%1)").arg(id)); });
        QObject::connect(&actions, &A::loadTrackFile,
                         [note](int id) { note(QStringLiteral("loadTrackFile(%1)").arg(id)); });
        QObject::connect(&actions, &A::clearTrack, [note](int id) { note(QStringLiteral("clearTrack(%1)").arg(id)); });
        QObject::connect(&actions, &A::resetAll, [note] { note(QStringLiteral("resetAll()")); });
        QObject::connect(&actions, &A::cleanupAndExit, [note] { note(QStringLiteral("cleanupAndExit()")); });
        QObject::connect(&actions, &A::setCountInBeats,
                         [note](int b) { note(QStringLiteral("setCountInBeats(%1)").arg(b)); });
        QObject::connect(&actions, &A::setBeatsPerBar,
                         [note](int b) { note(QStringLiteral("setBeatsPerBar(%1)").arg(b)); });
        QObject::connect(&actions, &A::cycleCountIn, [note] { note(QStringLiteral("cycleCountIn()")); });
        QObject::connect(&actions, &A::cycleTimeSignature, [note] { note(QStringLiteral("cycleTimeSignature()")); });
        QObject::connect(&actions, &A::setMetronomeMode, [note](MetronomeMode m) {
            // The mode is recorded by its integer value.
            note(QStringLiteral("setMetronomeMode(%1)").arg(static_cast<int>(m)));
        });
        QObject::connect(&actions, &A::setMetronomeVolume,
                         [note](double v) { note(QStringLiteral("setMetronomeVolume(%1)").arg(v)); });
        QObject::connect(&actions, &A::setBpm, [note](int b) { note(QStringLiteral("setBpm(%1)").arg(b)); });
    }
};
