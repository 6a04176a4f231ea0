#pragma once

// Small WAV images built byte by byte, so that every chunk layout can be tried.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace wav {

QByteArray le16(std::uint16_t v);
QByteArray le32(std::uint32_t v);

struct Chunk {
    QByteArray id;
    QByteArray data;
    // The size written in the header; the data's length when absent.
    std::optional<std::uint32_t> declaredSize;
};

// The 16 bytes of a "fmt " chunk; byte rate and block align follow from the other fields.
QByteArray fmtData(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
Chunk fmt(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
Chunk data(QByteArray bytes);

// "RIFF", size, "WAVE", then each chunk with its 8-byte header and a pad byte after odd data.
QByteArray riff(const std::vector<Chunk>& chunks);

// Frames of interleaved samples in one of the encodings the reader knows.
QByteArray pcm16(const std::vector<std::vector<double>>& channels);
QByteArray pcm8(const std::vector<double>& samples);
QByteArray pcm32(const std::vector<double>& samples);
QByteArray float32(const std::vector<double>& samples);
QByteArray pcm24(const std::vector<double>& samples);

// A canonical mono or multichannel 16-bit PCM file.
QByteArray pcm16File(std::uint32_t rate, const std::vector<std::vector<double>>& channels);

struct Click {
    double seconds; // time of the first click
    double every;   // seconds between clicks
    double level;   // peak of the click
};
// `seconds` of silence at `rate` with short decaying clicks laid in.
std::vector<double> clicks(std::uint32_t rate, double seconds, const std::vector<Click>& trains);

bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace wav
