#pragma once

// Tone files and tone measurement shared by the controller's real-sound tests.

#include <QString>
#include <cmath>
#include <cstddef>
#include <sndfile.h>
#include <vector>

namespace tone {

// A stereo float WAV of a sine at `hz` and `amplitude` on both sides.
inline bool write(const QString& path, double seconds, int rate, double hz, double amplitude) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> data(frames * 2);
    for (std::size_t n = 0; n < frames; ++n) {
        const double v = amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(n) / rate);
        data[2 * n] = data[2 * n + 1] = static_cast<float>(v);
    }
    const bool ok = sf_writef_float(f, data.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
    sf_close(f);
    return ok;
}

// Amplitude of one frequency in a stretch of samples (single-bin DFT).
template <typename Sample>
double amplitudeAt(const std::vector<Sample>& x, std::size_t from, std::size_t to, double hz, int rate) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = from; n < to; ++n) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(n) / rate;
        re += x[n] * std::cos(phase);
        im -= x[n] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

} // namespace tone
