#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ui/alert_dialog.h"
#include "features/mixer/domain/track.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

// Detects the tempo of the first track's recording and offers it as the metronome tempo.
// Modal; Escape or "Close" closes it in every view.
class AutoBpmDialog : public AlertDialog {
    Q_OBJECT
public:
    // Where the dialog reads from and writes to; each is called on the UI thread except
    // `analyze`, which runs on a worker thread and may throw (its message is shown).
    struct Hooks {
        std::function<std::vector<Track>()> readTracks;
        std::function<double(const QString& path)> analyze;
        std::function<void(int bpm)> setBpm;
    };
    // The mixer's tracks, a BpmDetector per analysis, and MixerNotifier::setBpm.
    static Hooks defaultHooks();

    enum class View { instruction, progress, result, failure, empty };

    // Reads the tracks once and starts the analysis of the first track's file, if it has one.
    AutoBpmDialog(QWidget* parent, Hooks hooks);

    bool isAnalyzing() const { return _isAnalyzing; }
    std::optional<double> detectedBpm() const { return _detectedBpm; }
    std::optional<QString> errorText() const { return _errorText; }
    bool hasTrack1() const { return _hasTrack1; }
    View view() const;
    // Everything the content area and the action row show, for tests.
    QWidget* content() const { return _content; }
    QPushButton* closeButton() const { return _closeButton; }
    QPushButton* setButton() const { return _setButton; }
    bool showsImageIcon() const { return _iconIsImage; }

    // The worker's entry: a new detector for one analysis.
    static double _runBpmAnalysis(const QString& path);

    // Rounded to the nearest whole number, halves away from zero.
    static int roundedBpm(double bpm);

    // Covers the parent's window and centres the card at its own size.
    void fitToWindow() override;

public slots:
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _checkTrack1();
    QCoro::Task<void> _startAnalysis(QString path);
    void _applyBpm();
    void _build();
    QWidget* _buildTitle();

    Hooks _hooks;
    bool _isAnalyzing = false;
    std::optional<double> _detectedBpm;
    std::optional<QString> _errorText;
    bool _hasTrack1 = false;
    bool _closed = false;
    bool _iconIsImage = false;

    QWidget* _content = nullptr;
    QVBoxLayout* _contentLayout = nullptr;
    QHBoxLayout* _actionLayout = nullptr;
    QPushButton* _closeButton = nullptr;
    QPushButton* _setButton = nullptr;
};

// Opens the dialog over `parent`'s window with the default hooks; it deletes itself when closed.
AutoBpmDialog* showAutoBpmDialog(QWidget* parent);
