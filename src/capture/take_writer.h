#pragma once

// Writes a take: converts the input's channels and rate to the take's, and writes 16-bit PCM
// WAV with libsndfile. Used from one thread (the disk thread).

#include <cstdint>
#include <string>
#include <vector>

#include "capture/input_backend.h"

typedef struct sf_private_tag SNDFILE;
typedef struct SRC_STATE_tag SRC_STATE;

namespace capture {

struct TakeFormat {
    unsigned sampleRate = 44100;
    unsigned channels = 2; // 1 or 2
};

class TakeWriter {
public:
    // Creates the file. Throws CaptureError naming the path and the reason.
    TakeWriter(const std::string& path, InputFormat input, TakeFormat take, std::uint64_t maxBytes);
    ~TakeWriter();
    TakeWriter(const TakeWriter&) = delete;
    TakeWriter& operator=(const TakeWriter&) = delete;

    // Converts and appends input frames. False when the file cannot take them (see error()).
    bool write(const float* interleaved, std::size_t frames);
    // Appends silent input frames.
    bool writeSilence(std::size_t frames);
    // Makes the header describe everything written so far.
    void refreshHeader();
    // Writes what the rate converter still holds, fixes the header and closes. False when the
    // tail could not be written; the file is closed either way.
    bool finish();

    std::uint64_t framesWritten() const { return _framesWritten; }
    const std::string& error() const { return _error; }

private:
    bool convertAndWrite(const float* interleaved, std::size_t frames, bool last);
    bool append(const float* frames, std::size_t count);

    InputFormat _input;
    TakeFormat _take;
    std::uint64_t _maxFrames;
    SNDFILE* _file = nullptr;
    SRC_STATE* _resampler = nullptr;
    double _ratio = 1.0;
    std::vector<float> _mapped;
    std::vector<float> _resampled;
    std::vector<float> _silence;
    std::uint64_t _framesWritten = 0;
    std::string _error;
};

} // namespace capture
