#pragma once

#include <memory>

#include "capture/input_backend.h"
#include "platform/audio_capture.h"

namespace capture {

// The platform's capture service over the real input devices (RtAudio).
std::shared_ptr<platform::AudioCapture> makeAudioCapture();
// The same service over another input, such as a FakeInputBackend.
std::shared_ptr<platform::AudioCapture> makeAudioCapture(std::unique_ptr<InputBackend> backend);

} // namespace capture
