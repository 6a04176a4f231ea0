/*
 * Builds test sounds in several ways: interleaved sine and ramp sample vectors, files written with
 * libsndfile, and 16-bit PCM WAV images assembled byte by byte in memory. It also measures peaks
 * and renders an engine's output through renderNull. Samples are interleaved by frame, so channel
 * c of frame i sits at index i * channels + c. rampFile chains ramp and writeSound to produce a
 * mono float WAV inside a temp folder.
 */
#include "audio_fixtures.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace fixtures {

std::vector<float> sine(double frequency, double amplitude, unsigned rate, std::size_t frames, unsigned channels) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase comes from the frame index, so frame 0 is always 0 and every channel carries
        // the same value.
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        for (unsigned c = 0; c < channels; ++c) {
            out[i * channels + c] = static_cast<float>(v);
        }
    }
    return out;
}

std::vector<float> ramp(std::size_t frames, unsigned channels) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = rampAt(i);
        out[i * channels] = v;
        // Only the first two channels are filled. With more than two channels, the remaining ones
        // stay at the zero the vector starts with.
        if (channels == 2) {
            out[i * channels + 1] = -v;
        }
    }
    return out;
}

void writeSound(const std::string& path, int format, unsigned rate, unsigned channels, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw std::runtime_error(std::string("cannot write fixture: ") + sf_strerror(nullptr));
    }
    // A trailing partial frame is dropped by this integer division. The file is closed before the
    // count is compared, so a short write still releases the handle.
    const auto frames = static_cast<sf_count_t>(samples.size() / channels);
    const sf_count_t written = sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    if (written != frames) {
        throw std::runtime_error("short fixture write");
    }
}

float peakOf(const std::vector<float>& samples) {
    // Starting at zero means an empty vector gives 0.
    float peak = 0.0F;
    for (float v : samples) {
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

std::string rampFile(const TempFolder& folder, const std::string& name, unsigned rate, std::size_t frames) {
    const std::string path = folder.file(name);
    writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, ramp(frames, 1));
    return path;
}

std::vector<std::uint8_t> wavImage16(unsigned rate, unsigned channels, const std::vector<std::int16_t>& samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    // 44 bytes is the canonical header. For example, rate 48000 with 2 channels and 4 samples
    // gives 8 data bytes, a RIFF size of 44, a byte rate of 192000 and a block align of 4.
    std::vector<std::uint8_t> out(44 + dataBytes);
    std::size_t at = 0;
    // Writes `v` little-endian, using the low `bytes` bytes.
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    const auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) {
            out[at++] = static_cast<std::uint8_t>(t[i]);
        }
    };
    tag("RIFF");
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    tag("data");
    put(dataBytes, 4);
    for (std::int16_t s : samples) {
        // The cast to uint16 keeps the two's-complement bits, so a negative sample is stored low
        // byte first, as WAV expects.
        put(static_cast<std::uint16_t>(s), 2);
    }
    return out;
}

std::vector<float> render(engine::Engine& engine, std::size_t frames) {
    // Sized for two channels because renderNull writes interleaved stereo.
    std::vector<float> out(frames * 2);
    engine.renderNull(out.data(), frames);
    return out;
}

} // namespace fixtures
