/*
 * Tests the controller's per-track and setting commands through a Rig of fakes: at most one track
 * armed at a time, voice gain as track volume times master under mute and solo, pan, clearing a
 * track, loading a file through the picker, metronome mode and setter order, the cycling of time
 * signature and count-in, and input devices. Playback is started by giving tracks sources and
 * finishing togglePlay. The fake hands out voice handles from 101 in the order voices start, and
 * the assertions read the state and the fake's volume table and call log.
 */
#include <QFile>
#include <gtest/gtest.h>

#include "controller_fakes.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Starts a playback of tracks 0..n-1, each with its own sound; voice of track i is 101 + i.
void playTracks(Rig& rig, int n) {
    // Track i gets source i + 1 and 10 s of length, so track 0's voice comes out as 101.
    for (int i = 0; i < n; ++i) {
        rig.giveAudio(i, static_cast<std::uint32_t>(i + 1), seconds(10));
    }
    auto play = rig.mixer->togglePlay();
    rig.finish(play);
    // A failing ASSERT here only leaves this helper; the calling test goes on and shows the later
    // failures too.
    ASSERT_TRUE(rig.state().isPlaying);
}

std::vector<double> voiceVolumes(const Rig& rig, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        // at() throws for a voice the fake no longer holds, instead of quietly reading a default
        // volume.
        out.push_back(rig.services->voiceVolume.at(101 + static_cast<engine::VoiceHandle>(i)));
    }
    return out;
}

} // namespace

TEST(Tracks, ArmingLeavesAtMostOneTrackArmed) {
    Rig rig;
    auto armed = [&] {
        std::vector<int> ids;
        for (const Track& t : rig.state().tracks) {
            if (t.isRecArmed) ids.push_back(t.id);
        }
        return ids;
    };
    rig.mixer->toggleRecArm(1);
    rig.mixer->toggleRecArm(2);
    // Arming track 2 disarmed track 1.
    EXPECT_EQ(armed(), std::vector<int>{2});
    rig.mixer->toggleRecArm(2);
    EXPECT_TRUE(armed().empty());
    rig.mixer->toggleRecArm(4);
    // Id 77 is not a track, yet arming it still disarmed track 4.
    rig.mixer->toggleRecArm(77);
    EXPECT_TRUE(armed().empty()) << "an unknown id disarms the others";
}

