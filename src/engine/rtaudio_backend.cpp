#include "engine/engine.h"

namespace engine {
namespace {

class RtAudioBackend : public Backend {
public:
    std::string name() const override { return "RtAudio"; }
    unsigned start(RenderFunction, LossFunction, void*) override { throw EngineError("RtAudio output is not built yet"); }
    void stop() noexcept override {}
    std::vector<PlaybackDevice> listDevices() override { return {}; }
    void changeDevice(const PlaybackDevice&) override { throw EngineError("RtAudio output is not built yet"); }
};

} // namespace

std::unique_ptr<Backend> Engine::makeRtAudioBackend() { return std::make_unique<RtAudioBackend>(); }

} // namespace engine
