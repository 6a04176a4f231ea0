/*
 * A backend with no device, driven wholly by its options: start, listDevices and changeDevice each
 * throw their configured error text when it is non-empty, and otherwise work from the configured
 * sample rate, latency and device list.
 */
#include "engine/null_backend.h"

#include <algorithm>

namespace engine {

NullBackend::NullBackend(NullBackendOptions options) : _options(std::move(options)) {}

unsigned NullBackend::start(const BackendCallbacks& callbacks) {
    if (!_options.startError.empty()) {
        throw EngineError(_options.startError);
    }
    if (_options.sampleRate == 0) {
        throw EngineError("sample rate must not be zero");
    }
    // The configured output latency is reported once, through the callbacks, before the rate is
    // returned.
    callbacks.latency(callbacks.context, _options.outputLatency.count());
    return _options.sampleRate;
}

void NullBackend::stop() noexcept {}

std::vector<PlaybackDevice> NullBackend::listDevices() {
    if (!_options.listError.empty()) {
        throw EngineError(_options.listError);
    }
    return _options.devices;
}

void NullBackend::changeDevice(const PlaybackDevice& device) {
    if (!_options.changeError.empty()) {
        throw EngineError(_options.changeError);
    }
    // Devices match by name only; the id of the requested device is ignored.
    const bool known = std::any_of(_options.devices.begin(), _options.devices.end(),
                                   [&](const PlaybackDevice& d) { return d.name == device.name; });
    if (!known) {
        throw EngineError("no output device named '" + device.name + "'");
    }
}

} // namespace engine
