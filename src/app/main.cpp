#include "main.h"

#include <QVBoxLayout>
#include <QWidget>
#include <exception>

#include "features/audio/audio_service.h"
#include "features/audio/metronome_service.h"
#include "features/audio/recorder_service.h"
#include "log.h"
#include "quintafell_app.h"

void installLogPrinter() {
    Logger::setRootLevel(Level::ALL);
    Logger::addListener([](const LogRecord& record) { consolePrint(formatLogLine(record)); });
}

QCoro::Task<void> appMain(QPointer<QWidget> content) {
    installLogPrinter();
    try {
        co_await AudioService::instance().init();
        co_await RecorderService::instance().init();
        co_await MetronomeService::instance().init();
    } catch (const std::exception& e) {
        consolePrint(QStringLiteral("FAILED TO INIT AUDIO/RECORDER: ") + QString::fromUtf8(e.what()));
    }
    if (!content) {
        co_return;
    }
    auto* layout = content->layout();
    if (!layout) {
        layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(new QuintafellApp(content));
}
