#include "features/mixer/presentation/dialogs/notice.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "ui/paint_support.h"
#include "ui/theme.h"

namespace {

// The window a notice belongs to: a dialog's notices go to the window the dialog covers.
QWidget* rootWindow(QWidget* context) {
    QWidget* window = context->window();
    while (window->parentWidget()) {
        window = window->parentWidget()->window();
    }
    return window;
}

// A window of its own, so that it shows above the dialogs that cover the main window (which
// paint the window's picture, not the window): without a compositor a child of the main window
// would stay hidden under them. It is a child of the main window as a QObject, so it goes with it.
class NoticeBar : public QWidget {
    Q_OBJECT
public:
    NoticeBar(QWidget* window, const QString& text)
        : QWidget(window, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                              Qt::WindowTransparentForInput),
          _window(window), _label(new QLabel(text, this)) {
        setObjectName(QStringLiteral("Notice"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        _label->setFont(ui::textFont(14));
        QPalette p = _label->palette();
        p.setColor(QPalette::WindowText, palette::noticeText);
        _label->setPalette(p);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->addWidget(_label);
        _window->installEventFilter(this);
        // A window shown later (a dialog opened while the notice shows) must not cover it.
        qApp->installEventFilter(this);
        place();
    }
    QString text() const { return _label->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette::noticeSurface);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
            if (watched == _window) {
                place();
            }
            break;
        case QEvent::Hide:
            if (watched == _window) {
                hide();
            }
            break;
        case QEvent::Show:
            // A dropdown's menu may cover the notice; other windows may not. The show event
            // comes before the window is mapped, so raise after it.
            if (watched != this && watched->isWidgetType()) {
                auto* shown = static_cast<QWidget*>(watched);
                if (shown->isWindow() && shown->windowType() != Qt::Popup && shown->windowType() != Qt::ToolTip) {
                    QMetaObject::invokeMethod(this, [this] { raise(); }, Qt::QueuedConnection);
                }
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void place() {
        const int h = sizeHint().height();
        setGeometry(QRect(_window->mapToGlobal(QPoint(0, _window->height() - h)), QSize(_window->width(), h)));
    }
    QWidget* _window;
    QLabel* _label;
};

// The notice showing in `context`'s window, if any.
NoticeBar* showing(QWidget* context) {
    if (!context) {
        return nullptr;
    }
    for (auto* bar : rootWindow(context)->findChildren<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (bar->isVisible()) {
            return bar;
        }
    }
    return nullptr;
}

} // namespace

void showNotice(QWidget* context, const QString& text, int milliseconds) {
    if (!context) {
        return;
    }
    QWidget* window = rootWindow(context);
    for (auto* old : window->findChildren<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    auto* bar = new NoticeBar(window, text);
    bar->show();
    QTimer::singleShot(milliseconds, bar, [bar] {
        bar->hide();
        bar->deleteLater();
    });
}

QString currentNotice(QWidget* context) {
    NoticeBar* bar = showing(context);
    return bar ? bar->text() : QString();
}

#include "notice.moc"
