#include "features/mixer/presentation/dialogs/notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

class NoticeBar : public QWidget {
public:
    NoticeBar(QWidget* window, const QString& text) : QWidget(window), _label(new QLabel(text, this)) {
        setObjectName(QStringLiteral("Notice"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f(QStringLiteral("Roboto"));
        f.setPixelSize(14);
        _label->setFont(f);
        QPalette p = _label->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(0xFF33302A));
        _label->setPalette(p);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->addWidget(_label);
        window->installEventFilter(this);
        place();
    }
    QString text() const { return _label->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFFE9E1D4));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            place();
        }
        return false;
    }

private:
    void place() {
        const int h = sizeHint().height();
        setGeometry(0, parentWidget()->height() - h, parentWidget()->width(), h);
        raise();
    }
    QLabel* _label;
};

} // namespace

void showNotice(QWidget* context, const QString& text, int milliseconds) {
    if (!context) {
        return;
    }
    QWidget* window = context->window();
    for (auto* old : window->findChildren<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->deleteLater();
        old->hide();
    }
    auto* bar = new NoticeBar(window, text);
    bar->show();
    QPointer<NoticeBar> guard(bar);
    QTimer::singleShot(milliseconds, bar, [guard] {
        if (guard) {
            guard->deleteLater();
            guard->hide();
        }
    });
}

QString currentNotice(QWidget* context) {
    if (!context) {
        return {};
    }
    for (auto* bar : context->window()->findChildren<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (bar->isVisible()) {
            return bar->text();
        }
    }
    return {};
}
