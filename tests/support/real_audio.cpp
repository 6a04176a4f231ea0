/*
 * Sets up tests that use real audio. One helper installs the real capture in RecorderService and
 * points the app's path provider and file picker at fakes. The other selects an input whose id
 * starts with "Monitor of" on the mixer.
 */
#include "real_audio.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <qcoro/qcorotask.h>

#include "base/plugin_registrant.h"
#include "capture_service/capture_plugin.h"
#include "controller_fakes.h"
#include "features/audio/recorder_service.h"

namespace real_audio {

std::shared_ptr<FakeDirectories> useRealCapture(const QString& dir, const QString& picked, const QString& pickedName) {
    RecorderService::instance().setRecorderForTesting(capture::makeAudioCapture());
    auto dirs = std::make_shared<FakeDirectories>();
    dirs->support = dir + QStringLiteral("/support");
    dirs->docs = dir;
    auto dialogs = std::make_shared<FakeFileDialogs>();
    dialogs->pick = platform::PickedFile{picked, pickedName};
    appPlugins().pathProvider = dirs;
    appPlugins().filePicker = dialogs;
    return dirs;
}

void recordFromSinkMonitor(MixerNotifier& mixer) {
    auto listing = mixer.listInputDevices();
    // spinUntil runs the event loop until the listing task is ready, then waitFor takes its
    // result. A fatal assert here only returns from this helper.
    ASSERT_TRUE(spinUntil([&] { return listing.isReady(); }));
    const QList<platform::InputDevice> inputs = QCoro::waitFor(listing);
    const auto monitor = std::find_if(inputs.begin(), inputs.end(), [](const platform::InputDevice& d) {
        return d.id.startsWith(QStringLiteral("Monitor of"));
    });
    ASSERT_NE(monitor, inputs.end()) << "the null sink's monitor is not listed";
    mixer.setInputDevice(*monitor);
}

} // namespace real_audio
