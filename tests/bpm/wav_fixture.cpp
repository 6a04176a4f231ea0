/*
 * Builds WAV file images in memory for tests. The sample encoders turn values in [-1, 1] into
 * little-endian bytes, fmt and data wrap those bytes as chunks, and riff joins the chunks behind a
 * RIFF/WAVE header. When a chunk's declaredSize is set, it replaces the real length in that
 * chunk's header, so a test can produce inconsistent sizes. clicks synthesizes a mono signal to
 * feed the encoders, and writeFile saves the finished bytes.
 */
#include "wav_fixture.h"

#include <QFile>
#include <cmath>
#include <cstring>

namespace wav {

QByteArray le16(std::uint16_t v) {
    QByteArray b(2, '\0');
    b[0] = static_cast<char>(v & 0xFF);
    b[1] = static_cast<char>(v >> 8);
    return b;
}

QByteArray le32(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return b;
}

QByteArray fmtData(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    // Block align is bytes per frame, so 2 channels at 16 bits gives 4 and a byte rate of 44100 *
    // 4 = 176400. bits / 8 truncates, so 12 bits counts as 1 byte.
    const std::uint16_t align = static_cast<std::uint16_t>(channels * (bits / 8));
    return le16(format) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

Chunk fmt(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    return {"fmt ", fmtData(format, channels, rate, bits), std::nullopt};
}

Chunk data(QByteArray bytes) { return {"data", std::move(bytes), std::nullopt}; }

QByteArray riff(const std::vector<Chunk>& chunks) {
    QByteArray body = "WAVE";
    for (const Chunk& c : chunks) {
        body += c.id;
        body += le32(c.declaredSize.value_or(static_cast<std::uint32_t>(c.data.size())));
        body += c.data;
        // An odd-length chunk gets one pad byte, which is not counted in its size field.
        if (c.data.size() % 2 == 1) {
            body += '\0';
        }
    }
    // The RIFF size covers "WAVE" and every chunk, but not the 8-byte "RIFF" header itself.
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

namespace {
double clampUnit(double v) { return std::max(-1.0, std::min(1.0, v)); }
} // namespace

QByteArray pcm16(const std::vector<std::vector<double>>& channels) {
    QByteArray out;
    // The frame count comes from the first channel, so every other channel needs at least that
    // many samples.
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& ch : channels) {
            // Samples are interleaved frame by frame, and scaling by 32767 maps -1.0 to -32767,
            // not -32768.
            out += le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clampUnit(ch[i]) * 32767.0))));
        }
    }
    return out;
}

QByteArray pcm8(const std::vector<double>& samples) {
    QByteArray out;
    for (const double s : samples) {
        // Unsigned with a 128 offset: -1.0 becomes 1, 0.0 becomes 128 and 1.0 becomes 255.
        out += static_cast<char>(static_cast<std::uint8_t>(128 + std::lround(clampUnit(s) * 127.0)));
    }
    return out;
}

QByteArray pcm32(const std::vector<double>& samples) {
    QByteArray out;
    for (const double s : samples) {
        out += le32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(clampUnit(s) * 2147483647.0))));
    }
    return out;
}

QByteArray float32(const std::vector<double>& samples) {
    QByteArray out;
    for (const double s : samples) {
        // No clamping here, so values outside [-1, 1] pass through unchanged.
        const float f = static_cast<float>(s);
        std::uint32_t raw;
        std::memcpy(&raw, &f, sizeof raw);
        out += le32(raw);
    }
    return out;
}

QByteArray pcm24(const std::vector<double>& samples) {
    QByteArray out;
    for (const double s : samples) {
        const auto v = static_cast<std::int32_t>(std::lround(clampUnit(s) * 8388607.0));
        // Keeps the low three bytes of the two's complement value: -1.0 gives -8388607 =
        // 0xFF800001, written as 01 00 80.
        out += le32(static_cast<std::uint32_t>(v)).left(3);
    }
    return out;
}

QByteArray pcm16File(std::uint32_t rate, const std::vector<std::vector<double>>& channels) {
    return riff({fmt(1, static_cast<std::uint16_t>(channels.size()), rate, 16), data(pcm16(channels))});
}

std::vector<double> clicks(std::uint32_t rate, double seconds, const std::vector<Click>& trains) {
    std::vector<double> out(static_cast<std::size_t>(std::llround(seconds * rate)), 0.0);
    // 5 ms of a decaying 1 kHz tone.
    const auto length = static_cast<std::size_t>(rate / 200);
    for (const Click& train : trains) {
        // Each train starts at its own offset and repeats every `every` seconds, so `every` must
        // be positive.
        for (double t = train.seconds; t < seconds; t += train.every) {
            const auto start = static_cast<std::size_t>(std::llround(t * rate));
            // A click near the end is cut short, and overlapping clicks add together.
            for (std::size_t j = 0; j < length && start + j < out.size(); ++j) {
                const double time = static_cast<double>(j) / rate;
                out[start + j] += train.level * std::exp(-time * 800.0) * std::sin(2.0 * M_PI * 1000.0 * time);
            }
        }
    }
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Returns true only if the file opens and every byte is written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace wav
