#include "clock/frame_timeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace platform {

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

FrameTimeline::FrameTimeline(Flow flow, unsigned sampleRate) : _flow(flow), _rate(sampleRate == 0 ? 1 : sampleRate) {}

void FrameTimeline::record(std::uint64_t frame, std::int64_t momentNs) noexcept {
    const std::uint64_t n = _count.load(std::memory_order_relaxed);
    Entry& e = _entries[n % kCapacity];
    e.frame.store(frame, std::memory_order_relaxed);
    e.moment.store(momentNs, std::memory_order_relaxed);
    _count.store(n + 1, std::memory_order_release);
}

void FrameTimeline::setLatencyNs(std::int64_t latencyNs) noexcept {
    _latency.store(latencyNs, std::memory_order_relaxed);
    _latencyKnown.store(true, std::memory_order_release);
}

std::optional<std::int64_t> FrameTimeline::latencyNs() const noexcept {
    if (!_latencyKnown.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    return _latency.load(std::memory_order_relaxed);
}

std::optional<std::uint64_t> FrameTimeline::newestFrame() const noexcept {
    const std::uint64_t n = _count.load(std::memory_order_acquire);
    if (n == 0) {
        return std::nullopt;
    }
    return _entries[(n - 1) % kCapacity].frame.load(std::memory_order_relaxed);
}

std::optional<FrameTimeline::Envelope> FrameTimeline::envelope(std::uint64_t from, std::uint64_t to) const {
    const std::uint64_t count = _count.load(std::memory_order_acquire);
    // A slot may be rewritten while it is read; what was read is kept only if the writer had not
    // reached that slot again by the end. The margin leaves room for blocks recorded meanwhile.
    constexpr std::uint64_t kMargin = 64;
    const std::uint64_t oldest = count > kCapacity - kMargin ? count - (kCapacity - kMargin) : 0;
    std::array<Point, kCapacity> points;
    std::size_t used = 0;
    for (std::uint64_t i = oldest; i < count; ++i) {
        const Entry& e = _entries[i % kCapacity];
        points[used++] = Point{e.frame.load(std::memory_order_relaxed), e.moment.load(std::memory_order_relaxed)};
    }
    // Slot j is rewritten once the writer reaches j + kCapacity.
    const std::uint64_t after = _count.load(std::memory_order_acquire);
    const std::uint64_t overwritten = after >= kCapacity ? after - kCapacity + 1 : 0;
    const std::size_t skip = overwritten > oldest ? static_cast<std::size_t>(overwritten - oldest) : 0;

    std::optional<Point> reference;
    for (std::size_t i = skip; i < used; ++i) {
        if (points[i].frame >= from && points[i].frame < to) {
            reference = points[i];
        }
    }
    if (!reference) {
        return std::nullopt;
    }
    const double nsPerFrame = 1e9 / static_cast<double>(_rate);
    double best = 0.0;
    for (std::size_t i = skip; i < used; ++i) {
        const Point& p = points[i];
        if (p.frame < from || p.frame >= to) {
            continue;
        }
        const double frames = static_cast<double>(p.frame) - static_cast<double>(reference->frame);
        const double offset = static_cast<double>(p.moment - reference->moment) - frames * nsPerFrame;
        best = std::min(best, offset);
    }
    return Envelope{*reference, best};
}

std::optional<std::int64_t> FrameTimeline::momentOf(std::uint64_t frame, std::uint64_t from, std::uint64_t to) const {
    const std::optional<Envelope> env = envelope(from, to);
    if (!env) {
        return std::nullopt;
    }
    const double frames = static_cast<double>(frame) - static_cast<double>(env->reference.frame);
    const double ns = env->offsetNs + frames * 1e9 / static_cast<double>(_rate);
    return env->reference.moment + std::llround(ns);
}

std::optional<double> FrameTimeline::frameAt(std::int64_t momentNs, std::uint64_t from, std::uint64_t to) const {
    const std::optional<Envelope> env = envelope(from, to);
    if (!env) {
        return std::nullopt;
    }
    const double ns = static_cast<double>(momentNs - env->reference.moment) - env->offsetNs;
    return static_cast<double>(env->reference.frame) + ns * static_cast<double>(_rate) / 1e9;
}

void FrameTimeline::addReading(const DeviceReading& reading) {
    std::lock_guard lock(_readingsMutex);
    _readings.push_back(reading);
    if (_readings.size() > kReadingsKept) {
        _readings.pop_front();
    }
}

bool FrameTimeline::hasDeviceTiming() const {
    if (latencyNs()) {
        return true;
    }
    std::lock_guard lock(_readingsMutex);
    return !_readings.empty();
}

std::optional<double> FrameTimeline::readingOrigin(std::int64_t nearNs, std::uint64_t from, std::uint64_t to) const {
    std::lock_guard lock(_readingsMutex);
    const double nsPerFrame = 1e9 / static_cast<double>(_rate);
    // Frame 0 is at the device at `origin`: frame f at origin + f / rate. Each reading says origin
    // lies in [sent - frameHigh / rate, received - frameLow / rate]. A reading taken while the
    // device was behind its own schedule (the machine held up) may say wrong; so the stretch that
    // most readings agree on is taken (as a time server's clients do), and its late end: the
    // stream mostly stands where its frame bound is tight.
    struct Edge {
        double at;
        int step; // +1 where a reading's range opens, -1 where it closes
    };
    std::vector<Edge> edges;
    for (const DeviceReading& r : _readings) {
        if (r.frameHigh < static_cast<double>(from) || r.frameLow >= static_cast<double>(to)) {
            continue;
        }
        edges.push_back({static_cast<double>(r.sentNs - nearNs) - r.frameHigh * nsPerFrame, +1});
        edges.push_back({static_cast<double>(r.receivedNs - nearNs) - r.frameLow * nsPerFrame, -1});
    }
    if (edges.empty()) {
        return std::nullopt;
    }
    // Opening edges before closing ones at the same place: ranges that touch agree.
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.at < b.at || (a.at == b.at && a.step > b.step); });
    int count = 0;
    int best = 0;
    double bestEnd = 0.0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        count += edges[i].step;
        if (edges[i].step > 0 && count > best) {
            best = count;
            // The stretch ends at the next closing edge.
            for (std::size_t j = i + 1; j < edges.size(); ++j) {
                if (edges[j].step < 0) {
                    bestEnd = edges[j].at;
                    break;
                }
            }
        }
    }
    return bestEnd;
}

std::optional<std::int64_t> FrameTimeline::deviceMomentOf(std::uint64_t frame, std::uint64_t from,
                                                         std::uint64_t to) const {
    const std::int64_t near = steadyNowNs();
    if (const std::optional<double> origin = readingOrigin(near, from, to)) {
        return near + std::llround(*origin + static_cast<double>(frame) * 1e9 / static_cast<double>(_rate));
    }
    const std::optional<std::int64_t> passed = momentOf(frame, from, to);
    if (!passed) {
        return std::nullopt;
    }
    // Output is heard after it passed; input was captured before.
    const std::int64_t latency = latencyNs().value_or(0);
    return _flow == Flow::output ? *passed + latency : *passed - latency;
}

std::optional<double> FrameTimeline::deviceFrameAt(std::int64_t momentNs, std::uint64_t from, std::uint64_t to) const {
    const std::int64_t near = steadyNowNs();
    if (const std::optional<double> origin = readingOrigin(near, from, to)) {
        return (static_cast<double>(momentNs - near) - *origin) * static_cast<double>(_rate) / 1e9;
    }
    const std::int64_t latency = latencyNs().value_or(0);
    return frameAt(_flow == Flow::output ? momentNs - latency : momentNs + latency, from, to);
}

} // namespace platform
