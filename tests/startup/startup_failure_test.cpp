#include <gtest/gtest.h>

#include "fake_permission.h"
#include "features/audio/audio_service.h"
#include "features/audio/metronome_service.h"
#include "features/audio/recorder_service.h"
#include "features/mixer/presentation/mixer_provider.h"
#include "main.h"
#include "quintafell_app.h"
#include "test_support.h"

// An engine that cannot start: the failure line comes first, then the window shows the
// initial mixer with nothing else of the block run.
TEST(StartUp, EngineFailureIsPrintedAndTheScreenStillOpens) {
    CapturedOutput out;
    engine::NullBackendOptions options;
    options.startError = "no output device";
    AudioService::setBackendFactory([options] { return engine::Engine::makeNullBackend(options); });
    RecorderService::instance().setRecorderForTesting(std::make_shared<FakePermission>(true));

    QWidget content;
    bool screenAtFailure = true;
    setConsoleSink([&](const QString& line) {
        out.lines << line;
        if (line.startsWith(QStringLiteral("FAILED TO INIT AUDIO/RECORDER: "))) {
            screenAtFailure = content.findChild<QuintafellApp*>() != nullptr;
        }
    });
    appMain(&content);
    ASSERT_TRUE(spinUntil([&] { return content.findChild<QuintafellApp*>() != nullptr; }));

    QStringList failures;
    for (const QString& l : out.lines) {
        if (l.startsWith(QStringLiteral("FAILED TO INIT AUDIO/RECORDER: "))) {
            failures << l;
        }
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("no output device"))) << failures[0].toStdString();
    EXPECT_FALSE(screenAtFailure);
    // The permission query and the metronome were skipped.
    for (const QString& l : out.lines) {
        EXPECT_FALSE(l.contains(QStringLiteral("Recording permission"))) << l.toStdString();
        EXPECT_FALSE(l.contains(QStringLiteral("Generating metronome"))) << l.toStdString();
    }
    // Log records reach the console as "LEVEL: time: message".
    EXPECT_TRUE(std::any_of(out.lines.begin(), out.lines.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("SEVERE: ")) && l.contains(QStringLiteral("init failed: "));
    }));
    EXPECT_EQ(mixerProvider().state(), MixerState::initial());
    EXPECT_EQ(content.window()->windowTitle(), QStringLiteral("Morlaven"));
}
