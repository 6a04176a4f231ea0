#pragma once

// Small WAV images assembled piece by piece, for the click version tests.

#include <QFile>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes le16(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
inline Bytes le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
inline Bytes filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }
inline Bytes chunk(const std::string& id, const Bytes& body) {
    return cat({text(id), le32(static_cast<std::uint32_t>(body.size())), body});
}

// A 16-byte PCM "fmt " chunk.
inline Bytes fmtChunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    return chunk("fmt ", cat({le16(1), le16(channels), le32(rate), le32(rate * align), le16(align), le16(bits)}));
}

// RIFF/WAVE around the given chunks, with a RIFF size that matches.
inline Bytes riff(const Bytes& chunks) {
    return cat({text("RIFF"), le32(static_cast<std::uint32_t>(4 + chunks.size())), text("WAVE"), chunks});
}

// Sample data that is never silence, so a shifted copy cannot pass for the right one.
inline Bytes ramp(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(1 + i % 251);
    }
    return out;
}

inline Bytes readResource(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = f.readAll();
    return Bytes(data.begin(), data.end());
}
