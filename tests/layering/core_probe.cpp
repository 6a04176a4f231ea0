// Links the engine and the capture's real-time core and nothing more, so that the layering
// check can read from a real binary what they pull in. Run, it drives the null engine once.

#include <cstdio>
#include <memory>

#include "capture/level_meter.h"
#include "capture/recording.h"
#include "capture/rtaudio_input_backend.h"
#include "engine/engine.h"

int main(int argc, char** argv) {
    engine::Engine engine(engine::Engine::makeNullBackend());
    engine.init();
    std::printf("%s\n", engine.backendName().c_str());
    engine.deinit();
    // Only linked, never run here: the real devices and a take on disk are other tests' business.
    if (argc > 1) {
        auto output = engine::Engine::makeRtAudioBackend();
        capture::RtAudioInputBackend input;
        auto meter = std::make_shared<capture::LevelMeter>();
        capture::Recording take(argv[1], capture::InputFormat{}, capture::TakeFormat{}, capture::RecordingOptions{},
                                meter, nullptr);
        take.startDisk();
        take.finish();
    }
    return 0;
}
