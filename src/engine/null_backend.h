#pragma once

#include "engine/engine.h"

namespace engine {

// No device at all: frames are mixed only when Engine::renderNull asks, sample-exact.
// Its device list and failures are set up front, so that callers can be tested against them.
class NullBackend : public Backend {
public:
    explicit NullBackend(NullBackendOptions options);

    std::string name() const override { return "Null"; }
    unsigned start(const BackendCallbacks& callbacks) override;
    void stop() noexcept override;
    std::vector<PlaybackDevice> listDevices() override;
    void changeDevice(const PlaybackDevice& device) override;
    bool rendersOnDemand() const override { return true; }

private:
    NullBackendOptions _options;
};

} // namespace engine
