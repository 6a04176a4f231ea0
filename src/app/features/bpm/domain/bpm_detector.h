#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <vector>

// An analysis that cannot go on: the file cannot be read, or its "fmt " chunk runs past the end
// of the file. Every other unusable input is not an error: it gives the fallback tempo.
class BpmAnalysisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Estimates the tempo of an audio file by energy autocorrelation. Reports every step on the
// console. Keeps nothing between calls.
class BpmDetector {
public:
    static constexpr double fallbackBpm = 120.0;

    // Blocks (reads the file, may run ffmpeg): call it on a worker thread, never on the UI
    // thread. Returns the tempo in beats per minute, unrounded, or 120.0 for an unusable file.
    // Throws BpmAnalysisError when the file cannot be read (a path that is not a regular file
    // included) or its "fmt " chunk is cut off. Reads only the chunk headers and the samples it
    // analyses, never the whole file.
    double analyzeAudioFile(const QString& path);

    // The tempo of the first channel's samples at the given rate (Hz). Public for tests.
    double _analyzeBpm(const std::vector<double>& samples, std::int64_t sampleRate);

    // Lags searched for 40 to 250 beats per minute at a sample rate, in envelope frames.
    struct LagRange {
        std::int64_t shortest;
        std::int64_t longest;
    };
    static LagRange lagRange(std::int64_t sampleRate);

private:
    static void printStart(std::int64_t sampleCount, std::int64_t sampleRate);
    // From the envelope on: statistics, lag search and harmonics. Makes the envelope mean-free.
    double analyzeEnvelope(std::vector<double>& envelope, double sum, std::int64_t sampleRate);
};

// Five digits after the point; "NaN" for a value that is not a number.
QString fixedText(double value);
