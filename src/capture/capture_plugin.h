#pragma once

#include <memory>

#include "platform/audio_capture.h"

namespace capture {

// The platform's capture service over the real input devices.
std::shared_ptr<platform::AudioCapture> makeAudioCapture();

} // namespace capture
