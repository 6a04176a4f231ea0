/*
 * Starts the application. It installs a console log printer and initialises the audio, recorder
 * and metronome singletons in that order. It then registers the factories the mixer and the
 * project dialogs draw on, and puts the root widget into content's layout.
 */
#include "main.h"

#include <QVBoxLayout>
#include <QWidget>
#include <exception>

#include "features/audio/audio_service.h"
#include "features/audio/metronome_service.h"
#include "features/audio/recorder_service.h"
#include "features/mixer/presentation/dialogs/project_dialogs.h"
#include "features/mixer/presentation/mixer_process.h"
#include "base/log.h"
#include "quintafell_app.h"

void installLogPrinter() {
    Logger::setRootLevel(Level::ALL);
    Logger::addListener([](const LogRecord& record) { consolePrint(formatLogLine(record)); });
}

QCoro::Task<void> appMain(QPointer<QWidget> content) {
    installLogPrinter();
    // Start-up fetches the device services; the controller, and the screens through it, get
    // them handed over.
    AudioService& audio = AudioService::instance();
    RecorderService& recorder = RecorderService::instance();
    MetronomeService& metronome = MetronomeService::instance();
    // A throwing init is printed and start-up goes on, so the app still opens. The inits after the
    // one that threw are not awaited.
    try {
        co_await audio.init();
        co_await recorder.init();
        co_await metronome.init();
    } catch (const std::exception& e) {
        consolePrint(QStringLiteral("FAILED TO INIT AUDIO/RECORDER: ") + QString::fromUtf8(e.what()));
    }
    provideMixerServices([a = &audio, r = &recorder, m = &metronome] { return makeMixerServices(*a, *r, *m); });
    provideProjectPrompts(makeProjectDialogs());
    // The content widget may be deleted while the awaits run, and the QPointer then reads null.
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
