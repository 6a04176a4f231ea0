#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "features/mixer/presentation/mixer_provider.h"
#include "features/mixer/presentation/widgets/paint_support.h"
#include "features/mixer/presentation/widgets/tap_area.h"

class MaterialSlider;
class PlaybackTimer;
class MixerActions;

// A number with exactly one decimal, halves away from zero on the exact value (-12.25 is -12.3).
QString fixedOneDecimal(double value);

// A chip of the count-in and bar rows.
class SmallModeButton : public TapArea {
    Q_OBJECT
public:
    SmallModeButton(QString label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    const QString& label() const { return _label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _label;
    bool _selected;
};

// A metronome mode button: its colour as a 2 px border and label when selected, a faded label
// otherwise.
class ModeButton : public TapArea {
    Q_OBJECT
public:
    ModeButton(QString label, QColor color, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    const QString& label() const { return _label; }
    QColor labelColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _label;
    QColor _color;
    bool _selected;
};

// One slider row of the panel: a label column, the slider and a value column that may be tapped.
class MetronomeSlider : public QWidget {
    Q_OBJECT
public:
    MetronomeSlider(QString label, double value, double min, double max, std::function<void(double)> onChanged,
                    QString valueText, std::function<void()> onValueTap = {}, QWidget* parent = nullptr);
    void setValue(double value, const QString& valueText);
    const QString& valueText() const { return _valueText; }
    MaterialSlider* slider() const { return _slider; }
    // The tappable value column.
    QRectF valueBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _label;
    double _min;
    double _max;
    std::function<void(double)> _onChanged;
    QString _valueText;
    std::function<void()> _onValueTap;
    MaterialSlider* _slider;
    bool _pressed = false;
};

// The input level bar while recording: -60 dBFS empty, 0 dBFS full, red above 0.9 of it.
class VolumeMeter : public QWidget {
    Q_OBJECT
public:
    explicit VolumeMeter(double level, QWidget* parent = nullptr);
    void setLevel(double level);
    double fraction() const;
    QColor barColor() const;
    QString levelText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _level;
};

// The flashing beat disc: each tick makes it rise to full in 100 ms and fall back in 100 ms.
class MetronomeTicker : public QWidget {
    Q_OBJECT
public:
    MetronomeTicker(double scaleFactor, QWidget* parent = nullptr);

    // The flash value now, 0..1.
    double flash() const { return _v; }
    bool isAnimating() const { return _ticker.isTicking(); }
    // One frame at once (tests).
    void tick() { _onFrame(); }

public slots:
    // One beat: the flash starts again from 0.
    void onBeat();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _onFrame();
    // What a flash of value `v` covers.
    QRect flashBounds(double v) const;

    double _scale;
    QImage _frame;
    double _v = 0.0;
    bool _rising = false;
    std::chrono::microseconds _phaseStart{0};
    ui::FrameTicker _ticker;
};

// The beat disc's two layers: the ticker (or a still ring) and the centre with its label.
class BeatDisc : public QWidget {
    Q_OBJECT
public:
    // Room around the 80 px square for the scaled flash and its glow.
    static constexpr int extent = 110;

    explicit BeatDisc(QWidget* parent = nullptr);
    void setState(bool active, bool countIn);
    bool isActive() const { return _ticker != nullptr; }
    MetronomeTicker* ticker() const { return _ticker; }
    QColor centreColor() const;
    QString centreText() const;
    QColor centreTextColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Centre;
    QPointer<MetronomeTicker> _ticker;
    Centre* _centre;
    bool _countIn = false;
};

// The floating metronome panel: count-in and bar chips, modes, click volume, tempo, the beat
// disc, the input level while recording, and the elapsed time below.
class MetronomePanel : public QWidget {
    Q_OBJECT
public:
    // Room around the box for its shadow.
    static constexpr int shadowMargin = 22;
    static constexpr int boxWidth = 220;

    // `actions` outlives the panel.
    MetronomePanel(const MixerState& state, MixerActions* actions, QWidget* parent = nullptr);

    // The owner's rebuild; only what changed repaints.
    void setMixerState(const MixerState& state);

    // Opens the tempo entry (the tempo readout's tap).
    void openTempoDialog();

    QRectF box() const;
    const std::vector<SmallModeButton*>& countInChips() const { return _countIn; }
    const std::vector<SmallModeButton*>& barChips() const { return _bars; }
    const std::vector<ModeButton*>& modeButtons() const { return _modes; }
    MetronomeSlider* volumeSlider() const { return _volume; }
    MetronomeSlider* tempoSlider() const { return _tempo; }
    BeatDisc* beatDisc() const { return _disc; }
    // Present only while recording.
    VolumeMeter* volumeMeter() const { return _meter; }
    PlaybackTimer* timer() const { return _timer; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutChildren();
    void apply(const MixerState& state, bool first);

    MixerState _state;
    QPointer<MixerActions> _actions;
    std::vector<SmallModeButton*> _countIn;
    std::vector<SmallModeButton*> _bars;
    std::vector<ModeButton*> _modes;
    MetronomeSlider* _volume;
    MetronomeSlider* _tempo;
    BeatDisc* _disc;
    VolumeMeter* _meter = nullptr;
    PlaybackTimer* _timer;
    // Rows and texts in widget coordinates, from the layout.
    double _countInRowY = 0;
    double _barRowY = 0;
    double _dividerY = 0;
    double _headingY = 0;
    double _levelSlotY = 0;
    double _boxHeight = 0;
};
