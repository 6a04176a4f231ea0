#pragma once

#include <QWidget>
#include <vector>

#include "features/mixer/presentation/mixer_provider.h"

class BeatDisc;
class ModeButton;
class MetronomeSlider;
class PlaybackTimer;
class QButtonGroup;
class SmallModeButton;
class VolumeMeter;

// The floating metronome panel: count-in and bar chips, modes, click volume, tempo, the beat
// disc, the input level while recording, and the elapsed time below. It shows the published
// state only; its controls ask for changes through its signals.
class MetronomePanel : public QWidget {
    Q_OBJECT
public:
    // Room around the box for its shadow.
    static constexpr int shadowMargin = 22;
    static constexpr int boxWidth = 220;

    explicit MetronomePanel(const MixerState& state, QWidget* parent = nullptr);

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

signals:
    void countInBeatsChosen(int beats);
    void beatsPerBarChosen(int beats);
    void metronomeModeChosen(MetronomeMode mode);
    void metronomeVolumeChosen(double volume);
    // A whole number: from the slider, halves away from zero, or typed in the tempo entry.
    void bpmChosen(int bpm);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutChildren();
    void apply(const MixerState& state, bool first);

    MixerState _state;
    QButtonGroup* _countInGroup;
    QButtonGroup* _barGroup;
    QButtonGroup* _modeGroup;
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