// Mute, solo, volume and master changes re-apply gain times master to every playing voice.
TEST(Tracks, GainsFollowMuteSoloVolumeAndMaster) {
    Rig rig;
    playTracks(rig, 3);
    // With master 0.5 these volumes give voice gains of 0.8 × 0.5 = 0.4, 0.5 × 0.5 = 0.25 and 0.25
    // × 0.5 = 0.125, the first step's row.
    rig.mixer->updateVolume(0, 0.8);
    rig.mixer->updateVolume(1, 0.5);
    rig.mixer->updateVolume(2, 0.25);
    rig.mixer->setMasterVolume(0.5);
    struct Step {
        std::function<void()> act;
        std::vector<double> volumes;
        const char* what;
    };
    // The steps share one rig and run in order, so each row's numbers depend on the steps before
    // it. Track 1's row 0.45 is the 0.9 set while muted, times master 0.5, once solo lets it
    // sound.
    const std::vector<Step> steps = {
        {[] {}, {0.4, 0.25, 0.125}, "volume times master"},
        {[&] { rig.mixer->toggleMute(1); }, {0.4, 0.0, 0.125}, "a muted track is silent"},
        {[&] { rig.mixer->updateVolume(1, 0.9); }, {0.4, 0.0, 0.125}, "a muted track's volume changes only the state"},
        {[&] { rig.mixer->toggleSolo(5); }, {0.0, 0.0, 0.0}, "solo on a track without audio silences the others"},
        {[&] { rig.mixer->toggleSolo(1); }, {0.0, 0.45, 0.0}, "soloed and muted plays"},
        {[&] { rig.mixer->toggleSolo(5); rig.mixer->toggleSolo(1); }, {0.4, 0.0, 0.125}, "solo off: mute counts again"},
        {[&] { rig.mixer->setMasterVolume(0.0); }, {0.0, 0.0, 0.0}, "master 0"},
        {[&] { rig.mixer->setMasterVolume(1.0); }, {0.8, 0.0, 0.25}, "master back"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Each step acts first and then checks all three voices at once.
        step.act();
        EXPECT_EQ(voiceVolumes(rig, 3), step.volumes);
    }
    // The volume set while muted was kept in the state even though the voice stayed at 0.
    EXPECT_EQ(rig.track(1).volume, 0.9);
    EXPECT_TRUE(rig.track(1).isMuted);
}

TEST(Tracks, PanReachesOnlyAPlayingVoice) {
    Rig rig;
    rig.giveAudio(0, 1, seconds(2));
    // Before playback the pan only goes into the state. The play call then carries it, and from
    // then on updates go to the voice with setPan; id 9 has no track and produces no call.
    rig.mixer->updatePan(0, -0.5);
    EXPECT_EQ(rig.track(0).pan, -0.5);
    EXPECT_TRUE(rig.services->callsStartingWith(QStringLiteral("setPan")).isEmpty());
    auto play = rig.mixer->togglePlay();
    rig.finish(play);
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("play")), QStringList{QStringLiteral("play 1 paused vol=1.0 pan=-0.5")});
    rig.mixer->updatePan(0, 0.25);
    rig.mixer->updatePan(9, 1.0);
    EXPECT_EQ(rig.services->callsStartingWith(QStringLiteral("setPan")), QStringList{QStringLiteral("setPan 101 0.25")});
}

TEST(Tracks, ClearSilencesThePlayingTrackAndKeepsItsMixAndFile) {
    Rig rig;
    const QString file = rig.root + QStringLiteral("/kept.wav");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    rig.giveAudio(0, 1, seconds(4));
    rig.giveAudio(2, 3, seconds(9), file);
    rig.setMaxDuration(seconds(9));
    rig.mixer->toggleRecArm(2);
    rig.mixer->updateVolume(2, 0.3);
    rig.mixer->updatePan(2, 0.6);
    rig.mixer->toggleMute(2);
    rig.mixer->toggleSolo(2);
    auto play = rig.mixer->togglePlay();
    rig.finish(play);

    // Holding stopVoice pauses the clear in the middle, so a change can be made while the voice
    // stops.
    rig.services->holdStopVoice.on = true;
    auto clear = rig.mixer->clearTrack(2);
    ASSERT_EQ(rig.services->callsStartingWith(QStringLiteral("stopVoice")), QStringList{QStringLiteral("stopVoice 102")});
    rig.mixer->updateVolume(2, 0.7); // made while the voice stops: kept
    rig.services->holdStopVoice.releaseAll();
    rig.finish(clear);

    const Track& t = rig.track(2);
    EXPECT_EQ(t.name, QStringLiteral("Track 3"));
    EXPECT_FALSE(t.audioFilePath || t.source || t.handle || t.isRecArmed);
    EXPECT_EQ(t.volume, 0.7);
    EXPECT_EQ(t.pan, 0.6);
    EXPECT_TRUE(t.isMuted && t.isSoloed);
    EXPECT_TRUE(QFile::exists(file));
    // Without track 2's 9 s, maxDuration falls back to 4 s, the length of the only other track
    // with audio.
    EXPECT_EQ(rig.state().maxDuration, seconds(4));
    EXPECT_EQ(rig.track(0).handle, engine::VoiceHandle{101}) << "the others play on";
    EXPECT_TRUE(rig.state().isPlaying);
}

