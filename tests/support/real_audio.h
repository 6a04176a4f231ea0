#pragma once

// Set-up shared by the tests that play and record through the PulseAudio null sink of
// scripts/ci-audio.

#include <QString>
#include <memory>

#include "test_support.h"

class FakeDirectories;
class MixerNotifier;

// Skips the test when no PulseAudio server answers; fails it instead when the run requires one.
#define MORLAVEN_REQUIRE_AUDIO_SERVER()                                                                     \
    do {                                                                                                     \
        if (!audioServerAnswers()) {                                                                         \
            if (audioServerRequired()) {                                                                     \
                FAIL() << "No PulseAudio server answers, but this run requires one (MORLAVEN_REQUIRE_AUDIO)"; \
            }                                                                                                \
            GTEST_SKIP() << "No PulseAudio server answers; run inside scripts/ci-audio";                     \
        }                                                                                                    \
    } while (false)

namespace real_audio {

// The real capture for RecorderService, the app's folders inside `dir` and a file dialog that
// picks `picked` (named `pickedName`). Returns the folders, for a test that changes them later.
std::shared_ptr<FakeDirectories> useRealCapture(const QString& dir, const QString& picked, const QString& pickedName);

// Makes the null sink's monitor the mixer's input. Use with ASSERT_NO_FATAL_FAILURE.
void recordFromSinkMonitor(MixerNotifier& mixer);

} // namespace real_audio
