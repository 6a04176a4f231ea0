#pragma once

// The playback engine: a real-time mixer of voices over an output backend (RtAudio or null).
// Public calls are serialised by the engine and may come from any control thread (the UI
// thread, workers that load files). The audio thread never locks, allocates, logs or touches
// files: commands reach it through a lock-free queue, voice ends and peaks come back through
// atomics.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class FrameTimeline;
struct DeviceReading;
} // namespace platform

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

// Mixes `frames` interleaved stereo frames into `out`. Called on the audio thread; `momentNs`
// (platform::steadyNowNs) is when the block is handed over to be played.
using RenderFunction = void (*)(void* context, float* out, std::size_t frames, std::int64_t momentNs);
// Called at most once per stream, never on the audio thread, when the output is gone for good.
using LossFunction = void (*)(void* context, const std::string& error);
// Called never on the audio thread whenever the backend learns anew how long a handed-over frame
// takes until it is heard.
using LatencyFunction = void (*)(void* context, std::int64_t latencyNs);
// Called never on the audio thread with each reading of where the device is (see
// platform::DeviceReading), counted in the frames handed over through the render function.
using ReadingFunction = void (*)(void* context, const platform::DeviceReading& reading);

struct BackendCallbacks {
    void* context = nullptr;
    RenderFunction render = nullptr;
    LossFunction lost = nullptr;
    LatencyFunction latency = nullptr;
    ReadingFunction reading = nullptr;
};

// Where the mixed sound goes. A backend owns the output stream and calls the render function
// from its audio thread; everything else is called from the engine's control side.
class Backend {
public:
    virtual ~Backend() = default;

    // Such as "RtAudio/PulseAudio" or "Null".
    virtual std::string name() const = 0;
    // Opens and starts output on the default device. Returns the sample rate. Throws EngineError.
    virtual unsigned start(const BackendCallbacks& callbacks) = 0;
    // Stops and closes the stream; no render call is running or follows when it returns.
    virtual void stop() noexcept = 0;
    virtual std::vector<PlaybackDevice> listDevices() = 0;
    // Moves the running output to the device at the same sample rate; on failure the previous
    // device keeps playing and EngineError is thrown.
    virtual void changeDevice(const PlaybackDevice& device) = 0;
    // True for the null backend: frames are rendered only through Engine::renderNull.
    virtual bool rendersOnDemand() const { return false; }
    // Frames the device asks for at a time; 0 when rendering on demand.
    virtual unsigned blockFrames() const { return 0; }
    // Opens the output again after a loss, at the rate it had: on the device last chosen if it
    // is there, else on the default one. Returns the device's name. Throws EngineError.
    virtual std::string reopen() { throw EngineError("this audio output cannot be reopened"); }
};

// How the null backend behaves: its rate, the devices it lists and the failures it reports
// (an empty text means no failure).
struct NullBackendOptions {
    unsigned sampleRate = 48000;
    unsigned bufferFrames = 256; // the block a device would ask for; renderNull takes any count
    std::vector<PlaybackDevice> devices{PlaybackDevice{0, true, "Null Output"}};
    std::string startError;
    std::string listError;
    std::string changeError;
    // The output latency it reports at start.
    std::chrono::nanoseconds outputLatency{0};
};

// What streaming from disk did since init: for benchmarks and the real-audio tests.
struct StreamStats {
    std::uint64_t underruns = 0;     // blocks in which a playing voice found its ring empty
    double lowestFill = 1.0;         // the emptiest a playing voice's ring was, as a share of it
    std::chrono::nanoseconds readerCpu{0};
    std::uint64_t framesDecoded = 0; // at the device rate
    // Resumes whose wait for a streamed voice's first frames ran out (the audio thread then
    // holds the start back until they come).
    std::uint64_t primeWaits = 0;
};

