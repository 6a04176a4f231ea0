// Records a 441 Hz tone from a fake input into the file named on the command line until it is
// killed, printing how many frames the input has delivered so far.

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "capture_service/capture_service.h"
#include "capture/fake_input_backend.h"
#include "take_file.h"

namespace {
// Written by the generator on the input's thread and read by the report timer on the main thread,
// hence atomic; holds the frame count just past the last generated block.
std::atomic<std::uint64_t> delivered{0};

// Turns a failed start into false after printing the reason, so main exits with status 1 rather
// than the exception leaving waitFor.
QCoro::Task<bool> startRecording(capture::CaptureService& service, QString path) {
    try {
        co_await service.start(platform::RecordConfig{}, path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "start failed: %s\n", e.what());
        co_return false;
    }
    co_return true;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: capture_kill_helper <take.wav>\n");
        return 2;
    }
    auto backend = std::make_unique<capture::FakeInputBackend>();
    // Channel 0 gets the tone and every other channel its negation, computed with sineAt from the
    // stream position, so the test can recompute each frame from its index alone.
    backend->setGenerator(
        [](float* out, std::size_t frames, unsigned channels, std::uint64_t position) {
            for (std::size_t f = 0; f < frames; ++f) {
                const float v = sineAt(position + f, 441.0, 0.5, 44100.0);
                for (unsigned ch = 0; ch < channels; ++ch) {
                    out[f * channels + ch] = ch == 0 ? v : -v;
                }
            }
            // For example, a block at position 0 of 512 frames stores 512.
            delivered.store(position + frames);
        },
        441);
    capture::CaptureService service(std::move(backend));
    if (!QCoro::waitFor(startRecording(service, QString::fromLocal8Bit(argv[1])))) {
        return 1;
    }
    // The test starts timing at this line, so it is flushed at once rather than left in the pipe's
    // buffer.
    std::printf("recording\n");
    std::fflush(stdout);
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [] {
        std::printf("delivered %llu\n", static_cast<unsigned long long>(delivered.load()));
        std::fflush(stdout);
    });
    // Reports every 50 ms, so the last count the test reads before the kill is recent.
    report.start(50);
    return app.exec();
}
