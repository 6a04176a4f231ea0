#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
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
    // From the envelope on: statistics, lag search and harmonics, each printed. Makes the
    // envelope mean-free.
    double analyzeEnvelope(std::vector<double>& envelope, double sum, std::int64_t sampleRate);
};

// Five digits after the point; "NaN" for a value that is not a number.
QString fixedText(double value);

// The stages of the analysis, each a pure step (the detector prints what they find).
namespace bpm {

// Envelope windows: 1024 samples, one every 256 samples.
inline constexpr std::int64_t kWindow = 1024;
inline constexpr std::int64_t kHop = 256;

// The envelope of a stream of samples whose count is known in advance: one root-mean-square
// value per window, each window summed in its own order, without keeping the samples.
class EnvelopeBuilder {
public:
    explicit EnvelopeBuilder(std::int64_t sampleCount);

    void add(const double* samples, std::size_t count);

    std::vector<double>& envelope() { return _envelope; }
    // The sum of the envelope, added up as it grows.
    double sum = 0.0;

private:
    std::int64_t _windows;
    std::int64_t _base = 0; // sample index of _pending[0]
    std::vector<double> _pending;
    std::vector<double> _envelope;
};

struct EnvelopeStats {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
};
// Of a non-empty envelope; a NaN anywhere makes the minimum and maximum NaN.
EnvelopeStats envelopeStats(const std::vector<double>& envelope, double sum);

// Subtracts the mean from every value and returns the variance of what is left.
double removeMean(std::vector<double>& envelope, double mean);

// The correlation of a mean-free envelope with itself at each lag of a range, divided by the
// variance. Lags of the range with no pairs are 0.0, kept implicit so that an absurd sample
// rate cannot make the table huge.
class Autocorrelation {
public:
    Autocorrelation(const std::vector<double>& envelope, double variance, BpmDetector::LagRange range);

    // Nothing outside the range.
    std::optional<double> at(std::int64_t lag) const;
    BpmDetector::LagRange range() const { return _range; }
    // One past the last lag with pairs.
    std::int64_t pairedEnd() const { return _pairedEnd; }

private:
    BpmDetector::LagRange _range;
    std::int64_t _pairedEnd;
    std::int64_t _firstStored;
    std::vector<double> _stored;
};

struct Peak {
    std::int64_t lag = 0;
    double correlation = -1.0;
};
// The first lag of the range with the highest correlation; lag 0 at -1.0 when none beats -1.0.
Peak strongestLag(const Autocorrelation& correlation);

struct Harmonic {
    int factor;
    std::int64_t lag;
    double correlation;
};
// For 1/2, 1/3 and 1/4 of the best lag: the strongest lag within 5 of it, when it is above 0.45
// of the best correlation. In factor order; the last one found is the beat.
std::vector<Harmonic> strongHarmonics(const Autocorrelation& correlation, Peak best);

// Beats per minute of a lag in envelope frames; 120.0 for lag 0.
double bpmOfLag(std::int64_t lag, std::int64_t sampleRate);

// What the chunk walk of a WAV file found; zero for what it did not.
struct WavChunks {
    std::int64_t audioFormat = 0;
    std::int64_t channels = 0;
    std::int64_t sampleRate = 0;
    std::int64_t bits = 0;
    std::int64_t dataPosition = 0;
    std::int64_t dataSize = 0;
};

// Where the first channel's samples lie and how to read them.
struct WavLayout {
    std::int64_t sampleRate = 0;
    std::int64_t audioFormat = 0;
    std::int64_t bits = 0;
    std::int64_t bytesPerFrame = 0;
    std::int64_t dataPosition = 0;
    std::int64_t frames = 0; // frames to read
};

// The layout to read from the chunks of a file of `fileLength` bytes, or nothing; `line` is the
// console line that says which.
struct WavCheck {
    std::optional<WavLayout> layout;
    QString line;
};
WavCheck checkWav(const WavChunks& chunks, std::int64_t fileLength);

// The first channel's sample at the start of a frame, scaled to about -1..1.
double sampleAt(const WavLayout& layout, const unsigned char* frame);

} // namespace bpm
