#include "capture/level_meter.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace capture {

namespace {
// Non-negative floats order the same as their bit patterns, so peaks are kept as bits.
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }
float valueOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }
} // namespace

double peakToDbfs(double peak) {
    if (!(peak > 0.0)) {
        return -160.0;
    }
    return std::max(-160.0, 20.0 * std::log10(peak));
}

void LevelMeter::resetMax() { _max.store(0, std::memory_order_relaxed); }

void LevelMeter::addBlock(const float* samples, std::size_t count) noexcept {
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    if (!(peak <= 3.0e38f)) {
        peak = 0.0f; // NaN from a broken driver counts as nothing
    }
    const std::uint32_t bits = bitsOf(peak);
    const std::uint64_t n = _blocks.load(std::memory_order_relaxed);
    _peaks[n % historySize].store(bits, std::memory_order_relaxed);
    _blocks.store(n + 1, std::memory_order_release);
    std::uint32_t seen = _max.load(std::memory_order_relaxed);
    while (bits > seen && !_max.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
    }
}

LevelMeter::Cursor LevelMeter::cursorNow() const { return Cursor{_blocks.load(std::memory_order_acquire)}; }

LevelMeter::Reading LevelMeter::read(Cursor& cursor) const {
    const std::uint64_t end = _blocks.load(std::memory_order_acquire);
    // A reader that fell behind the history reads only what is still there.
    const std::uint64_t begin = std::max(cursor.next, end > historySize ? end - historySize : 0);
    float peak = 0.0f;
    bool any = false;
    for (std::uint64_t i = begin; i < end; ++i) {
        peak = std::max(peak, valueOf(_peaks[i % historySize].load(std::memory_order_relaxed)));
        any = true;
    }
    cursor.next = end;
    Reading reading;
    reading.current = any ? peakToDbfs(peak) : -160.0;
    // The running maximum may lag the newest block by a moment.
    reading.max = std::max(reading.current, peakToDbfs(valueOf(_max.load(std::memory_order_relaxed))));
    return reading;
}

} // namespace capture
