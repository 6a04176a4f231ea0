/*
 * Turns interleaved float input into a 16-bit PCM WAV take: each block is mapped to the take's
 * channels, converted with libsamplerate when the rates differ, and written with libsndfile under
 * a frame cap. Callers write blocks and silence, refresh the header now and then, and call finish
 * once, which flushes the converter, trims a failed file to whole frames and closes it. A failing
 * write records its reason in _error and returns false.
 */
#include "capture/take_writer.h"

#include <algorithm>
#include <cstring>
#include <samplerate.h>
#include <sndfile.h>

namespace capture {

namespace {
constexpr std::uint64_t wavHeaderBytes = 44;
// RIFF sizes are 32-bit.
constexpr std::uint64_t wavLimitBytes = 0xFFFFFFFFull - wavHeaderBytes;
} // namespace

TakeWriter::TakeWriter(const std::string& path, InputFormat input, TakeFormat take, std::uint64_t maxBytes)
    : _input(input), _take(take) {
    if (input.sampleRate == 0 || input.channels == 0) {
        throw CaptureError("The input delivers no usable format");
    }
    if (take.sampleRate == 0 || take.channels < 1 || take.channels > 2) {
        throw CaptureError("A take is mono or stereo at a positive rate");
    }
    // With maxBytes 1000044 and a stereo take: (1000044 - 44) / (2 * 2) = 250000 frames of 16-bit
    // samples.
    _maxFrames = (std::min(maxBytes, wavLimitBytes) - wavHeaderBytes) / (2ull * take.channels);

    if (input.sampleRate != take.sampleRate) {
        int err = 0;
        _resampler = src_new(SRC_SINC_MEDIUM_QUALITY, static_cast<int>(take.channels), &err);
        if (!_resampler) {
            throw CaptureError(std::string("Cannot convert the input rate: ") + src_strerror(err));
        }
        // Output frames per input frame: a 44100 Hz take from 48000 Hz input gives 0.91875.
        _ratio = static_cast<double>(take.sampleRate) / static_cast<double>(input.sampleRate);
    }

    SF_INFO info{};
    info.samplerate = static_cast<int>(take.sampleRate);
    info.channels = static_cast<int>(take.channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    _file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!_file) {
        const std::string reason = sf_strerror(nullptr);
        // The constructor throws, so the destructor will not run; the converter is freed here.
        if (_resampler) {
            src_delete(_resampler);
        }
        throw CaptureError("Cannot create the take file " + path + ": " + reason);
    }
    // Louder than full scale is clipped, never wrapped around.
    sf_command(_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A header that is valid from the first moment.
    sf_command(_file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

TakeWriter::~TakeWriter() {
    if (_file) {
        sf_close(_file);
    }
    if (_resampler) {
        src_delete(_resampler);
    }
}

bool TakeWriter::write(const float* interleaved, std::size_t frames) {
    return convertAndWrite(interleaved, frames, false);
}

bool TakeWriter::writeSilence(std::size_t frames) {
    constexpr std::size_t chunk = 4096;
    // Sized in input channels, since convertAndWrite reads it as input frames.
    if (_silence.size() < chunk * _input.channels) {
        _silence.assign(chunk * _input.channels, 0.0f);
    }
    while (frames > 0) {
        const std::size_t n = std::min(frames, chunk);
        if (!convertAndWrite(_silence.data(), n, false)) {
            return false;
        }
        frames -= n;
    }
    return true;
}

bool TakeWriter::convertAndWrite(const float* interleaved, std::size_t frames, bool last) {
    if (!_file) {
        return false;
    }
    // Channels first: a mono input goes to both sides; of more than two, the first two count.
    const unsigned in = _input.channels;
    const unsigned out = _take.channels;
    _mapped.resize(frames * out);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* from = interleaved + f * in;
        float* to = &_mapped[f * out];
        if (out == 2) {
            to[0] = from[0];
            to[1] = in >= 2 ? from[1] : from[0];
        } else {
            // A mono take averages the first two input channels.
            to[0] = in >= 2 ? (from[0] + from[1]) * 0.5f : from[0];
        }
    }
    if (!_resampler) {
        return append(_mapped.data(), frames);
    }

    static const float nothing = 0.0f;
    SRC_DATA data{};
    // A flush passes no frames; the converter still gets a valid pointer.
    data.data_in = frames > 0 ? _mapped.data() : &nothing;
    data.input_frames = static_cast<long>(frames);
    data.src_ratio = _ratio;
    data.end_of_input = last ? 1 : 0;
    // Expected output plus slack: 512 frames at 0.91875 give 470 + 256 = 726 frames for each pass.
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(frames) * _ratio) + 256;
    _resampled.resize(room * out);
    // Loops until the input is used up and, at the end, the converter has nothing left.
    while (true) {
        data.data_out = _resampled.data();
        data.output_frames = static_cast<long>(room);
        const int err = src_process(_resampler, &data);
        if (err != 0) {
            _error = std::string("Rate conversion failed: ") + src_strerror(err);
            return false;
        }
        if (data.output_frames_gen > 0 &&
            !append(_resampled.data(), static_cast<std::size_t>(data.output_frames_gen))) {
            return false;
        }
        // No input taken and no output made: leaving here keeps the loop from spinning.
        const bool stuck = data.input_frames_used == 0 && data.output_frames_gen == 0;
        data.data_in += data.input_frames_used * out;
        data.input_frames -= data.input_frames_used;
        // Mid-take, stop once the input is used up; when flushing, go on until a pass yields
        // nothing.
        if ((data.input_frames == 0 && (!last || data.output_frames_gen == 0)) || stuck) {
            return true;
        }
    }
}

bool TakeWriter::append(const float* frames, std::size_t count) {
    // Only what fits under the cap is written, and _framesWritten counts it; the take is then
    // reported full.
    if (_framesWritten + count > _maxFrames) {
        const std::size_t fits = static_cast<std::size_t>(_maxFrames - _framesWritten);
        if (fits > 0) {
            _framesWritten += static_cast<std::uint64_t>(sf_writef_float(_file, frames, static_cast<sf_count_t>(fits)));
        }
        _error = "The take reached the largest size a WAV file can hold";
        return false;
    }
    const sf_count_t done = sf_writef_float(_file, frames, static_cast<sf_count_t>(count));
    // A short write still counts the frames that reached the file.
    if (done > 0) {
        _framesWritten += static_cast<std::uint64_t>(done);
    }
    if (done != static_cast<sf_count_t>(count)) {
        const char* reason = sf_strerror(_file);
        _error = std::string("Cannot write the take: ") + (reason && *reason ? reason : "write failed");
        return false;
    }
    return true;
}

void TakeWriter::refreshHeader() {
    if (_file) {
        sf_command(_file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
}

bool TakeWriter::finish() {
    if (!_file) {
        // A second finish only repeats the earlier outcome.
        return _error.empty();
    }
    bool ok = _error.empty();
    if (ok && _resampler) {
        ok = convertAndWrite(nullptr, 0, true);
    }
    if (!ok) {
        // A write the disk cut short may have left part of a frame: the take ends with the last
        // whole one, and the header counts exactly those.
        sf_count_t whole = static_cast<sf_count_t>(_framesWritten);
        // Cuts the file back to the frames counted, so the header matches the data.
        sf_command(_file, SFC_FILE_TRUNCATE, &whole, sizeof whole);
    }
    sf_command(_file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // A close error is reported only when nothing failed before it.
    if (sf_close(_file) != 0 && ok) {
        _error = "Cannot close the take file";
        ok = false;
    }
    // Cleared so the destructor does not close the file again and later writes return false.
    _file = nullptr;
    return ok;
}

} // namespace capture
