#pragma once

// Input levels for the meters. The audio thread records the sample peak of each block it gets;
// readers on the UI thread each keep their own place in that history, so several listeners
// never take readings away from one another.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace capture {

// dBFS of a linear peak; -160 stands for silence and is the floor.
double peakToDbfs(double peak);

class LevelMeter {
public:
    struct Reading {
        double current = -160.0; // highest sample peak since the reader's last reading
        double max = -160.0;     // highest sample peak since the recording began
    };
    struct Cursor {
        std::uint64_t next = 0;
    };

    // Before a recording's input starts.
    void resetMax();

    // Audio thread.
    void addBlock(const float* samples, std::size_t count) noexcept;

    // A reader that starts now (sees only blocks from here on).
    Cursor cursorNow() const;
    Reading read(Cursor& cursor) const;

private:
    static constexpr std::size_t historySize = 1024;
    std::array<std::atomic<std::uint32_t>, historySize> _peaks{};
    std::atomic<std::uint64_t> _blocks{0};
    std::atomic<std::uint32_t> _max{0};
};

} // namespace capture
