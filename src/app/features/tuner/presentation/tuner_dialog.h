#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>

#include "alert_dialog.h"

class QLabel;
class QKeyEvent;
class TunerService;

// One guitar string of the tuner's table.
struct GuitarString {
    QString name;
    double freq;
    int octave;
};

namespace tuner {

// The big letter of the selected string; light blue with a glow while its tone sounds.
class NoteLetter : public QWidget {
    Q_OBJECT
public:
    explicit NoteLetter(QWidget* parent = nullptr);
    void setLetter(const QString& letter, bool glowing);
    QString letter() const { return _letter; }
    bool isGlowing() const { return _glowing; }
    QColor letterColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _letter;
    bool _glowing = false;
    QImage _glow; // blurred halo, rebuilt when the letter or size changes
    QSize _glowFor;
};

// A round string button: filled light blue with a white ring when selected.
class StringButton : public QWidget {
    Q_OBJECT
public:
    StringButton(const QString& name, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    QString name() const { return _name; }
    QSize sizeHint() const override;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _name;
    bool _selected = false;
    bool _pressed = false;
};

// A continuous slider from 0.0 to 1.0 in the tuner's colours.
class VolumeSlider : public QWidget {
    Q_OBJECT
public:
    explicit VolumeSlider(QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return _value; }
    // The x of the value `v` on the track, in widget coordinates.
    double xForValue(double v) const;
    QSize sizeHint() const override;

signals:
    // Every change during a drag or a tap.
    void changed(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double valueAt(double x) const;
    double _value = 0.0;
    bool _dragging = false;
};

// A key cap with a line under it.
class KeyHint : public QWidget {
    Q_OBJECT
public:
    KeyHint(const QString& keyLabel, const QString& description, QWidget* parent = nullptr);
    QString keyLabel() const { return _keyLabel; }
    QString description() const { return _description; }

private:
    QString _keyLabel;
    QString _description;
};

// The tuner's icon: the asset in a tinted box, or the note glyph when the asset is missing.
class TunerIcon : public QWidget {
    Q_OBJECT
public:
    TunerIcon(const QString& imagePath, QWidget* parent = nullptr);
    bool showsImage() const { return !_image.isNull(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _image;
};

} // namespace tuner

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
    tuner::VolumeSlider* _slider = nullptr;
    DialogTextButton* _closeButton = nullptr;
};

// Opens a new tuner over the window of `parent`, without blocking; it deletes itself when
// closed. Every opening starts afresh: low E, no tone, volume 0.5.
TunerDialog* showTunerDialog(QWidget* parent);
