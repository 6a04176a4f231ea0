// The MP3 mixdown against the playback engine: the same tracks at the same volumes and pans must
// come out at the same level, whatever their number and wherever one of them ends.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <qcoro/qcorotask.h>

#include "engine/engine.h"
#include "features/project/project_service.h"
#include "project_fixtures.h"
#include "test_support.h"

namespace {

constexpr int kRate = 48000;

struct Take {
    double seconds;
    double frequency;
    double volume;
    double pan;
};

// Interleaved stereo, left then right.
using Stereo = std::vector<float>;

class MixdownLevel : public ::testing::Test {
protected:
    void SetUp() override { dir = makeTempDir(QStringLiteral("morlaven_level_")); }
    void TearDown() override { QDir(dir).removeRecursively(); }

    MixerState write(const std::vector<Take>& takes) {
        MixerState state;
        for (std::size_t i = 0; i < takes.size(); ++i) {
            const QString path = dir + QStringLiteral("/take") + QString::number(i) + QStringLiteral(".wav");
            writeFile(path, wavTone(takes[i].seconds, 2, kRate, takes[i].frequency));
            state.tracks.push_back(makeTrack(static_cast<int>(i), QStringLiteral("T"), path, takes[i].volume, takes[i].pan));
        }
        return state;
    }

    Stereo exportAndDecode(const MixerState& state) {
        const QString mp3 = dir + QStringLiteral("/mix") + QString::number(++exports) + QStringLiteral(".mp3");
        ProjectService service{Logger(QStringLiteral("ProjectService"))};
        const QString message = QCoro::waitFor(service.exportMixdown(state, mp3));
        if (!message.startsWith(QStringLiteral("Success"))) {
            ADD_FAILURE() << message.toStdString();
            return {};
        }
        QProcess decode;
        decode.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), mp3,
                                                QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ac"),
                                                QStringLiteral("2"), QStringLiteral("-ar"), QString::number(kRate),
                                                QStringLiteral("-")});
        EXPECT_TRUE(decode.waitForFinished(60000));
        const QByteArray bytes = decode.readAllStandardOutput();
        Stereo out(static_cast<std::size_t>(bytes.size()) / sizeof(float));
        std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
        return out;
    }

    // The same tracks played by the engine from their first frame.
    static Stereo render(const MixerState& state, double seconds) {
        engine::Engine eng(engine::Engine::makeNullBackend(kRate, 256));
        eng.init();
        for (const Track& t : state.tracks) {
            eng.play(eng.loadFile(t.audioFilePath->toStdString()), t.volume, t.pan);
        }
        Stereo out(2 * static_cast<std::size_t>(seconds * kRate));
        eng.renderNull(out.data(), out.size() / 2);
        return out;
    }

    QString dir;
    int exports = 0;
};

// Root mean square of the channels (0 left, 1 right, 2 both) between two times, in dB.
double levelDb(const Stereo& s, double from, double to, int channel = 2) {
    const auto first = static_cast<std::size_t>(from * kRate);
    const auto last = std::min(static_cast<std::size_t>(to * kRate), s.size() / 2);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = first; i < last; ++i) {
        for (int c = 0; c < 2; ++c) {
            if (channel == 2 || channel == c) {
                sum += static_cast<double>(s[2 * i + static_cast<std::size_t>(c)]) * s[2 * i + static_cast<std::size_t>(c)];
                ++count;
            }
        }
    }
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(count, 1)));
}

TEST_F(MixdownLevel, TheMp3IsAsLoudAsTheEngineForAnyNumberOfTracks) {
    const double frequencies[] = {220.0, 277.0, 330.0, 392.0, 440.0, 523.0, 587.0, 659.0};
    const double pans[] = {0.0, -0.5, 0.3, 0.9, -0.9, 0.7, -0.2, 0.0};
    // The MP3 encoder at its default rate is itself some 0.45 dB quieter on tones than its input;
    // what must not happen is a level that depends on the number of tracks.
    std::vector<double> offsets;
    for (const std::size_t count : {1U, 2U, 8U}) {
        std::vector<Take> takes;
        for (std::size_t i = 0; i < count; ++i) {
            // Quiet enough that eight never clip.
            takes.push_back(Take{1.0, frequencies[i], 0.3 + 0.05 * static_cast<double>(i % 3), pans[i]});
        }
        const MixerState state = write(takes);
        const double mp3 = levelDb(exportAndDecode(state), 0.25, 0.75);
        const double played = levelDb(render(state, 1.0), 0.25, 0.75);
        RecordProperty("tracks_" + std::to_string(count) + "_mp3_minus_engine_dB", std::to_string(mp3 - played));
        EXPECT_NEAR(mp3, played, 0.5) << count << " tracks";
        offsets.push_back(mp3 - played);
    }
    EXPECT_NEAR(offsets[1], offsets[0], 0.1);
    EXPECT_NEAR(offsets[2], offsets[0], 0.1);
}

TEST_F(MixdownLevel, ATakeThatEndsEarlyLeavesTheOthersLevelAlone) {
    // The long take alone on the left, the short one on the right: panned fully, which ffmpeg
    // must accept as well.
    const MixerState state = write({Take{4.0, 330.0, 0.8, -1.0}, Take{1.0, 440.0, 0.8, 1.0}});
    const Stereo mp3 = exportAndDecode(state);
    const Stereo played = render(state, 4.0);
    const double during = levelDb(mp3, 0.3, 0.9, 0);
    const double after = levelDb(mp3, 1.2, 3.5, 0);
    RecordProperty("left_during_dB", std::to_string(during));
    RecordProperty("left_after_dB", std::to_string(after));
    EXPECT_NEAR(after, during, 0.5);
    EXPECT_NEAR(during, levelDb(played, 0.3, 0.9, 0), 0.5);
    EXPECT_NEAR(after, levelDb(played, 1.2, 3.5, 0), 0.5);
    EXPECT_LT(levelDb(mp3, 1.2, 3.5, 1), -60.0) << "the short take has ended";
}

} // namespace
