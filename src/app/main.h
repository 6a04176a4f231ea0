#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

class QWidget;

// The application's start-up: logging, the three audio services, then the root widget in
// `content`. Runs once per process.
QCoro::Task<void> appMain(QPointer<QWidget> content);

// The root listener's console line for every log record.
void installLogPrinter();
