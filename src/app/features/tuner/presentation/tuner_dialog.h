#pragma once

#include <QString>
#include <array>
#include <memory>

#include "ui/alert_dialog.h"
#include "features/tuner/presentation/key_hint.h"
#include "features/tuner/presentation/note_letter.h"
#include "features/tuner/presentation/string_button.h"
#include "features/tuner/presentation/tuner_icon.h"
#include "features/tuner/presentation/volume_slider.h"

class QButtonGroup;
class QLabel;
class QKeyEvent;
class TunerService;

// One guitar string of the tuner's table.
struct GuitarString {
    QString name;
    double freq;
    int octave;
};

// The modal tuner: six guitar strings, their reference tone as an endless loop, the volume.
// Driven by keys (Tab / arrows / Space / Up / Down / Escape) or the mouse. The tone stops
// however the dialog goes away.
class TunerDialog : public AlertDialog {
    Q_OBJECT
public:
    explicit TunerDialog(QWidget* parent);
    ~TunerDialog() override;

    static const std::array<GuitarString, 6>& guitarStrings();
    // Where the title's icon is read from; tests point it elsewhere to see the fallback.
    static QString iconPath;

    int selectedString() const { return _selectedString; }
    bool tonePlaying() const { return _tonePlaying; }
    double toneVolume() const { return _toneVolume; }
    TunerService& tunerService() { return *_tunerService; }

    // The views, for tests.
    tuner::NoteLetter* letterView() const { return _letter; }
    QLabel* frequencyLabel() const { return _frequency; }
    tuner::StringButton* stringButton(int index) const { return _stringButtons.at(index); }
    tuner::VolumeSlider* volumeSlider() const { return _slider; }
    tuner::TunerIcon* icon() const { return _icon; }
    DialogTextButton* closeButton() const { return _closeButton; }
    QList<tuner::KeyHint*> keyHints() const;

    void done(int result) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Returns whether the key was one of the dialog's own.
    bool _handleKey(QKeyEvent* event);
    void _changeNote(int index);
    void _togglePlay();
    void _adjustVolume(double step);
    void _setVolume(double volume);
    void _dispose();
    void _refresh();

    std::unique_ptr<TunerService> _tunerService;
    int _selectedString = 0;
    bool _tonePlaying = false;
    double _toneVolume = 0.5;
    bool _disposed = false;

    tuner::TunerIcon* _icon = nullptr;
    tuner::NoteLetter* _letter = nullptr;
    QLabel* _frequency = nullptr;
    std::array<tuner::StringButton*, 6> _stringButtons{};
    QButtonGroup* _strings = nullptr;
    tuner::VolumeSlider* _slider = nullptr;
    DialogTextButton* _closeButton = nullptr;
};

// Opens a new tuner over the window of `parent`, without blocking; it deletes itself when
// closed. Every opening starts afresh: low E, no tone, volume 0.5.
TunerDialog* showTunerDialog(QWidget* parent);
