/*
 * Runs appMain on a bare widget with a null audio backend and a refused permission. It checks from
 * the captured console lines that audio, permission and metronome start-up log in that order with
 * no failure line, that the mixer controller hears the metronome service, and which colours the
 * theme palette uses.
 */
#include <gtest/gtest.h>

#include "fake_permission.h"
#include "features/audio/audio_service.h"
#include "features/audio/metronome_service.h"
#include "features/audio/recorder_service.h"
#include "features/mixer/presentation/mixer_provider.h"
#include "main.h"
#include "quintafell_app.h"
#include "test_support.h"
#include "ui/theme.h"

// All three services start in turn before the screen opens.
TEST(StartUp, ServicesStartInTurnThenTheScreen) {
    CapturedOutput out;
    AudioService::setBackendFactory([] { return engine::Engine::makeNullBackend(44100); });
    // Passing false makes the permission query log a WARNING line, and the test uses that line to
    // mark the second step.
    RecorderService::instance().setRecorderForTesting(std::make_shared<FakePermission>(false));

    QWidget content;
    appMain(&content);
    ASSERT_TRUE(spinUntil([&] { return content.findChild<QuintafellApp*>() != nullptr; }));

    // Returns the index of the first captured line containing part, or -1. An audio line that is
    // missing fails the EXPECT_GE below.
    auto indexOf = [&](const QString& part) {
        for (int i = 0; i < out.lines.size(); ++i) {
            if (out.lines[i].contains(part)) {
                return i;
            }
        }
        return -1;
    };
    const int audio = indexOf(QStringLiteral(" initialized"));
    const int permission = indexOf(QStringLiteral("WARNING: "));
    const int metronome = indexOf(QStringLiteral("Metronome banks generated successfully. Size: 101"));
    EXPECT_GE(audio, 0);
    EXPECT_GT(permission, audio);
    EXPECT_TRUE(out.lines[permission].endsWith(QStringLiteral(": Recording permission NOT granted")));
    EXPECT_GT(metronome, permission) << out.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(indexOf(QStringLiteral("FAILED TO INIT")), -1) << out.lines.join(QLatin1Char('\n')).toStdString();

    // The controller runs on the services start-up brought up: it hears their metronome.
    int beats = 0;
    QObject::connect(&mixerProvider(), &MixerNotifier::metronomeTick, [&] { ++beats; });
    // Emitting the service's signal directly exercises only the connection, so a single emit must
    // give exactly one tick.
    emit MetronomeService::instance().onTick();
    EXPECT_EQ(beats, 1);

    // The theme: amber primary, dark surfaces.
    const QPalette p = QuintafellApp::themePalette();
    EXPECT_EQ(p.color(QPalette::Window), palette::page);
    EXPECT_EQ(p.color(QPalette::Base), palette::surface);
    EXPECT_EQ(p.color(QPalette::Highlight), palette::amber);
}
