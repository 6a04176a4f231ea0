/*
 * A text link that opens the product page and paints a touch-style ripple on press. It does its
 * own tap detection: a left press records the point, restarts the ripple clock and starts a 16 ms
 * frame timer; a move too far or off the widget cancels; a release inside calls click(), whose
 * clicked signal starts the page opening. Press, move, release and cancel share `_pressed`,
 * `_pressAt`, `_rippleClock` and `_releasedAtMs`, and the ripple helpers derive radius and opacity
 * from them. paintEvent draws the ink and stops the frame timer once no ink is left.
 */
#include "features/mixer/presentation/dialogs/product_link.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include <qcoro/qcorotask.h>

#include "base/plugin_registrant.h"
#include "ui/paint_support.h"
#include "ui/theme.h"

namespace {

// Returns without doing anything when no launcher is registered; otherwise asks canLaunch and
// launches only on a true answer.
QCoro::Task<void> openProductPage() {
    const auto launcher = appPlugins().urlLauncher;
    if (!launcher) {
        co_return;
    }
    // The address passes through QUrl, so the launcher gets QUrl's string form of it.
    const QString url = QUrl(QString::fromLatin1(kProductUrl)).toString();
    if (co_await launcher->canLaunch(url)) {
        co_await launcher->launch(url);
    }
}

} // namespace

ProductLink::ProductLink(QWidget* parent) : QAbstractButton(parent) {
    setText(QString::fromLatin1(kProductLinkText));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QFont f = ui::textFont(12);
    f.setUnderline(true);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, palette::blue);
    setPalette(p);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("ProductLink"));
    // About 60 frames a second; the timer only calls update, and paintEvent is where it stops.
    _frames.setInterval(16);
    connect(&_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Left presses never reach QAbstractButton, so its own press and release logic does not run
    // for them. For a left-button tap, clicked comes from the click() in mouseReleaseEvent. The
    // returned task is dropped.
    connect(this, &QAbstractButton::clicked, this, [] {
        openProductPage(); // returns at once; the answer is not reported
    });
}

// The 2000 by 2000 box is only a layout area; with no wrap flag the text stays on one line unless
// it holds line breaks.
QSize ProductLink::sizeHint() const {
    // A label's size: the text's bounding box, no margins.
    return fontMetrics().boundingRect(0, 0, 2000, 2000, Qt::AlignLeft, text()).size();
}

// Layouts may not shrink the link below its text.
QSize ProductLink::minimumSizeHint() const { return sizeHint(); }

namespace {
// The dark theme's ink: the ripple's timings.
constexpr double kUnconfirmedRippleMs = 1000.0;
constexpr double kConfirmedRippleMs = 225.0;
constexpr double kRippleFadeMs = 375.0;
// How far a press may move and still be a tap.
constexpr double kTouchSlop = 18.0;
} // namespace

// Any button but the left one goes to the base class untouched. `_releasedAtMs` of -1 marks a
// ripple still growing at the slow, unconfirmed rate.
void ProductLink::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractButton::mousePressEvent(event);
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
    // Dragging more than 18 px from the press point, or leaving the widget, cancels. Later moves
    // and the release then see `_pressed` false and go straight to the base class.
    if (_pressed && (QLineF(_pressAt, event->position()).length() > kTouchSlop ||
                     !rect().contains(event->position().toPoint()))) {
        _cancel();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void ProductLink::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_pressed) {
        QAbstractButton::mouseReleaseEvent(event);
        return;
    }
    // The slop is checked again because the release point may lie farther off than any move event
    // reported.
    const bool inside = rect().contains(event->position().toPoint()) &&
                        QLineF(_pressAt, event->position()).length() <= kTouchSlop;
    _pressed = false;
    // Marks the release time on the ripple clock, so the ripple switches to its fast finish and
    // starts fading.
    _releasedAtMs = _rippleClock.elapsed();
    update();
    if (inside) {
        click();
    }
}

// Ends the press like a release but never clicks; the ripple still finishes and fades.
void ProductLink::_cancel() {
    _pressed = false;
    _releasedAtMs = _rippleClock.elapsed();
    update();
}

// The far corner's distance makes the circle cover the whole widget. Example: 100×20 widget
// pressed at (10,10) gives 90.55. Held 500 ms the radius is 45.3; released at 500 ms, atRelease is
// 0.5, and 112.5 ms later rest is 0.5, so the radius is 0.75 × 90.55 = 67.9.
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
    // Before any press the clock is invalid, so there is no ink.
    if (!_rippleClock.isValid()) {
        return 0.0;
    }
    if (_releasedAtMs < 0) {
        return 1.0;
    }
    const double since = static_cast<double>(_rippleClock.elapsed() - _releasedAtMs);
    // Linear fade over 375 ms from the release: 187.5 ms after it the opacity is 0.5, and from 375
    // ms on it is 0.
    return std::clamp(1.0 - since / kRippleFadeMs, 0.0, 1.0);
}

bool ProductLink::hasInk() const { return _pressed || _rippleOpacity() > 0.0; }

void ProductLink::paintEvent(QPaintEvent*) {
    // The highlight uses the ink colour at full alpha. The ripple scales that alpha by its
    // opacity, which stays 1 while held.
    if (hasInk()) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipRect(rect());
        p.setPen(Qt::NoPen);
        QColor ink = palette::ink;
        ink.setAlphaF(ink.alphaF() * _rippleOpacity());
        if (_pressed) {
            p.fillRect(rect(), palette::ink); // the highlight while held
        }
        p.setBrush(ink);
        const double r = _rippleRadius();
        p.drawEllipse(_pressAt, r, r);
    } else {
        // Once no ink is left, the next paint stops the frame timer.
        _frames.stop();
    }
    // The text as a label draws it.
    QPainter p(this);
    // The text is drawn after the ink, so it stays on top, in the palette's blue WindowText
    // colour.
    style()->drawItemText(&p, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextForceLeftToRight, palette(),
                          isEnabled(), text(), QPalette::WindowText);
}
