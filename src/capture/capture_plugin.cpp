/*
 * makeAudioCapture hands out a shared AudioCapture that refuses every request: no permission, no
 * devices, a start that fails, a stop with no file, and a fresh empty amplitude stream.
 */
#include "capture/capture_plugin.h"

#include <stdexcept>

namespace capture {

namespace {
// Placeholder until the real capture lands: refuses everything.
class NoCapture : public platform::AudioCapture {
public:
    QCoro::Task<bool> hasPermission() override { co_return false; }
    QCoro::Task<QList<platform::InputDevice>> listInputDevices() override { co_return {}; }
    QCoro::Task<void> start(platform::RecordConfig, QString) override {
        // The co_return below makes this a coroutine, so the exception lands in the returned task
        // and reaches whoever awaits it.
        throw std::runtime_error("no capture available");
        co_return;
    }
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
    std::shared_ptr<platform::AmplitudeStream> onAmplitudeChanged(std::chrono::milliseconds) override {
        return std::make_shared<platform::AmplitudeStream>();
    }
};
} // namespace

std::shared_ptr<platform::AudioCapture> makeAudioCapture() { return std::make_shared<NoCapture>(); }

} // namespace capture
