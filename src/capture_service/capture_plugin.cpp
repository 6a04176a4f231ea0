/*
 * Builds the platform's capture service, over the real input devices through RtAudio or over any
 * InputBackend the caller hands in.
 */
#include "capture_service/capture_plugin.h"

#include "capture_service/capture_service.h"
#include "capture/rtaudio_input_backend.h"

namespace capture {

std::shared_ptr<platform::AudioCapture> makeAudioCapture() {
    return makeAudioCapture(std::make_unique<RtAudioInputBackend>());
}

std::shared_ptr<platform::AudioCapture> makeAudioCapture(std::unique_ptr<InputBackend> backend) {
    return std::make_shared<CaptureService>(std::move(backend));
}

} // namespace capture
