#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/engine.h"
#include "platform/audio_capture.h"

class AlertDialog;
class QComboBox;
class QStackedWidget;

// Where the audio settings dialog gets its devices and sends its choices. By default the
// audio service and the mixer controller.
struct SettingsDialogDeps {
    std::function<QCoro::Task<std::vector<engine::PlaybackDevice>>()> listOutputDevices;
    std::function<QCoro::Task<bool>(engine::PlaybackDevice)> changeOutputDevice;
    std::function<QCoro::Task<QList<platform::InputDevice>>()> listInputDevices;
    std::function<void(platform::InputDevice)> setInputDevice;
    std::function<std::optional<platform::InputDevice>()> selectedInputDevice;

    static SettingsDialogDeps fromServices();
};

// "Audio Settings": the playback device (switched at once in the engine) and the recording
// input (stored for the next take). Each choice that takes effect shows a two-second notice.
class SettingsDialog : public QWidget {
    Q_OBJECT
public:
    SettingsDialog(SettingsDialogDeps deps, QWidget* notices, QWidget* parent = nullptr);

    std::vector<engine::PlaybackDevice> outputDevices;
    QList<platform::InputDevice> inputDevices;
    std::optional<int> selectedOutputId;
    std::optional<QString> selectedInputId;
    bool isLoading = true;

    QCoro::Task<void> loadDevices();
    // Ignored while an earlier switch runs.
    QCoro::Task<void> changeOutputDevice(std::optional<int> id);
    void changeInputDevice(std::optional<QString> id);

    QComboBox* outputDropdown() const { return _outputCombo; }
    QComboBox* inputDropdown() const { return _inputCombo; }
    // "loading", "info" or "dropdown" for each section (tests).
    QString outputView() const;
    QString inputView() const;

signals:
    void loaded();

private:
    void refresh();

    SettingsDialogDeps _deps;
    QPointer<QWidget> _notices;
    QStackedWidget* _outputStack;
    QStackedWidget* _inputStack;
    QComboBox* _outputCombo;
    QComboBox* _inputCombo;
    bool _refreshing = false;
    // An output switch runs: the output dropdown is off and further switches are ignored.
    bool _switching = false;
};

// Opens the dialog over `context` and returns at once.
AlertDialog* showSettingsDialog(QWidget* context, SettingsDialogDeps deps = SettingsDialogDeps::fromServices());
