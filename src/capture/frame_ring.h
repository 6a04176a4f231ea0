#pragma once

// A lock-free ring of interleaved float frames for one writer (the audio thread) and one
// reader (the disk thread).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

namespace capture {

class FrameRing {
public:
    // Holds at least `minFrames` frames (rounded up to a power of two).
    FrameRing(std::size_t minFrames, unsigned channels) : _channels(channels) {
        std::size_t capacity = 1;
        while (capacity < minFrames) {
            capacity <<= 1;
        }
        _capacity = capacity;
        _buffer.assign(capacity * channels, 0.0f);
    }

    std::size_t capacity() const { return _capacity; }
    unsigned channels() const { return _channels; }

    // Writer side.
    std::size_t writable() const {
        return _capacity - (_written.load(std::memory_order_relaxed) - _read.load(std::memory_order_acquire));
    }
    // Writes as many whole frames as fit; returns how many.
    std::size_t write(const float* frames, std::size_t count) { return put(frames, count); }
    // Writes silent frames, as many as fit.
    std::size_t writeSilence(std::size_t count) { return put(nullptr, count); }

    // Reader side.
    std::size_t readable() const {
        return _written.load(std::memory_order_acquire) - _read.load(std::memory_order_relaxed);
    }
    std::size_t read(float* out, std::size_t count) {
        const std::size_t start = _read.load(std::memory_order_relaxed);
        const std::size_t n = std::min(count, readable());
        copySpan(start, n, [&](std::size_t at, std::size_t len, std::size_t done) {
            std::memcpy(out + done * _channels, &_buffer[at * _channels], len * _channels * sizeof(float));
        });
        _read.store(start + n, std::memory_order_release);
        return n;
    }
    // Passes over up to `count` frames without reading them; returns how many.
    std::size_t skip(std::size_t count) {
        const std::size_t start = _read.load(std::memory_order_relaxed);
        const std::size_t n = std::min(count, readable());
        _read.store(start + n, std::memory_order_release);
        return n;
    }

private:
    std::size_t put(const float* frames, std::size_t count) {
        const std::size_t start = _written.load(std::memory_order_relaxed);
        const std::size_t n = std::min(count, writable());
        copySpan(start, n, [&](std::size_t at, std::size_t len, std::size_t done) {
            float* to = &_buffer[at * _channels];
            if (frames) {
                std::memcpy(to, frames + done * _channels, len * _channels * sizeof(float));
            } else {
                std::memset(to, 0, len * _channels * sizeof(float));
            }
        });
        _written.store(start + n, std::memory_order_release);
        return n;
    }

    // Calls copy(ringFrame, frames, framesDone) for the one or two pieces of [start, start+n).
    template <typename Copy>
    void copySpan(std::size_t start, std::size_t n, Copy copy) const {
        const std::size_t at = start & (_capacity - 1);
        const std::size_t first = std::min(n, _capacity - at);
        if (first > 0) {
            copy(at, first, 0);
        }
        if (n > first) {
            copy(0, n - first, first);
        }
    }

    unsigned _channels;
    std::size_t _capacity = 0;
    std::vector<float> _buffer;
    alignas(64) std::atomic<std::size_t> _written{0};
    alignas(64) std::atomic<std::size_t> _read{0};
};

} // namespace capture
