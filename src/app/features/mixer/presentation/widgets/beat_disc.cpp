/*
 * A 220 px square for the beat disc. While active, a metronome ticker fills it; otherwise it
 * paints a still ring. A 60 px centre label sits on top in both cases. isActive is only whether
 * the ticker exists, so setState's creating or deleting it also decides the centre's look.
 */
#include "features/mixer/presentation/widgets/beat_disc.h"

#include <QPainter>

#include "features/mixer/presentation/widgets/beat_disc_centre.h"
#include "features/mixer/presentation/widgets/metronome_ticker.h"
#include "ui/theme.h"

BeatDisc::BeatDisc(QWidget* parent) : QWidget(parent), _centre(new BeatDiscCentre(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(2 * extent, 2 * extent);
    // Centres the label: 110 - 30 = 80 on both axes.
    _centre->move(extent - BeatDiscCentre::diameter / 2, extent - BeatDiscCentre::diameter / 2);
    _centre->setLook(centreColor(), centreText(), centreTextColor());
}

QColor BeatDisc::centreColor() const { return isActive() ? palette::white : palette::beatDiscIdle; }
QString BeatDisc::centreText() const { return _countIn ? QStringLiteral("COUNT") : QStringLiteral("VISUAL"); }
QColor BeatDisc::centreTextColor() const { return _countIn ? palette::red : palette::lightBlue200; }

void BeatDisc::setState(bool active, bool countIn) {
    // Worked out before the ticker changes, since isActive reads the ticker itself.
    const bool changed = active != isActive() || countIn != _countIn;
    _countIn = countIn;
    if (active && !_ticker) {
        // A new ticker shows only the beats that come after it.
        _ticker = new MetronomeTicker(1.5, this);
        _ticker->setGeometry(rect());
        _ticker->show();
        // The new ticker is the newest child and would stack over the centre; raising keeps the
        // label on top.
        _centre->raise();
    } else if (!active && _ticker) {
        // The QPointer becomes null when the ticker is destroyed, which turns isActive false.
        delete _ticker.data();
    }
    if (changed) {
        // The 82 px square around the middle covers the 80 px ring and its 2 px pen.
        update(QRect(extent - 41, extent - 41, 82, 82));
        _centre->setLook(centreColor(), centreText(), centreTextColor());
    }
}

void BeatDisc::paintEvent(QPaintEvent*) {
    if (isActive()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette::white24, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(extent, extent), diameter / 2 - 1, diameter / 2 - 1);
}
