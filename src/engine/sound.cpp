/*
 * Decodes audio with libsndfile, from a file or from bytes in memory, into interleaved float
 * samples of one or two channels, resampled with soxr to the target rate. decodeFile and
 * decodeMemory wrap the path and byte decoders and turn std::bad_alloc into EngineError. A file
 * whose decoded size at the device rate exceeds wholeBytes is not read; it comes back as a Sound
 * carrying its stream info. Otherwise readAll reads in chunks sized by decodeChunkFrames, and the
 * memory path feeds libsndfile through virtual I/O callbacks over a MemoryFile cursor.
 */
#include "engine/sound.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine.h"

namespace engine {
namespace {

// A read cursor over bytes the caller owns; pos stays within [0, size], and data must outlive the
// SNDFILE opened on it.
struct MemoryFile {
    const std::uint8_t* data;
    sf_count_t size;
    sf_count_t pos;
};

sf_count_t memLength(void* user) { return static_cast<MemoryFile*>(user)->size; }

// SEEK_SET keeps base 0. A target outside [0, size] returns -1 and leaves pos alone: with size 100
// and pos 90, SEEK_CUR +20 gives 110 and is refused.
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = f->pos;
    } else if (whence == SEEK_END) {
        base = f->size;
    }
    const sf_count_t next = base + offset;
    if (next < 0 || next > f->size) {
        return -1;
    }
    f->pos = next;
    return f->pos;
}

sf_count_t memRead(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    // Clamped to the bytes left, so a read at the end returns 0, which libsndfile takes as end of
    // file.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, f->size - f->pos));
    if (n > 0) {
        std::memcpy(ptr, f->data + f->pos, static_cast<std::size_t>(n));
        f->pos += n;
    }
    return n;
}

// The image is read-only: every write reports zero bytes written.
sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memTell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// Reads every frame the file really holds (a truncated file yields what is there), keeping at
// most the first two channels.
Sound readAll(SNDFILE* file, const SF_INFO& info, unsigned targetRate) {
    if (info.channels < 1 || info.samplerate < 1) {
        // The file is closed here, as it is below before the decode error is thrown.
        sf_close(file);
        throw EngineError("audio file has no channels or no sample rate");
    }
    const auto fileChannels = static_cast<std::size_t>(info.channels);
    // Beyond two channels only the first two are kept: a 6-channel file becomes stereo from
    // frame[0] and frame[1].
    const unsigned channels = fileChannels >= 2 ? 2 : 1;

    Sound sound;
    sound.channels = channels;
    sound.originalRate = static_cast<unsigned>(info.samplerate);
    const auto chunkFrames = static_cast<sf_count_t>(decodeChunkFrames(static_cast<unsigned>(fileChannels), info.frames));
    std::vector<float> chunk(static_cast<std::size_t>(chunkFrames) * fileChannels);
    std::vector<float>& out = sound.samples;
    // A header may claim any length: trust it only up to ten minutes at 48 kHz, then grow.
    constexpr sf_count_t trustedFrames = sf_count_t{48000} * 600;
    if (info.frames > 0) {
        // With the cap, a stereo header claiming a billion frames reserves only 28,800,000 × 2
        // floats.
        out.reserve(static_cast<std::size_t>(std::min(info.frames, trustedFrames)) * channels);
    }
    std::uint64_t frames = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(file, chunk.data(), chunkFrames);
        // Zero or less means end of file or a read error; sf_error below tells them apart.
        if (got <= 0) {
            break;
        }
        if (fileChannels == channels) {
            out.insert(out.end(), chunk.begin(), chunk.begin() + got * static_cast<sf_count_t>(channels));
        } else {
            for (sf_count_t i = 0; i < got; ++i) {
                const float* frame = chunk.data() + static_cast<std::size_t>(i) * fileChannels;
                out.push_back(frame[0]);
                out.push_back(frame[1]);
            }
        }
        frames += static_cast<std::uint64_t>(got);
    }
    const int error = sf_error(file);
    std::string errorText = error != SF_ERR_NO_ERROR ? sf_strerror(file) : std::string();
    sf_close(file);
    // A read error after some frames keeps the partial sound; only a decode that yields nothing
    // fails.
    if (frames == 0 && error != SF_ERR_NO_ERROR) {
        throw EngineError("could not decode audio: " + errorText);
    }

    sound.originalFrames = frames;
    sound.frames = frames;
    if (sound.originalRate != targetRate && frames > 0) {
        std::uint64_t outFrames = 0;
        std::vector<float> converted =
            resample(out, channels, frames, sound.originalRate, targetRate, outFrames);
        sound.samples = std::move(converted);
        sound.frames = outFrames;
    } else {
        // The reservation may have overshot the frames actually read.
        sound.samples.shrink_to_fit();
    }
    return sound;
}

