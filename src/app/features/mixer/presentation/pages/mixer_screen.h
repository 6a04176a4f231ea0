#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "features/mixer/presentation/mixer_provider.h"
#include "features/mixer/presentation/widgets/mixer_actions.h"
#include "features/mixer/presentation/widgets/tap_area.h"

class AlertDialog;
class ChannelStrip;
class MixerKeyHandler;
class MasterChannelStrip;
class MetronomePanel;
class TimeSlider;
class QKeyEvent;
class QScrollBar;

// The tempo typed in the tempo entry: a whole number (white space around it, a sign, decimal
// digits, or hexadecimal after 0x) from 30 to 300; anything else is none.
std::optional<int> parseBpmText(const QString& text);

// Opens the modal "Set Tempo" dialog over `context` and returns at once. "Set" or Enter calls
// `setBpm` with an accepted tempo and closes; unusable text leaves the dialog open.
AlertDialog* showBpmDialog(QWidget* context, std::function<void(int)> setBpm, int bpm);

// An outlined text button of the app bar: LOAD, SAVE, EXPORT, TUNER, AUTO-BPM.
class ProjectButton : public TapArea {
    Q_OBJECT
public:
    ProjectButton(QString label, std::function<void()> onTap, QColor color, QWidget* parent = nullptr);
    const QString& label() const { return _label; }
    QColor color() const { return _color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _label;
    QColor _color;
};

// An icon button: a Material glyph in a square with a round hover highlight.
class IconButton : public TapArea {
    Q_OBJECT
public:
    IconButton(char16_t glyph, double iconSize, QColor color, std::function<void()> onTap, QWidget* parent = nullptr);
    void setGlyph(char16_t glyph);
    char16_t glyph() const { return _glyph; }
    QColor color() const { return _color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t _glyph;
    double _iconSize;
    QColor _color;
};

// The white outlined QUIT button.
class QuitButton : public TapArea {
    Q_OBJECT
public:
    QuitButton(std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

};

// The record button: a red ring, filled while recording.
class RecordButton : public TapArea {
    Q_OBJECT
public:
    RecordButton(bool isRecording, std::function<void()> onTap, QWidget* parent = nullptr);
    void setRecording(bool isRecording);
    bool isRecording() const { return _isRecording; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _isRecording;
};

// The row of channel strips: spread over the width when they fit, else scrolling sideways.
class TrackRow : public QWidget {
    Q_OBJECT
public:
    using StripFactory = std::function<ChannelStrip*(const Track&, double amplitude, QWidget* parent)>;

    TrackRow(StripFactory factory, QWidget* parent = nullptr);

    void setTracks(const MixerState& state);
    const std::vector<ChannelStrip*>& strips() const { return _strips; }
    bool isScrolling() const { return _scrolling; }
    // The slot (margins included) of strip `index`, in row coordinates.
    QRect slot(int index) const;
    QScrollBar* scrollBar() const { return _scrollBar; }

    // The width the strips need: n × 110 + (n − 1) × 8.
    static int neededWidth(int count);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layoutStrips();

    StripFactory _factory;
    std::vector<ChannelStrip*> _strips;
    QScrollBar* _scrollBar;
    bool _scrolling = false;
};

// The main screen: the app bar, the track row with the master strip, the transport bar and the
// floating metronome panel. It is the focus node of the page: every key event reaches the key
// handler first.
class MixerScreen : public QWidget {
    Q_OBJECT
public:
    // Returns true when the event stops here.
    using KeyHandler = std::function<bool(QKeyEvent* event)>;

    // The one controller of the run and its operations.
    explicit MixerScreen(QWidget* parent = nullptr);
    // A given controller (its state) and operations (tests).
    MixerScreen(MixerNotifier& notifier, MixerActions actions, QWidget* parent = nullptr);
    ~MixerScreen() override;

    const MixerState& state() const { return _state; }
    MixerNotifier& notifier() const { return *_notifier; }
    const MixerActions& actions() const { return _actions; }

    // The keyboard shortcuts are installed at construction; a test may put its own handler here.
    void setKeyHandler(KeyHandler handler) { _keyHandler = std::move(handler); }

    // The dialogs this screen opens. Each opens modally over the screen and returns at once.
    virtual void openTunerDialog();
    virtual void openAutoBpmDialog();
    virtual void openSettingsDialog();
    virtual void openHelpDialog();
    virtual void openAboutDialog();
    virtual void confirmReset();
    virtual void confirmQuit();
    virtual void confirmDeleteTrack(int trackId);

    // Parts, for tests and the keyboard.
    TrackRow* trackRow() const { return _trackRow; }
    MasterChannelStrip* masterStrip() const { return _master; }
    MetronomePanel* metronomePanel() const { return _panel; }
    // Present only while the longest track is longer than zero.
    TimeSlider* timeSlider() const;
    IconButton* playButton() const { return _play; }
    IconButton* stopButton() const { return _stop; }
    RecordButton* recordButton() const { return _record; }
    const std::vector<ProjectButton*>& projectButtons() const { return _projectButtons; }
    const std::vector<IconButton*>& toolButtons() const { return _toolButtons; }
    QuitButton* quitButton() const { return _quit; }
    QWidget* body() const { return _body; }
    QWidget* transportBar() const { return _transport; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void installKeys();
    void apply(const MixerState& state);
    void layoutBody();
    void layoutTransport();
    void layoutAppBar();

    MixerNotifier* _notifier;
    MixerActions _actions;
    MixerState _state;
    std::unique_ptr<MixerKeyHandler> _keys;
    KeyHandler _keyHandler;
    bool _focusedOnce = false;

    QWidget* _appBar = nullptr;
    QWidget* _title = nullptr;
    QWidget* _body = nullptr;
    QWidget* _transport = nullptr;
    QWidget* _divider = nullptr;
    TrackRow* _trackRow = nullptr;
    MasterChannelStrip* _master = nullptr;
    MetronomePanel* _panel = nullptr;
    QPointer<TimeSlider> _timeSlider;
    IconButton* _play = nullptr;
    IconButton* _stop = nullptr;
    RecordButton* _record = nullptr;
    std::vector<ProjectButton*> _projectButtons;
    std::vector<IconButton*> _toolButtons;
    QuitButton* _quit = nullptr;

    friend class MixerScreenLayout;
};
