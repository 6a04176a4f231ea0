/*
 * Shows the tempo of the first track's recording in a modal card and, on Set, hands it to the
 * metronome. The constructor builds the title, content and action rows and then checks track 1;
 * with an audio path it starts a coroutine that runs the analysis on a worker thread. Four fields
 * (_hasTrack1, _isAnalyzing, _detectedBpm, _errorText) decide through view() what _build shows, so
 * every change to them must be followed by _build. A worker's exception reaches the UI thread as
 * an AnalysisFailure, and a result that arrives after the dialog is closed or destroyed is
 * dropped.
 */
#include "features/bpm/presentation/auto_bpm_dialog.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QException>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include <qcoro/qcorofuture.h>

#include "ui/dialog_style.h"
#include "features/bpm/domain/bpm_detector.h"
#include "ui/filled_button.h"
#include "ui/material_icons.h"
#include "ui/progress_ring.h"
#include "ui/rounded_box.h"
#include "ui/theme.h"

namespace {

const QColor kAccent = palette::lightGreen;
constexpr int kRadius = 16;
// Used for the card's layout margins, the pen width of its outline and the inset of that outline,
// so all three stay in step.
constexpr int kBorder = 2;
// Fixed width of the content area and of every wrapped text, so a long message grows the card
// downwards, not sideways.
constexpr int kContentWidth = 450;

// The error of an analysis, carried from the worker to the UI thread with its text.
class AnalysisFailure : public QException {
public:
    // _bytes is built from _text, which works only because _text is declared first: members are
    // initialised in declaration order, not in the order of this list.
    explicit AnalysisFailure(QString text) : _text(std::move(text)), _bytes(_text.toUtf8()) {}
    // raise and clone let QFuture carry this exception to the awaiting thread. An exception that
    // is not a QException arrives only as a QUnhandledException, without its text.
    void raise() const override { throw *this; }
    AnalysisFailure* clone() const override { return new AnalysisFailure(*this); }
    // The pointer stays valid as long as this object, because _bytes keeps the UTF-8 copy.
    const char* what() const noexcept override { return _bytes.constData(); }
    const QString& text() const { return _text; }

private:
    QString _text;
    QByteArray _bytes;
};

// The worker gets its own copies: the path and the analysis, nothing of the dialog. (Built
// outside the coroutine: temporaries inside a co_await expression are not safe with GCC 12.)
QFuture<double> runInWorker(std::function<double(const QString&)> analyze, QString path) {
    return QtConcurrent::run([analyze = std::move(analyze), path = std::move(path)]() -> double {
        try {
            return analyze(path);
        } catch (const std::exception& e) {
            throw AnalysisFailure(QString::fromUtf8(e.what()));
        }
    });
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* l = dialogstyle::label(text, font, color, parent);
    // Plain text, so an error message or a file path containing markup characters is shown as
    // written.
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

AutoBpmDialog::AutoBpmDialog(QWidget* parent, Hooks hooks)
    : AlertDialog(parent), _hooks(std::move(hooks)) {
    setWindowTitle(QStringLiteral("Auto-BPM"));

    // The card holds its own title and action row, between the alert's hidden ones, and is as
    // large as they need.
    QVBoxLayout* cardLayout = this->cardLayout();
    cardLayout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    cardLayout->setSpacing(0);
    cardLayout->setSizeConstraint(QLayout::SetFixedSize);
    // Indices 1, 2 and 3 put the title, content and actions in order between the alert's own
    // hidden rows at 0 and 4.
    cardLayout->insertWidget(1, _buildTitle());

    auto* contentBox = new QWidget(card());
    auto* contentPadding = new QVBoxLayout(contentBox);
    contentPadding->setContentsMargins(24, 8, 24, 24);
    _content = new QWidget(contentBox);
    _content->setFixedWidth(kContentWidth);
    _contentLayout = new QVBoxLayout(_content);
    _contentLayout->setContentsMargins(0, 0, 0, 0);
    _contentLayout->setSpacing(0);
    _contentLayout->setAlignment(Qt::AlignHCenter);
    contentPadding->addWidget(_content);
    cardLayout->insertWidget(2, contentBox);

    auto* actions = new QWidget(card());
    _actionLayout = new QHBoxLayout(actions);
    _actionLayout->setContentsMargins(24, 0, 24, 24);
    _actionLayout->setSpacing(8);
    _actionLayout->addStretch(1);
    _closeButton = new DialogTextButton(QStringLiteral("Close"), palette::white54, actions);
    _setButton = new FilledButton(QStringLiteral("Set"), kAccent, palette::black, actions);
    for (QPushButton* button : {_closeButton, _setButton}) {
        // Keys belong to the dialog: Enter or Space must not press a button.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        _actionLayout->addWidget(button);
    }
    // Close, Escape and any other reject all pass through done(), which marks the dialog closed
    // for the running analysis.
    connect(_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(_setButton, &QPushButton::clicked, this, [this] { _applyBpm(); });
    cardLayout->insertWidget(3, actions);

    // This may start the analysis, which builds the progress view at once. The _build that follows
    // builds the instruction view when no analysis was started.
    _checkTrack1();
    _build();
    // Called here because _build fits only a visible dialog, and during construction the dialog is
    // not yet shown.
    fitToWindow();
}

QWidget* AutoBpmDialog::_buildTitle() {
    auto* title = new QWidget(card());
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(0);

    auto* iconBox = new RoundedBox(palette::lightGreen20, 8, title);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(8, 8, 8, 8);
    const QPixmap image(QStringLiteral(":/assets/auto_bpm_icon.png"));
    // Records which icon is shown. A missing resource image falls back to a 24 px glyph instead of
    // an empty box.
    _iconIsImage = !image.isNull();
    if (_iconIsImage) {
        auto* picture = new QLabel(iconBox);
        picture->setFixedSize(32, 32);
        picture->setPixmap(image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->setAlignment(Qt::AlignCenter);
        iconLayout->addWidget(picture);
    } else {
        iconLayout->addWidget(icons::label(icons::speed, 24, kAccent, iconBox));
    }
    row->addWidget(iconBox, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addWidget(label(QStringLiteral("Auto-BPM"), dialogstyle::roboto(24), palette::white, title), 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(label(QStringLiteral("ESC to Close"), dialogstyle::roboto(12), palette::white38, title), 0, Qt::AlignVCenter);
    return title;
}

void AutoBpmDialog::_checkTrack1() {
    // Without a readTracks hook the track list is empty, which leaves the flags untouched.
    const std::vector<Track> tracks = _hooks.readTracks ? _hooks.readTracks() : std::vector<Track>{};
    if (tracks.empty()) {
        return;
    }
    const Track& first = tracks.front();
    // A path that is present but empty counts as no recording, just like a missing path.
    if (first.audioFilePath && !first.audioFilePath->isEmpty()) {
        _hasTrack1 = true;
        _startAnalysis(*first.audioFilePath);
    } else {
        _hasTrack1 = false;
    }
}

// The path is taken by value because the coroutine outlives the call and must own what it reads
// after suspending.
QCoro::Task<void> AutoBpmDialog::_startAnalysis(QString path) {
    _isAnalyzing = true;
    _errorText.reset();
    _build();

    // While the worker runs, the dialog may be destroyed. After the co_await, only self is used,
    // never bare members.
    QPointer<AutoBpmDialog> self(this);
    QFuture<double> analysis = runInWorker(_hooks.analyze, path);
    try {
        const double bpm = co_await analysis;
        // A closed dialog keeps its last view. The worker still finishes, but its result is
        // dropped.
        if (!self || self->_closed) {
            co_return;
        }
        self->_isAnalyzing = false;
        self->_detectedBpm = bpm;
    } catch (const std::exception& e) {
        if (!self || self->_closed) {
            co_return;
        }
        self->_isAnalyzing = false;
        self->_errorText = QStringLiteral("Analýza selhala: ") + QString::fromUtf8(e.what());
    }
    // Reached only with a live, open dialog, because both branches above return otherwise.
    self->_build();
}

double AutoBpmDialog::_runBpmAnalysis(const QString& path) {
    // A fresh detector for each call. It blocks, so it belongs on the worker and never on the UI
    // thread.
    BpmDetector detector;
    return detector.analyzeAudioFile(path);
}

int AutoBpmDialog::roundedBpm(double bpm) {
    const double r = std::round(bpm); // halves away from zero
    if (std::isnan(r)) {
        return 0;
    }
    // Clamped before the cast, because converting an out-of-range double to int is undefined. For
    // example, 1e12 gives INT_MAX and 127.5 gives 128.
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(r);
}

void AutoBpmDialog::_applyBpm() {
    // With no tempo, Set does nothing and the dialog stays open.
    if (!_detectedBpm) {
        return;
    }
    if (_hooks.setBpm) {
        _hooks.setBpm(roundedBpm(*_detectedBpm));
    }
    // The dialog is accepted even when no setBpm hook is present.
    accept();
}

AutoBpmDialog::View AutoBpmDialog::view() const {
    // The checks run in priority order: a missing track wins over everything, and a result wins
    // over an error text.
    if (!_hasTrack1) {
        return View::instruction;
    }
    if (_isAnalyzing) {
        return View::progress;
    }
    if (_detectedBpm) {
        return View::result;
    }
    if (_errorText) {
        return View::failure;
    }
    return View::empty;
}

void AutoBpmDialog::_build() {
    while (QLayoutItem* item = _contentLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden at once so the old view disappears now; deletion waits for the event loop.
            // Spacer items have no widget and are freed with their item.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto add = [this](QWidget* w) {
        _contentLayout->addWidget(w, 0, Qt::AlignHCenter);
        // At once, not on the layout's queued show: the view is complete when _build returns.
        w->show();
    };
    switch (view()) {
    case View::instruction: {
        auto* text = new QLabel(_content);
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        text->setFixedWidth(kContentWidth);
        text->setAlignment(Qt::AlignHCenter);
        text->setFont(dialogstyle::roboto(14));
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, palette::white70);
        text->setPalette(p);
        text->setText(QStringLiteral(
            "<div align=\"center\" style=\"line-height:150%\">Auto-detection sets the metronome based on the "
            "recording in the first track. Record your musical idea into the first track or load audio from disk, "
            "then press the AUTO-BPM button. The application will estimate the metronome value from the "
            "recording.</div>"));
        add(text);
        _contentLayout->addSpacing(20);
        add(icons::label(icons::musicOff, 48, palette::white24, _content));
        break;
    }
    case View::progress:
        add(new ProgressRing(kAccent, 6, Qt::SquareCap, _content));
        _contentLayout->addSpacing(16);
        add(label(QStringLiteral("Analyzing recording..."), dialogstyle::roboto(14), palette::white54, _content));
        break;
    case View::result: {
        add(label(QStringLiteral("Detected Tempo:"), dialogstyle::roboto(16), palette::white54, _content));
        _contentLayout->addSpacing(8);
        auto* tempo = label(QString::number(roundedBpm(*_detectedBpm)) + QStringLiteral(" BPM"),
                            dialogstyle::roboto(48, true), kAccent, _content);
        auto* glow = new QGraphicsDropShadowEffect(tempo);
        glow->setColor(kAccent);
        glow->setBlurRadius(20);
        glow->setOffset(0, 0);
        tempo->setGraphicsEffect(glow);
        add(tempo);
        _contentLayout->addSpacing(16);
        add(label(QStringLiteral("Do you want to adjust the metronome?"), dialogstyle::roboto(14), palette::white70, _content));
        break;
    }
    case View::failure: {
        auto* text = label(*_errorText, dialogstyle::roboto(14), palette::redAccent, _content);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter);
        text->setFixedWidth(kContentWidth);
        add(text);
        break;
    }
    case View::empty:
        break;
    }
    // Set is offered only while a tempo exists, so _applyBpm's own check is a second guard.
    _setButton->setVisible(_hasTrack1 && _detectedBpm.has_value());
    if (isVisible()) {
        fitToWindow();
    }
}

void AutoBpmDialog::fitToWindow() {
    QWidget* box = card();
    box->adjustSize();
    if (QWidget* w = parentWidget()) {
        // Covers the parent window in screen coordinates, so the backdrop dims the whole window.
        setGeometry(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    } else {
        // Without a parent, the dialog leaves a 48 px margin on every side of the card.
        resize(box->size() + QSize(96, 96));
    }
    // Centres the card. For example, an 800 px wide dialog with a 500 px card puts the card at x =
    // 150.
    box->move((width() - box->width()) / 2, (height() - box->height()) / 2);
    update();
}

void AutoBpmDialog::done(int result) {
    // Set before the base call so that a result still on its way is ignored, whichever way the
    // dialog was closed.
    _closed = true;
    AlertDialog::done(result);
}

void AutoBpmDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintBackdrop(p, palette::black54);
    // A pen is centred on its path, so insetting by half the border keeps the whole stroke inside
    // the card's geometry.
    const QRectF card = QRectF(this->card()->geometry()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0);
    p.setPen(QPen(kAccent, kBorder));
    p.setBrush(palette::toolDialog);
    p.drawRoundedRect(card, kRadius, kRadius);
}

void AutoBpmDialog::showEvent(QShowEvent* event) {
    AlertDialog::showEvent(event);
    // The keys go to the dialog itself, not to a button.
    setFocus(Qt::ActiveWindowFocusReason);
}

void AutoBpmDialog::keyPressEvent(QKeyEvent* event) {
    // Only a fresh key-down of Escape; repeats and every other key are not ours.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
        event->accept();
        reject();
        return;
    }
    // QDialog's own key handling is skipped, so Enter and Return cannot trigger a default button.
    // The ignored event passes on to the parent.
    event->ignore();
}
