/*
 * Decides once where a take begins: each call of decide looks in the sync for the first playback
 * start published after construction, waits until the output has run past that start and the input
 * has run long enough, both with device timing, then maps the device moment the start frame was
 * heard onto an input frame. The answer falls back to 0, meaning nothing left out, when no output
 * ran at construction, no playback starts in time, the hold runs out, or the mapping finds
 * nothing.
 */
#include "capture/take_start.h"

#include <cmath>
#include <limits>

namespace capture {

namespace {
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

std::uint64_t framesOf(std::chrono::milliseconds span, unsigned rate) {
    // Milliseconds to frames, rounded down: 1500 ms at 48000 Hz gives 1500 * 48000 / 1000 = 72000.
    return static_cast<std::uint64_t>(span.count()) * rate / 1000;
}
} // namespace

TakeStart::TakeStart(std::shared_ptr<const platform::FrameTimeline> input, platform::TransportSync& sync,
                     TakeStartOptions options)
    : _input(std::move(input)), _sync(sync), _options(options), _after(sync.sequence()), _waits(sync.anyOutput()) {}

std::uint64_t TakeStart::inputFrames(std::chrono::milliseconds span) const {
    return framesOf(span, _input->sampleRate());
}

std::optional<std::int64_t> TakeStart::decide(std::uint64_t received, bool now) {
    if (_decided) {
        return _decided;
    }
    if (!_waits) {
        _decided = 0;
        return _decided;
    }
    const bool holdOver = received >= inputFrames(_options.hold);
    const std::optional<platform::PlaybackStart> start = _sync.firstStartAfter(_after);
    if (!start) {
        // No playback yet: give up and begin at 0 when time is up, the hold is over or the
        // playback wait has passed; otherwise _decided stays empty and the caller keeps waiting.
        if (now || holdOver || received >= inputFrames(_options.playbackWait)) {
            _decided = 0;
        }
        return _decided;
    }
    const platform::FrameTimeline& output = *start->output;
    const std::optional<std::uint64_t> outputNewest = output.newestFrame();
    const bool seen = outputNewest && *outputNewest >= start->frame + framesOf(_options.outputSeen, output.sampleRate()) &&
                      received >= inputFrames(_options.inputSeen) && output.hasDeviceTiming() && _input->hasDeviceTiming();
    // Not yet seen enough, but when time is up or the hold is over the start is judged with what
    // is known.
    if (!seen && !now && !holdOver) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> lead = lineUp(*start);
    _againstPlayback = lead.has_value();
    // A failed line-up still decides, at 0, with againstPlayback false.
    _decided = lead.value_or(0);
    return _decided;
}

std::optional<std::int64_t> TakeStart::lineUp(const platform::PlaybackStart& start) const {
    const platform::FrameTimeline& output = *start.output;
    // What the output tells close to the start: further off, an underrun (the device waiting for
    // a late block) may have moved every later frame.
    const std::uint64_t around = framesOf(_options.outputSeen, output.sampleRate());
    // Clamped at 0 so an early start frame does not wrap the unsigned window below zero.
    const std::uint64_t from = start.frame > around ? start.frame - around : 0;
    const std::optional<std::int64_t> heard = output.deviceMomentOf(start.frame, from, start.frame + around + 1);
    if (!heard) {
        return std::nullopt; // the output never played: nothing to line up with
    }
    // The whole input timeline is searched; the fractional frame is rounded to the nearest whole
    // one.
    const std::optional<double> frame = _input->deviceFrameAt(*heard, 0, kAll);
    if (!frame) {
        return std::nullopt;
    }
    return std::llround(*frame);
}

} // namespace capture
