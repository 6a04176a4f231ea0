/*
 * Implements the modal card dialog and the backdrop behind it. The dialog is a frameless window
 * laid over the whole top-level window. fitToWindow covers that window and centres the card, and
 * it reruns through an event filter whenever the window moves or resizes. Where the platform
 * composites, the backdrop is a translucent window; elsewhere it is a picture of the window taken
 * at show. The title and the action row stay hidden until they get text or a first action.
 */
#include "ui/alert_dialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace {
constexpr int kRadius = 28;
constexpr int kPadding = 24;
constexpr int kMinWidth = 280;
constexpr int kMaxWidth = 560;
} // namespace

bool DialogBackdrop::isLive() {
    // Wayland always composites; X11 may not, and a picture is right everywhere.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void DialogBackdrop::prepare(QWidget* dialog) {
    if (isLive()) {
        dialog->setAttribute(Qt::WA_TranslucentBackground);
    }
}

void DialogBackdrop::take(QWidget* window) {
    if (isLive() || !window) {
        return;
    }
    // Rendered from the widgets, so the dialog itself is never in the picture.
    _picture = window->grab();
}

void DialogBackdrop::paint(QPainter& painter, const QRect& rect, const QColor& scrim) const {
    // A live backdrop has no picture, so only the scrim is painted, over the translucent window.
    if (!_picture.isNull()) {
        painter.drawPixmap(rect, _picture);
    }
    painter.fillRect(rect, scrim);
}

AlertDialog::AlertDialog(QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr, Qt::FramelessWindowHint | Qt::Dialog),
      _card(new QWidget(this)),
      _cardLayout(new QVBoxLayout(_card)),
      _title(new QLabel(_card)),
      _actionRow(new QWidget(_card)),
      _actionLayout(new QHBoxLayout(_actionRow)),
      _background(palette::alertDialog) {
    DialogBackdrop::prepare(this);
    setModal(true);
    setFocusPolicy(Qt::StrongFocus);
    _card->setObjectName(QStringLiteral("AlertDialogCard"));
    _cardLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    _cardLayout->setSpacing(16);
    _title->setFont(dialogstyle::titleFont());
    _title->setWordWrap(true);
    QPalette tp = _title->palette();
    tp.setColor(QPalette::WindowText, palette::white);
    _title->setPalette(tp);
    _title->hide();
    _cardLayout->addWidget(_title);
    _actionLayout->setContentsMargins(0, 8, 0, 0);
    _actionLayout->setSpacing(8);
    _actionLayout->addStretch(1);
    _actionRow->hide();
    _cardLayout->addWidget(_actionRow);
    if (parentWidget()) {
        parentWidget()->installEventFilter(this);
    }
}

void AlertDialog::setBackground(const QColor& color) {
    _background = color;
    update();
}

void AlertDialog::setTitle(const QString& title) {
    _title->setText(title);
    _title->setVisible(!title.isEmpty());
}

QString AlertDialog::title() const { return _title->text(); }

QLabel* AlertDialog::setBodyText(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(dialogstyle::bodyFont());
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, palette::white70);
    label->setPalette(lp);
    setContent(label);
    return label;
}

void AlertDialog::setContent(QWidget* content) {
    if (_content) {
        _content->deleteLater();
    }
    _content = content;
    // Index 1 places the content right after the title and before the action row.
    _cardLayout->insertWidget(1, content);
}

QVBoxLayout* AlertDialog::setColumnContent(int spacing) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    setContent(content);
    return column;
}

DialogTextButton* AlertDialog::addAction(const QString& text, const QColor& color, std::function<void()> onPressed) {
    auto* button = new DialogTextButton(text, color, _actionRow);
    // The callback is moved into the slot. An empty std::function is allowed, and a click then
    // does nothing here.
    connect(button, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) {
            onPressed();
        }
    });
    _actionLayout->addWidget(button);
    _actions << button;
    _actionRow->show();
    return button;
}

void AlertDialog::fitToWindow() {
    if (QWidget* w = parentWidget()) {
        setGeometry(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    }
    // Leaves 80 px of the window free beside the card, but never less than kMinWidth. A 1000 px
    // window gives 920 available, so the card's width ends up between 280 and 560.
    const int available = std::max(kMinWidth, width() - 80);
    const int cardWidth = std::clamp(_card->sizeHint().width(), kMinWidth, std::min(kMaxWidth, available));
    // Prefers the layout's height for that width, so wrapped text fits. A layout without
    // height-for-width gives -1, and the size hint is used instead. The height is capped at the
    // window height less 48, or at 100 if that is larger.
    const int cardHeight = std::min(_card->layout()->heightForWidth(cardWidth) > 0
                                        ? _card->layout()->heightForWidth(cardWidth)
                                        : _card->sizeHint().height(),
                                    std::max(100, height() - 48));
    // Integer division centres the card. An odd remainder puts the extra pixel to the right and
    // below.
    _card->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
}

void AlertDialog::showEvent(QShowEvent* event) {
    _backdrop.take(parentWidget());
    // This fit also runs in showModal, so a dialog shown any other way still covers its window.
    fitToWindow();
    QDialog::showEvent(event);
    // Keys go to the dialog; a button is focused only when the user tabs to it.
    setFocus(Qt::OtherFocusReason);
}

void AlertDialog::paintBackdrop(QPainter& painter, const QColor& scrim) { _backdrop.paint(painter, rect(), scrim); }

void AlertDialog::showModal() {
    setAttribute(Qt::WA_DeleteOnClose);
    fitToWindow();
    // open() shows the dialog window-modally without blocking. The WA_DeleteOnClose attribute set
    // above deletes it on close.
    open();
    fitToWindow();
    raise();
    activateWindow();
}

void AlertDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The scrim covers the whole dialog. The card is then a filled rounded path over the card
    // widget's geometry.
    paintBackdrop(p, palette::black54);
    QPainterPath card;
    card.addRoundedRect(QRectF(_card->geometry()), kRadius, kRadius);
    p.fillPath(card, _background);
}

void AlertDialog::mousePressEvent(QMouseEvent* event) {
    // On a dismissible dialog, a press on the dimmed area outside the card rejects the dialog.
    if (_dismissible && !_card->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void AlertDialog::keyPressEvent(QKeyEvent* event) {
    // A non-dismissible dialog swallows Escape, which QDialog would otherwise turn into reject().
    if (event->key() == Qt::Key_Escape && !_dismissible) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool AlertDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        fitToWindow();
    }
    return QDialog::eventFilter(watched, event);
}
