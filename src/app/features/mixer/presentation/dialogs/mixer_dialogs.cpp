#include "features/mixer/presentation/dialogs/mixer_dialogs.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "alert_dialog.h"
#include "features/mixer/presentation/keyboard/debug_last_key.h"
#include "material_icons.h"
#include "plugin_registrant.h"
#include "theme.h"

namespace {

QLabel* text(const QString& s, const QColor& color, int pixelSize = 14, bool bold = false, QWidget* parent = nullptr) {
    auto* l = new QLabel(s, parent);
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(pixelSize);
    if (bold) {
        f.setWeight(QFont::Bold);
    }
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QCoro::Task<void> openProductPage() {
    const auto launcher = appPlugins().urlLauncher;
    if (!launcher) {
        co_return;
    }
    const QString url = QUrl(QString::fromLatin1(kProductUrl)).toString();
    if (co_await launcher->canLaunch(url)) {
        co_await launcher->launch(url);
    }
}

AlertDialog* confirmation(QWidget* context, const QString& title, const QString& body) {
    auto* dialog = new AlertDialog(context);
    dialog->setTitle(title);
    QLabel* text = dialog->setBodyText(body);
    // The card is as wide as its text, as far as the window allows: each line of the text stays
    // one line instead of wrapping at the card's least width.
    constexpr int kCardInsets = 80 + 2 * 24;
    constexpr int kWidestText = 560 - 2 * 24;
    const int natural = QFontMetrics(text->font()).size(0, body).width() + 1;
    const int room = context ? context->window()->width() - kCardInsets : kWidestText;
    text->setMinimumWidth(std::max(0, std::min({natural, room, kWidestText})));
    dialog->addAction(QStringLiteral("Cancel"), palette::amber, [dialog] { dialog->close(); });
    return dialog;
}

// The help dialog's body; rebuilt whenever the last-key description changes.
class HelpBody : public QWidget {
    Q_OBJECT
public:
    explicit HelpBody(QWidget* parent = nullptr) : QWidget(parent) {
        rebuild();
        connect(&debugLastKeyProvider(), &DebugLastKey::changed, this, [this] { rebuild(); });
    }
    int builds = 0;

private:
    void rebuild() {
        ++builds;
        delete layout();
        qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (const char* line : {"Playback: Space", "Record: Ctrl + Space", "Help: 0", "Auto-BPM: A", "Tuner: T",
                                 "Metronome: M", "Time Sig Cycle: B", "Count-In Toggle: C",
                                 "Save / Load / Export: S / L / E", "Seek: Arrow Keys"}) {
            column->addWidget(text(QString::fromUtf8(line), palette::white70));
        }
        auto* divider = new QFrame(this);
        divider->setFixedHeight(16);
        divider->setFrameShape(QFrame::NoFrame);
        divider->setObjectName(QStringLiteral("HelpDivider"));
        divider->setStyleSheet(QStringLiteral("#HelpDivider { border: none; background: transparent; }"));
        auto* line = new QFrame(divider);
        line->setGeometry(0, 7, 2000, 1);
        line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,61);"));
        column->addWidget(divider);
        column->addWidget(text(QStringLiteral("Tracks 1-8:"), palette::white, 14, true));
        for (const char* l : {"  Rec Arm: Number 1-8", "  Delete Content: Ctrl + Alt + 1-8", "  Mute: Alt + 1-8",
                              "  Solo: Ctrl + 1-8"}) {
            column->addWidget(text(QString::fromUtf8(l), palette::white70));
        }
        column->addSpacing(48);
        QLabel* manual = text(QStringLiteral("Detailed manual for Morlaven at:"), palette::white54, 12);
        column->addWidget(manual, 0, Qt::AlignHCenter);
        column->addWidget(new ProductLink(this), 0, Qt::AlignHCenter);
    }
};

} // namespace

ProductLink::ProductLink(QWidget* parent) : QLabel(QString::fromLatin1(kProductLinkText), parent) {
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(12);
    f.setUnderline(true);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, palette::blue);
    setPalette(p);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("ProductLink"));
    _frames.setInterval(16);
    connect(&_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

namespace {
// The dark theme's ink: highlight and splash colour, and the ripple's timings.
const QColor kInkColor = QColor::fromRgba(0x40CCCCCC);
constexpr double kUnconfirmedRippleMs = 1000.0;
constexpr double kConfirmedRippleMs = 225.0;
constexpr double kRippleFadeMs = 375.0;
// How far a press may move and still be a tap.
constexpr double kTouchSlop = 18.0;
} // namespace

void ProductLink::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    _pressed = true;
    _pressAt = event->position();
    _rippleClock.start();
    _releasedAtMs = -1;
    _frames.start();
    update();
}

void ProductLink::mouseMoveEvent(QMouseEvent* event) {
    if (_pressed && (QLineF(_pressAt, event->position()).length() > kTouchSlop ||
                     !rect().contains(event->position().toPoint()))) {
        _cancel();
    }
    QLabel::mouseMoveEvent(event);
}

void ProductLink::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_pressed) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    const bool inside = rect().contains(event->position().toPoint()) &&
                        QLineF(_pressAt, event->position()).length() <= kTouchSlop;
    _pressed = false;
    _releasedAtMs = _rippleClock.elapsed();
    update();
    if (inside) {
        emit activated();
        openProductPage(); // returns at once; the answer is not reported
    }
}

void ProductLink::_cancel() {
    _pressed = false;
    _releasedAtMs = _rippleClock.elapsed();
    update();
}