TEST(Tracks, LoadFile) {
    enum class Case { cancelled, loads, engineRefuses, dialogFails };
    for (Case c : {Case::cancelled, Case::loads, Case::engineRefuses, Case::dialogFails}) {
        SCOPED_TRACE(static_cast<int>(c));
        Rig rig;
        playTracks(rig, 2);
        rig.mixer->updateVolume(1, 0.4);
        // The snapshot lets the cancel, refuse and dialog-failure cases prove that nothing in the
        // state changed.
        const MixerState before = rig.state();
        if (c != Case::cancelled) {
            rig.dialogs->pick = platform::PickedFile{QStringLiteral("/home/u/Drums Take.mp3"), QStringLiteral("Drums Take.mp3")};
        }
        if (c == Case::loads) {
            // Only this case gives the fake a source for the picked path, so in the engineRefuses
            // case loading the same path fails.
            rig.services->loadable[QStringLiteral("/home/u/Drums Take.mp3")] = engine::AudioSource{40};
            rig.services->lengths[40] = seconds(33);
        }
        rig.dialogs->fail = c == Case::dialogFails;
        CapturedOutput out;
        auto load = rig.mixer->loadTrackFile(1);
        rig.finish(load);
        // The extension list is asked for in every case, including the cancelled one.
        EXPECT_EQ(rig.dialogs->askedExtensions, QString::fromLatin1("aac midi mp3 ogg wav").split(QLatin1Char(' ')));
        if (c != Case::loads) {
            EXPECT_EQ(rig.state(), before);
            EXPECT_EQ(out.lines, c == Case::dialogFails ? QStringList{QStringLiteral("File picker error: dialog broke")}
                                                        : QStringList{});
            continue;
        }
        const Track& t = rig.track(1);
        EXPECT_EQ(t.name, QStringLiteral("Drums Take.mp3"));
        EXPECT_EQ(t.audioFilePath, QStringLiteral("/home/u/Drums Take.mp3"));
        EXPECT_EQ(t.source, engine::AudioSource{40});
        EXPECT_EQ(t.handle, engine::VoiceHandle{102}) << "the old voice plays on until the stop";
        EXPECT_EQ(t.volume, 0.4);
        // 33 s is now the longest track, so it becomes maxDuration.
        EXPECT_EQ(rig.state().maxDuration, seconds(33));
    }
}

