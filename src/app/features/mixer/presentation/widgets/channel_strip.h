#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "features/mixer/domain/track.h"

class Knob;
class MaterialSlider;
class TrackMeter;

// A track button of the strip: a 32 px box, lit with a glow or plain grey.
class ControlBtn : public QWidget {
    Q_OBJECT
public:
    // Room around the box for the glow.
    static constexpr int glowMargin = 12;

    ControlBtn(QString label, bool isActive, QColor activeColor, std::optional<QColor> inactiveColor,
               std::function<void()> onTap, bool isRound, QWidget* parent = nullptr);

    // Repaints only on a change.
    void setLook(bool isActive, std::optional<QColor> inactiveColor);
    void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }

    const QString& label() const { return _label; }
    bool isActive() const { return _isActive; }
    bool isRound() const { return _isRound; }
    QColor activeColor() const { return _activeColor; }
    // The fill drawn now.
    QColor fillColor() const;
    // The 32 px box in widget coordinates.
    QRectF box() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _label;
    bool _isActive;
    QColor _activeColor;
    std::optional<QColor> _inactiveColor;
    std::function<void()> _onTap;
    bool _isRound;
    bool _pressed = false;
};

// The control strip of one track: name box, pan knob, volume fader with its meter, and the
// buttons M, S, REC and DEL. It draws the track it is given and hands every gesture on.
class ChannelStrip : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(double)> onVolumeChanged;
        std::function<void(double)> onPanChanged;
        std::function<void()> onMute;
        std::function<void()> onSolo;
        std::function<void()> onRecArm;
        std::function<void()> onLoad;
        std::function<void()> onDelete;
    };

    // The strip's slot: 110 wide plus its outer margins of 4 left and right.
    static constexpr int slotWidth = 118;
    // The widget reaches this far beyond its slot so that the box shadow is not cut.
    static constexpr int outset = 8;

    ChannelStrip(const Track& track, Callbacks callbacks, double amplitude, QWidget* parent = nullptr);

    // The owner's rebuild; only what changed is repainted.
    void setTrack(const Track& track);
    void setAmplitude(double amplitude);
    void setCallbacks(Callbacks callbacks) { _callbacks = std::move(callbacks); }

    const Track& track() const { return _track; }
    bool isLoaded() const { return _track.source.has_value(); }

    // Places the strip so that its slot (margins included) is `slot`.
    void setSlot(const QRect& slot);
    // The box (110 wide) and the name box, in widget coordinates.
    QRectF box() const;
    QRectF nameBox() const;

    Knob* knob() const { return _knob; }
    MaterialSlider* fader() const { return _fader; }
    TrackMeter* meter() const { return _meter; }
    ControlBtn* muteButton() const { return _mute; }
    ControlBtn* soloButton() const { return _solo; }
    ControlBtn* recButton() const { return _rec; }
    ControlBtn* deleteButton() const { return _delete; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutChildren();
    std::optional<QColor> recInactiveColor() const;
    double nameBoxHeight() const;

    Track _track;
    Callbacks _callbacks;
    Knob* _knob;
    MaterialSlider* _fader;
    TrackMeter* _meter;
    ControlBtn* _mute;
    ControlBtn* _solo;
    ControlBtn* _rec;
    ControlBtn* _delete;
    bool _namePressed = false;
};
