#pragma once

// The playback engine: a real-time mixer of voices over an output backend (RtAudio or null).
// Every public call is made from one control thread (the UI thread); loading may also be called
// from worker threads. The audio thread never locks, allocates, logs or touches files.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

struct EngineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PlaybackDevice {
    int id = -1;
    bool isDefault = false;
    std::string name;
    bool operator==(const PlaybackDevice&) const = default;
};

// A loaded sound. Zero is no sound.
struct AudioSource {
    std::uint32_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const AudioSource&) const = default;
};

// One playing instance of a source. Carries a generation, so a handle of a voice that ended
// or was stopped never becomes valid again. Zero is no voice.
using VoiceHandle = std::uint64_t;

class Backend;

class Engine {
public:
    // The backend decides where sound goes: a real device or the null renderer for tests.
    explicit Engine(std::unique_ptr<Backend> backend);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Real output over RtAudio (PULSE, else ALSA, JACK when that server runs).
    static std::unique_ptr<Backend> makeRtAudioBackend();
    // Renders only when asked (renderNull), sample-exact.
    static std::unique_ptr<Backend> makeNullBackend(unsigned sampleRate = 48000, unsigned bufferFrames = 256);

    void init();   // throws EngineError
    void deinit(); // never throws
    bool isInitialized() const;
    // The name of the backend in use, such as "RtAudio/PulseAudio" or "Null".
    std::string backendName() const;
    unsigned sampleRate() const;

    std::vector<PlaybackDevice> listPlaybackDevices();
    void changeDevice(const PlaybackDevice& device);

    // Decodes and resamples to the device rate. The same path gives back the same source.
    AudioSource loadFile(const std::string& path);
    // A complete WAV image in memory, under a name.
    AudioSource loadMem(const std::string& name, const std::vector<std::uint8_t>& wavBytes);
    void disposeSource(AudioSource source);
    std::chrono::microseconds getLength(AudioSource source) const;

    VoiceHandle play(AudioSource source, double volume = 1.0, double pan = 0.0, bool paused = false);
    void stop(VoiceHandle handle);
    void setPause(VoiceHandle handle, bool paused);
    void seek(VoiceHandle handle, std::chrono::microseconds position);
    void setVolume(VoiceHandle handle, double volume);
    void setPan(VoiceHandle handle, double pan);
    void setLooping(VoiceHandle handle, bool looping);
    bool getIsValidVoiceHandle(VoiceHandle handle) const;

    // Linear peaks since the last read of each, for the meters (after gain and pan).
    float takeVoicePeak(VoiceHandle handle);
    float takeMasterPeak();

    // Null backend only: mixes the next frames into interleaved stereo floats.
    void renderNull(float* interleavedStereo, std::size_t frames);

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace engine