enum class MessageLevel { Info, Warning, Error };
// The engine's own diagnostics (a path loaded twice, a lost device). Never called on the
// audio thread.
using MessageSink = std::function<void(MessageLevel, const std::string&)>;
// Told once per loss of the output, with the error; never on the audio thread.
using LossHandler = std::function<void(const std::string&)>;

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
    static std::unique_ptr<Backend> makeNullBackend(NullBackendOptions options);

    void init();   // throws EngineError
    void deinit(); // never throws; frees every source and voice
    // Running and not lost. A lost output ends every voice; sources stay loaded and more can be
    // loaded. The next play reopens the output first (see Backend::reopen) and fails only when
    // that fails.
    bool isInitialized() const;
    // The name of the backend in use, such as "RtAudio/PulseAudio" or "Null".
    std::string backendName() const;
    // The rate every source is converted to; 0 before init.
    unsigned sampleRate() const;

    std::vector<PlaybackDevice> listPlaybackDevices();
    // Finds the device by name in a fresh list (identifiers change as devices come and go).
    void changeDevice(const PlaybackDevice& device);

    // Reads the file's header and length; a long file then streams from disk (a reader thread
    // decodes and converts it to the device rate ahead of each voice), a short one is decoded
    // whole. The same path gives back the same source.
    AudioSource loadFile(const std::string& path);
    // Files that take at most this many bytes at the device rate are decoded whole. For loads
    // that come after; 2 MiB unless set.
    void setWholeFileLimit(std::size_t bytes);
    // The limit engines made from now on start with (0: every file streams, as the tests of the
    // streamed path ask).
    static void setDefaultWholeFileLimit(std::size_t bytes);
    StreamStats streamStats() const;
    // A complete WAV image in memory, under a name. The same name gives back the same source.
    AudioSource loadMem(const std::string& name, const std::vector<std::uint8_t>& wavBytes);
    // Stops its voices and frees it once the audio thread has let go. Unknown sources are ignored.
    void disposeSource(AudioSource source);
    // As read from the file; zero for an unknown source.
    std::chrono::microseconds getLength(AudioSource source) const;

    // Changes to a sounding voice never step: volume and pan ramp to their new values over 5 ms,
    // and a stop, pause or seek fades it out over 5 ms first (the handle tells of the change at
    // once). A voice that begins sounding mid-sound (resumed, seeked) fades in over 5 ms; one at
    // its sound's first frame starts exactly.
    VoiceHandle play(AudioSource source, double volume = 1.0, double pan = 0.0, bool paused = false);
    // Reopens a lost output now, as the next play would; nothing when it runs. Throws EngineError.
    void reopenOutput();
    // A stale handle is ignored.
    void stop(VoiceHandle handle);
    // A paused voice resumes on the first output frame not yet mixed (one device block later on a
    // real device, so that the voices resumed right after it still make that frame), to the
    // sample. Voices resumed one right after another start on the same frame: a resume joins the
    // previous one's frame while that frame has not been mixed yet or is being mixed right now,
    // and on a real device also within 100 ms of it; a voice that comes too late for the frame
    // starts as far into its sound as the others have played, so that they stay together. Each
    // new starting frame is published to platform::TransportSync, for a take being recorded
    // against them.
    //
    // On a device, a streamed voice is resumed once its first frames are there; the resumes of one
    // start wait for them together, 500 ms at most in all. Voices whose frames do not come by then
    // are held back on the audio thread with their group, which starts once every one of them has
    // its frames; that start is published when the audio thread begins it, on the frame it begins on.
    void setPause(VoiceHandle handle, bool paused);
    void seek(VoiceHandle handle, std::chrono::microseconds position);
    void setVolume(VoiceHandle handle, double volume);
    void setPan(VoiceHandle handle, double pan);
    void setLooping(VoiceHandle handle, bool looping);
    bool getIsValidVoiceHandle(VoiceHandle handle) const;

    // Linear peaks since the last read of each, for the meters (after gain and pan).
    float takeVoicePeak(VoiceHandle handle);
    float takeMasterPeak();
    // Frames mixed since init, counted on the audio thread.
    std::uint64_t framesRendered() const;
    // When the output's frames were handed over, and its latency: where the output meets the
    // shared clock. Nothing before init.
    std::shared_ptr<const platform::FrameTimeline> outputTimeline() const;

    // Null backend only: mixes the next frames into interleaved stereo floats. Commands given
    // before the call take effect at its first frame. Not to be called while init or deinit run.
    // The frames count as handed over now, or at `momentNs` on the shared clock.
    void renderNull(float* interleavedStereo, std::size_t frames);
    void renderNull(float* interleavedStereo, std::size_t frames, std::int64_t momentNs);

    // Tests only: holds the reader thread between two rounds, as a stalled disk would, until
    // released. Returns once the reader is held.
    void holdReader(bool hold);

    // Where the engine's own diagnostics go; standard error by default.
    void setMessageSink(MessageSink sink);
    // Who learns that the output was lost (beside the one diagnostic line).
    void setLossHandler(LossHandler handler);

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace engine
