#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

#include "features/mixer/domain/track.h"

class ControlBtn;
class Knob;
class MaterialSlider;
class NameBox;
class TrackMeter;

// The control strip of one track: name box, pan knob, volume fader with its meter, and the
// buttons M, S, REC and DEL. It draws the track it is given and hands every gesture on as a
// signal.
class ChannelStrip : public QWidget {
    Q_OBJECT
public:
    // The strip's slot: 110 wide plus its outer margins of 4 left and right.
    static constexpr int slotWidth = 118;
    // The widget reaches this far beyond its slot so that the box shadow is not cut.
    static constexpr int outset = 8;

    ChannelStrip(const Track& track, double amplitude, QWidget* parent = nullptr);

    // The owner's rebuild; only what changed is repainted.
    void setTrack(const Track& track);
    void setAmplitude(double amplitude);

    const Track& track() const { return _track; }
    bool isLoaded() const { return _track.source.has_value(); }

    // Places the strip so that its slot (margins included) is `slot`.
    void setSlot(const QRect& slot);
    // The box (110 wide) and the name box, in widget coordinates.
    QRectF box() const;
    QRectF nameBox() const;

    NameBox* nameButton() const { return _name; }
    Knob* knob() const { return _knob; }
    MaterialSlider* fader() const { return _fader; }
    TrackMeter* meter() const { return _meter; }
    ControlBtn* muteButton() const { return _mute; }
    ControlBtn* soloButton() const { return _solo; }
    ControlBtn* recButton() const { return _rec; }
    ControlBtn* deleteButton() const { return _delete; }

signals:
    void volumeChanged(double volume);
    void panChanged(double pan);
    void muteClicked();
    void soloClicked();
    void recArmClicked();
    void loadClicked();
    void deleteClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    std::optional<QColor> recInactiveColor() const;

    Track _track;
    NameBox* _name;
    Knob* _knob;
    MaterialSlider* _fader;
    TrackMeter* _meter;
    ControlBtn* _mute;
    ControlBtn* _solo;
    ControlBtn* _rec;
    ControlBtn* _delete;
};
