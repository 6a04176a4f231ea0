/*
 * Repaints on a 16 ms timer owned by the widget. Each frame is derived from the elapsed time
 * within a 1333 ms cycle, so late paints do not change the speed.
 */
#include "ui/progress_spinner.h"

#include <QPainter>
#include <QTimer>

#include "ui/theme.h"

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CircularProgressIndicator"));
    setFixedSize(36, 36);
    _clock.start();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    timer->start(16);
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette::amber, 4.0);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    // t runs from 0 to 1 once per cycle, and the start turns one full circle clockwise in that
    // time. The span grows from 30° to 270° at t = 0.5 and shrinks back: t = 0.25 gives 150°.
    const double t = static_cast<double>(_clock.elapsed() % 1333) / 1333.0;
    const int start = static_cast<int>(-t * 360.0 * 16.0);
    const int span = static_cast<int>((30.0 + 240.0 * (t < 0.5 ? t * 2.0 : 2.0 - t * 2.0)) * 16.0);
    p.drawArc(QRectF(2, 2, 32, 32), start, span);
}