Sound decodePath(const std::string& path, unsigned targetRate, std::size_t wholeBytes);
Sound decodeBytes(const std::uint8_t* data, std::size_t size, unsigned targetRate);

} // namespace

std::size_t decodeChunkFrames(unsigned fileChannels, std::int64_t headerFrames) {
    // By bytes, not frames: a file of a thousand channels must not take a gigabyte per chunk.
    constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    // With 2 channels, 1 MiB / 8 bytes gives 131072 frames; a header of 1000 frames cuts that to
    // 1001.
    std::size_t frames = kChunkBytes / (sizeof(float) * std::max(fileChannels, 1U));
    if (headerFrames > 0) {
        // One more than the header says, so that a file longer than its header is seen to be.
        frames = std::min(frames, static_cast<std::size_t>(headerFrames) + 1);
    }
    // At least one frame: with more than 262144 channels the division above gives 0.
    return std::max<std::size_t>(frames, 1);
}

std::vector<float> resample(const std::vector<float>& in, unsigned channels, std::uint64_t frames,
                            unsigned fromRate, unsigned toRate, std::uint64_t& outFrames) {
    const double ratio = static_cast<double>(toRate) / static_cast<double>(fromRate);
    // For 44100 frames from 44100 Hz to 48000 Hz: ceil(44100 × 1.0884) = 48000, plus 16 spare
    // frames for rounding, so 48016.
    const auto capacity = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 16;
    std::vector<float> out(capacity * channels);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: a load already runs on a worker, and more threads were slower here.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::size_t used = 0;
    std::size_t made = 0;
    // Interleaved float in and out; made is the count of output frames written.
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, channels, in.data(), static_cast<std::size_t>(frames),
                                            &used, out.data(), capacity, &made, &io, &quality, &runtime);
    if (error != nullptr) {
        throw EngineError(std::string("could not resample audio: ") + error);
    }
    outFrames = made;
    out.resize(made * channels); // a few spare frames at most: not worth a copy of the take
    return out;
}

Sound decodeFile(const std::string& path, unsigned targetRate, std::size_t wholeBytes) {
    try {
        return decodePath(path, targetRate, wholeBytes);
    } catch (const std::bad_alloc&) {
        throw EngineError("not enough memory to load the audio file");
    }
}

Sound decodeMemory(const std::uint8_t* data, std::size_t size, unsigned targetRate) {
    try {
        return decodeBytes(data, size, targetRate);
    } catch (const std::bad_alloc&) {
        throw EngineError("not enough memory to load the audio image");
    }
}

namespace {

Sound decodePath(const std::string& path, unsigned targetRate, std::size_t wholeBytes) {
    StreamInfo header = probeFile(path, targetRate);
    std::shared_ptr<const SourceFile> source = header.file;
    // Judged at the device rate, whatever the file's size: a header may claim one frame a second.
    const double wholeSize = static_cast<double>(header.deviceFrames) * header.channels * sizeof(float);
    // A deviceFrames of 0 always falls through to a full decode; a larger sound returns no
    // samples, only its stream info.
    if (header.deviceFrames > 0 && wholeSize > static_cast<double>(wholeBytes)) {
        Sound sound;
        sound.channels = header.channels;
        sound.frames = header.deviceFrames;
        sound.originalFrames = header.fileFrames;
        sound.originalRate = header.fileRate;
        sound.stream = std::move(header);
        sound.stamp = source->stamp();
        return sound;
    }
    // The file probed, not whatever the path names by now.
    SourceIo io;
    // Decoding reads the descriptor of the file probed above.
    io.fd = source->fd();
    SF_INFO info{};
    SNDFILE* file = openSourceIo(io, info);
    if (file == nullptr) {
        throw EngineError(std::string("could not open audio file: ") + sf_strerror(nullptr));
    }
    Sound sound = readAll(file, info, targetRate);
    sound.stamp = source->stamp();
    return sound;
}

Sound decodeBytes(const std::uint8_t* data, std::size_t size, unsigned targetRate) {
    // An empty image is refused before libsndfile is called.
    if (size == 0) {
        throw EngineError("empty audio image");
    }
    // The cursor lives on this frame; readAll closes the file before returning, so nothing reads
    // it afterwards.
    MemoryFile memory{data, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (file == nullptr) {
        throw EngineError(std::string("could not open audio image: ") + sf_strerror(nullptr));
    }
    return readAll(file, info, targetRate);
}

} // namespace

} // namespace engine