TEST(Metronome, ModeSettings) {
    struct Row {
        bool playing;
        MetronomeMode from, to;
        bool running, visualOnly;
        const char* what;
    };
    // Each row starts from a fresh rig, sets the first mode, starts playback if the row asks for
    // it, and then switches to the second mode.
    const std::vector<Row> rows = {
        {false, MetronomeMode::disabled, MetronomeMode::visual, false, true, "visual while stopped: silent next start"},
        {false, MetronomeMode::disabled, MetronomeMode::audio, false, false, "audio while stopped starts nothing"},
        {true, MetronomeMode::disabled, MetronomeMode::audio, true, false, "audio while playing starts it"},
        {true, MetronomeMode::audio, MetronomeMode::visual, true, true, "switch while running changes the flag only"},
        {true, MetronomeMode::visual, MetronomeMode::disabled, false, true, "disabled while playing stops it"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rig rig;
        rig.mixer->setMetronomeMode(r.from);
        if (r.playing) {
            playTracks(rig, 1);
        }
        rig.mixer->setMetronomeMode(r.to);
        EXPECT_EQ(rig.state().metronomeMode, r.to);
        EXPECT_EQ(rig.services->metronomeRunning, r.running);
        EXPECT_EQ(rig.services->visualOnly, r.visualOnly);
        EXPECT_EQ(rig.state().isPlaying, r.playing) << "playback goes on";
    }
}

// The state keeps values as given; the metronome keeps its clamped copies; and the order of the
// two differs by setting.
TEST(Metronome, SettersStoreUnclampedInTheirOrder) {
    Rig rig;
    std::vector<std::pair<int, int>> bpmAtPublish;      // state, metronome
    std::vector<std::pair<int, int>> beatsAtPublish;    // state, metronome
    std::vector<std::pair<double, double>> volAtPublish; // state, metronome
    QObject::connect(rig.mixer.get(), &MixerNotifier::stateChanged, [&](const MixerState& s) {
        bpmAtPublish.emplace_back(s.bpm, rig.services->bpm);
        beatsAtPublish.emplace_back(s.beatsPerBar, rig.services->beatsPerBar);
        volAtPublish.emplace_back(s.metronomeVolume, rig.services->volume);
    });
    // The bpm setter publishes the state before the metronome hears of it, so the published pair
    // still shows the metronome's 120. Afterwards the metronome holds 300, its clamp of 500.
    rig.mixer->setBpm(500);
    EXPECT_EQ(bpmAtPublish.back(), (std::pair<int, int>{500, 120})) << "state first";
    EXPECT_EQ(rig.services->bpm, 300);
    // Beats per bar go the other way: the metronome clamps 0 to 1 before the state is published.
    rig.mixer->setBeatsPerBar(0);
    EXPECT_EQ(beatsAtPublish.back(), (std::pair<int, int>{0, 1})) << "metronome first";
    rig.mixer->setMetronomeVolume(1.5);
    EXPECT_EQ(volAtPublish.back(), (std::pair<double, double>{1.5, 1.0})) << "metronome first";
    EXPECT_EQ(rig.state().bpm, 500);
    EXPECT_EQ(rig.state().beatsPerBar, 0);
    EXPECT_EQ(rig.state().metronomeVolume, 1.5);
}

TEST(Metronome, Cycles) {
    // The time signature steps 1→2→3→4→6→1. Any value outside that cycle, such as 5, 7, 16 or 0,
    // goes to 1.
    const std::vector<std::pair<int, int>> timeSignature = {{1, 2}, {2, 3}, {3, 4}, {4, 6}, {6, 1}, {5, 1}, {7, 1}, {16, 1}, {0, 1}};
    for (const auto& [from, to] : timeSignature) {
        Rig rig;
        rig.mixer->setBeatsPerBar(from);
        rig.mixer->cycleTimeSignature();
        EXPECT_EQ(rig.state().beatsPerBar, to) << from;
        EXPECT_EQ(rig.services->beatsPerBar, to) << "passed on to the metronome";
    }
    // The count-in steps 0→2→3→4→0. Any other value, such as 1 or 7, goes to 0.
    const std::vector<std::pair<int, int>> countIn = {{0, 2}, {2, 3}, {3, 4}, {4, 0}, {1, 0}, {7, 0}};
    for (const auto& [from, to] : countIn) {
        Rig rig;
        rig.mixer->setCountInBeats(from);
        rig.mixer->cycleCountIn();
        EXPECT_EQ(rig.state().countInBeats, to) << from;
    }
}

TEST(Devices, ChoiceIsKeptAndListingFailsToAnEmptyList) {
    Rig rig;
    const platform::InputDevice usb{QStringLiteral("usb"), QStringLiteral("USB Mic")};
    // Choosing a device needs no listing; the choice is stored as given.
    rig.mixer->setInputDevice(usb);
    EXPECT_EQ(rig.state().selectedInputDevice, usb);

    rig.services->inputs = {usb, {QStringLiteral("line"), QStringLiteral("Line In")}};
    auto listed = rig.mixer->listInputDevices();
    ASSERT_TRUE(spinUntil([&] { return listed.isReady(); }));
    EXPECT_EQ(QCoro::waitFor(listed).size(), 2);

    // When listing throws, the result is an empty list and an error line, not an exception.
    rig.services->listThrows = true;
    CapturedOutput out;
    auto failed = rig.mixer->listInputDevices();
    ASSERT_TRUE(spinUntil([&] { return failed.isReady(); }));
    EXPECT_TRUE(QCoro::waitFor(failed).isEmpty());
    EXPECT_EQ(out.lines, QStringList{QStringLiteral("Error listing input devices: capture gone")});
}
