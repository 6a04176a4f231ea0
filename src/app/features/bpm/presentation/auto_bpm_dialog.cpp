#include "features/bpm/presentation/auto_bpm_dialog.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QException>
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include <qcoro/qcorofuture.h>

#include "features/bpm/domain/bpm_detector.h"
#include "theme.h"

namespace {

const QColor kAccent = palette::lightGreen;
const QColor kBackground = palette::masterStrip; // 0xFF222222
const QColor kIconBox = QColor::fromRgba(0x3369F0AE);
const QColor kBarrier = QColor::fromRgba(0x8A000000);
constexpr int kRadius = 16;
constexpr int kBorder = 2;
constexpr int kContentWidth = 450;

// Glyphs of the Material Icons font.
const QChar kMusicOffGlyph(0xE440);
const QChar kFallbackGlyph(0xE9E4); // "speed"

// The error of an analysis, carried from the worker to the UI thread with its text.
class AnalysisFailure : public QException {
public:
    explicit AnalysisFailure(QString text) : _text(std::move(text)), _bytes(_text.toUtf8()) {}
    void raise() const override { throw *this; }
    AnalysisFailure* clone() const override { return new AnalysisFailure(*this); }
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

QFont textFont(int pixelSize, int weight = QFont::Normal) {
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(pixelSize);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

QFont iconFont(int pixelSize) {
    static const QString family = [] {
        const QString name = QStringLiteral("Material Icons");
        if (QFontDatabase::families().contains(name)) {
            return name;
        }
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(
            "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        const QStringList loaded = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return loaded.isEmpty() ? name : loaded.first();
    }();
    QFont f(family);
    f.setPixelSize(pixelSize);
    return f;
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QLabel* glyph(QChar code, int size, const QColor& color, QWidget* parent) {
    auto* l = label(QString(code), iconFont(size), color, parent);
    l->setFixedSize(size, size);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A filled rounded box behind its child.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(const QColor& color, int radius, QWidget* parent) : QWidget(parent), _color(color), _radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawRoundedRect(rect(), _radius, _radius);
    }

private:
    QColor _color;
    int _radius;
};

// An indeterminate circular progress indicator: a turning arc.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    ProgressRing(const QColor& color, QWidget* parent) : QWidget(parent), _color(color) {
        setFixedSize(36, 36);
        _timer.setInterval(16);
        connect(&_timer, &QTimer::timeout, this, [this] {
            _angle = (_angle + 6) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { _timer.start(); }
    void hideEvent(QHideEvent*) override { _timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(_color, 4);
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -_angle * 16, 270 * 16);
    }

private:
    QColor _color;
    QTimer _timer;
    int _angle = 0;
};

// A raised button filled with its colour, text in another.
class FilledButton : public QPushButton {
    Q_OBJECT
public:
    FilledButton(const QString& text, const QColor& fill, const QColor& ink, QWidget* parent)
        : QPushButton(text, parent), _fill(fill), _ink(ink) {
        setFont(dialogstyle::buttonFont());
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(40);
        setMinimumWidth(QFontMetrics(font()).horizontalAdvance(text) + 48);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0x40000000));
        p.drawRoundedRect(body.translated(0, 1.5), body.height() / 2, body.height() / 2);
        p.setBrush(_fill);
        p.drawRoundedRect(body, body.height() / 2, body.height() / 2);
        if (underMouse() || isDown()) {
            QColor overlay = _ink;
            overlay.setAlphaF(isDown() ? 0.12 : 0.08);
            p.setBrush(overlay);
            p.drawRoundedRect(body, body.height() / 2, body.height() / 2);
        }
        p.setPen(_ink);
        p.setFont(font());
        p.drawText(body, Qt::AlignCenter, text());
    }

private:
    QColor _fill;
    QColor _ink;
};

} // namespace

AutoBpmDialog::AutoBpmDialog(QWidget* parent, Hooks hooks)
    : QDialog(parent ? parent->window() : nullptr, Qt::FramelessWindowHint | Qt::Dialog), _hooks(std::move(hooks)) {
    DialogBackdrop::prepare(this);
    setModal(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Auto-BPM"));

    _card = new QWidget(this);
    auto* cardLayout = new QVBoxLayout(_card);
    cardLayout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    cardLayout->setSpacing(0);
    cardLayout->setSizeConstraint(QLayout::SetFixedSize);
    cardLayout->addWidget(_buildTitle());

    auto* contentBox = new QWidget(_card);
    auto* contentPadding = new QVBoxLayout(contentBox);
    contentPadding->setContentsMargins(24, 8, 24, 24);
    _content = new QWidget(contentBox);
    _content->setFixedWidth(kContentWidth);
    _contentLayout = new QVBoxLayout(_content);
    _contentLayout->setContentsMargins(0, 0, 0, 0);
    _contentLayout->setSpacing(0);
    _contentLayout->setAlignment(Qt::AlignHCenter);
    contentPadding->addWidget(_content);
    cardLayout->addWidget(contentBox);

    auto* actions = new QWidget(_card);
    _actionLayout = new QHBoxLayout(actions);
    _actionLayout->setContentsMargins(24, 0, 24, 24);
    _actionLayout->setSpacing(8);
    _actionLayout->addStretch(1);
    _closeButton = new DialogTextButton(QStringLiteral("Close"), palette::white54, actions);
    _setButton = new FilledButton(QStringLiteral("Set"), kAccent, QColor::fromRgba(0xFF000000), actions);
    for (QPushButton* button : {_closeButton, _setButton}) {
        // Keys belong to the dialog: Enter or Space must not press a button.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        _actionLayout->addWidget(button);
    }
    connect(_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(_setButton, &QPushButton::clicked, this, [this] { _applyBpm(); });
    cardLayout->addWidget(actions);

    if (parentWidget()) {
        parentWidget()->installEventFilter(this);
    }

    _checkTrack1();
    _build();
    fitToWindow();
}

QWidget* AutoBpmDialog::_buildTitle() {
    auto* title = new QWidget(_card);
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(0);

    auto* iconBox = new RoundedBox(kIconBox, 8, title);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(8, 8, 8, 8);
    const QPixmap image(QStringLiteral(":/assets/auto_bpm_icon.png"));
    _iconIsImage = !image.isNull();
    if (_iconIsImage) {
        auto* picture = new QLabel(iconBox);
        picture->setFixedSize(32, 32);
        picture->setPixmap(image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->setAlignment(Qt::AlignCenter);
        iconLayout->addWidget(picture);
    } else {
        iconLayout->addWidget(glyph(kFallbackGlyph, 24, kAccent, iconBox));
    }
    row->addWidget(iconBox, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addWidget(label(QStringLiteral("Auto-BPM"), textFont(24), palette::white, title), 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(label(QStringLiteral("ESC to Close"), textFont(12), palette::white38, title), 0, Qt::AlignVCenter);
    return title;
}

void AutoBpmDialog::_checkTrack1() {
    const std::vector<Track> tracks = _hooks.readTracks ? _hooks.readTracks() : std::vector<Track>{};
    if (tracks.empty()) {
        return;
    }
    const Track& first = tracks.front();
    if (first.audioFilePath && !first.audioFilePath->isEmpty()) {
        _hasTrack1 = true;
        _startAnalysis(*first.audioFilePath);
    } else {
        _hasTrack1 = false;
    }
}

QCoro::Task<void> AutoBpmDialog::_startAnalysis(QString path) {
    _isAnalyzing = true;
    _errorText.reset();
    _build();

    QPointer<AutoBpmDialog> self(this);
    QFuture<double> analysis = runInWorker(_hooks.analyze, path);
    try {
        const double bpm = co_await analysis;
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
    self->_build();
}

double AutoBpmDialog::_runBpmAnalysis(const QString& path) {
    BpmDetector detector;
    return detector.analyzeAudioFile(path);
}

int AutoBpmDialog::roundedBpm(double bpm) {
    const double r = std::round(bpm); // halves away from zero
    if (std::isnan(r)) {
        return 0;
    }
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(r);
}

void AutoBpmDialog::_applyBpm() {
    if (!_detectedBpm) {
        return;
    }
    if (_hooks.setBpm) {
        _hooks.setBpm(roundedBpm(*_detectedBpm));
    }
    accept();
}

AutoBpmDialog::View AutoBpmDialog::view() const {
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
        text->setFont(textFont(14));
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
        add(glyph(kMusicOffGlyph, 48, palette::white24, _content));
        break;
    }
    case View::progress:
        add(new ProgressRing(kAccent, _content));
        _contentLayout->addSpacing(16);
        add(label(QStringLiteral("Analyzing recording..."), textFont(14), palette::white54, _content));
        break;
    case View::result: {
        add(label(QStringLiteral("Detected Tempo:"), textFont(16), palette::white54, _content));
        _contentLayout->addSpacing(8);
        auto* tempo = label(QString::number(roundedBpm(*_detectedBpm)) + QStringLiteral(" BPM"),
                            textFont(48, QFont::Bold), kAccent, _content);
        auto* glow = new QGraphicsDropShadowEffect(tempo);
        glow->setColor(kAccent);
        glow->setBlurRadius(20);
        glow->setOffset(0, 0);
        tempo->setGraphicsEffect(glow);
        add(tempo);
        _contentLayout->addSpacing(16);
        add(label(QStringLiteral("Do you want to adjust the metronome?"), textFont(14), palette::white70, _content));
        break;
    }
    case View::failure: {
        auto* text = label(*_errorText, textFont(14), palette::redAccent, _content);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter);
        text->setFixedWidth(kContentWidth);
        add(text);
        break;
    }
    case View::empty:
        break;
    }
    _setButton->setVisible(_hasTrack1 && _detectedBpm.has_value());
    if (isVisible()) {
        fitToWindow();
    }
}

void AutoBpmDialog::fitToWindow() {
    _card->adjustSize();
    if (QWidget* w = parentWidget()) {
        setGeometry(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    } else {
        resize(_card->size() + QSize(96, 96));
    }
    _card->move((width() - _card->width()) / 2, (height() - _card->height()) / 2);
    update();
}

void AutoBpmDialog::done(int result) {
    _closed = true;
    QDialog::done(result);
}

void AutoBpmDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    _backdrop.paint(p, rect(), kBarrier);
    const QRectF card = QRectF(_card->geometry()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0);
    p.setPen(QPen(kAccent, kBorder));
    p.setBrush(kBackground);
    p.drawRoundedRect(card, kRadius, kRadius);
}

void AutoBpmDialog::showEvent(QShowEvent* event) {
    _backdrop.take(parentWidget());
    QDialog::showEvent(event);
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
    event->ignore();
}

void AutoBpmDialog::mousePressEvent(QMouseEvent* event) {
    if (!_card->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

bool AutoBpmDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        fitToWindow();
    }
    return QDialog::eventFilter(watched, event);
}

#include "auto_bpm_dialog.moc"
