#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "features/mixer/presentation/mixer_provider.h"
#include "ui/icon_button.h"
#include "features/mixer/presentation/widgets/mixer_actions.h"
#include "features/mixer/presentation/widgets/project_button.h"
#include "features/mixer/presentation/widgets/quit_button.h"
#include "features/mixer/presentation/widgets/record_button.h"
#include "features/mixer/presentation/widgets/track_row.h"
// The tempo dialog was declared here; its users still find it through this header.
#include "features/mixer/presentation/widgets/tempo_dialog.h"

class AppTitle;
class ChannelStrip;
class MixerKeyHandler;
class MasterChannelStrip;
class MetronomePanel;
class TimeSlider;
class QBoxLayout;
class QKeyEvent;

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
    // A given controller (its state) and operations (tests); `actions` outlives the screen, and
    // none gives operations that reach nothing.
    MixerScreen(MixerNotifier& notifier, MixerActions* actions, QWidget* parent = nullptr);
    ~MixerScreen() override;

    const MixerState& state() const { return _state; }
    MixerNotifier& notifier() const { return *_notifier; }
    MixerActions& actions() const { return *_actions; }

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
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void init();
    void build();
    void buildAppBar(QBoxLayout* column);
    void buildProjectButtons();
    void buildToolButtons();
    void buildTrackArea(QBoxLayout* column);
    void buildTransportBar();
    void buildMetronomePanel();
    void connectStrip(ChannelStrip* strip);
    void installKeys();
    void apply(const MixerState& state);
    void applyTransport(const MixerState& state);
    void layoutBody();
    void layoutTransport();
    void layoutAppBar();

    MixerNotifier* _notifier;
    MixerActions* _actions;
    MixerState _state;
    std::unique_ptr<MixerKeyHandler> _keys;
    KeyHandler _keyHandler;
    bool _focusedOnce = false;

    QWidget* _appBar = nullptr;
    AppTitle* _title = nullptr;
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