double ProductLink::_rippleRadius() const {
    const double corner = std::max({QLineF(_pressAt, QPointF(0, 0)).length(),
                                    QLineF(_pressAt, QPointF(width(), 0)).length(),
                                    QLineF(_pressAt, QPointF(0, height())).length(),
                                    QLineF(_pressAt, QPointF(width(), height())).length()});
    const double t = static_cast<double>(_rippleClock.elapsed());
    if (_releasedAtMs < 0) {
        return corner * std::min(1.0, t / kUnconfirmedRippleMs);
    }
    // A confirmed ripple hurries on to the far corner from where it is.
    const double atRelease = std::min(1.0, static_cast<double>(_releasedAtMs) / kUnconfirmedRippleMs);
    const double rest = std::min(1.0, (t - static_cast<double>(_releasedAtMs)) / kConfirmedRippleMs);
    return corner * (atRelease + (1.0 - atRelease) * rest);
}

double ProductLink::_rippleOpacity() const {
    if (!_rippleClock.isValid()) {
        return 0.0;
    }
    if (_releasedAtMs < 0) {
        return 1.0;
    }
    const double since = static_cast<double>(_rippleClock.elapsed() - _releasedAtMs);
    return std::clamp(1.0 - since / kRippleFadeMs, 0.0, 1.0);
}

bool ProductLink::hasInk() const { return _pressed || _rippleOpacity() > 0.0; }

void ProductLink::paintEvent(QPaintEvent* event) {
    if (hasInk()) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipRect(rect());
        p.setPen(Qt::NoPen);
        QColor ink = kInkColor;
        ink.setAlphaF(ink.alphaF() * _rippleOpacity());
        if (_pressed) {
            p.fillRect(rect(), kInkColor); // the highlight while held
        }
        p.setBrush(ink);
        const double r = _rippleRadius();
        p.drawEllipse(_pressAt, r, r);
    } else {
        _frames.stop();
    }
    QLabel::paintEvent(event);
}

AlertDialog* showResetConfirmation(QWidget* context, std::function<void()> resetAll) {
    auto* dialog = confirmation(context, QStringLiteral("Reset All Tracks?"),
                                QStringLiteral("Are you sure you want to clear all tracks?\nThis action cannot be undone."));
    dialog->addAction(QStringLiteral("RESET ALL"), palette::red, [dialog, resetAll = std::move(resetAll)] {
        resetAll();
        dialog->close();
    });
    dialog->showModal();
    return dialog;
}

AlertDialog* showQuitConfirmation(QWidget* context, std::function<void()> cleanupAndExit) {
    auto* dialog = confirmation(context, QStringLiteral("Quit Morlaven?"),
                                QStringLiteral("This will delete all temporary recordings and close the application."));
    dialog->addAction(QStringLiteral("QUIT"), palette::red, [dialog, cleanupAndExit = std::move(cleanupAndExit)] {
        dialog->close();
        cleanupAndExit();
    });
    dialog->showModal();
    return dialog;
}

AlertDialog* showDeleteTrackConfirmation(QWidget* context, int trackId, std::function<void(int)> clearTrack) {
    auto* dialog = confirmation(
        context, QStringLiteral("Delete Track Content?"),
        QStringLiteral("Are you sure you want to clear the content of Track %1?").arg(trackId + 1));
    dialog->addAction(QStringLiteral("Delete"), palette::red, [dialog, trackId, clearTrack = std::move(clearTrack)] {
        clearTrack(trackId);
        dialog->close();
    });
    dialog->showModal();
    return dialog;
}

AlertDialog* showHelpDialog(QWidget* context) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(QStringLiteral("HelpDialog"));
    QVBoxLayout* column = dialog->setColumnContent();
    QWidget* content = column->parentWidget();
    column->addWidget(makeLogo(48, content), 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(text(QStringLiteral("Morlaven"), palette::white, 20, true), 0, Qt::AlignHCenter);
    column->addWidget(text(QStringLiteral("Multiplatform assistant for musicians"), palette::white70, 12), 0,
                      Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(text(QStringLiteral("Keyboard Shortcuts"), palette::white, 24), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(new HelpBody(content));
    dialog->addAction(QStringLiteral("Close"), palette::amber, [dialog] { dialog->close(); });
    dialog->showModal();
    return dialog;
}

AlertDialog* showAboutDialog(QWidget* context) {
    auto* dialog = new AlertDialog(context);
    dialog->setObjectName(QStringLiteral("AboutDialog"));
    QVBoxLayout* column = dialog->setColumnContent();
    QWidget* content = column->parentWidget();
    const auto centred = [&](QWidget* w) { column->addWidget(w, 0, Qt::AlignHCenter); };
    centred(makeLogo(64, content));
    column->addSpacing(16);
    centred(text(QStringLiteral("Morlaven"), palette::white, 24, true));
    column->addSpacing(8);
    centred(text(QStringLiteral("Multiplatform Musician's Assistant"), palette::white70));
    column->addSpacing(16);
    centred(text(QStringLiteral("Version 1.2.0"), palette::white54));
    centred(text(QStringLiteral("© 2026 The Morlaven developers"), palette::white54));
    column->addSpacing(16);
    QLabel* credit = text(QStringLiteral("Made for musicians who record in layers.\n"
                                         "Built on Qt, RtAudio, libsndfile and FFmpeg."),
                          palette::white38, 12);
    credit->setAlignment(Qt::AlignHCenter);
    centred(credit);
    column->addSpacing(8);
    centred(new ProductLink(content));
    dialog->addAction(QStringLiteral("Close"), palette::amber, [dialog] { dialog->close(); });
    dialog->showModal();
    return dialog;
}

#include "mixer_dialogs.moc"
