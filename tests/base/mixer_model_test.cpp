/*
 * Checks the copyWith rules of Track and MixerState, the defaults of MixerState::initial, and that
 * mixerProvider always returns the same MixerNotifier. That notifier emits stateChanged on
 * setState. In each Changes struct an optional left empty keeps the old value, and a set optional
 * replaces it. A clear flag empties its field even when a new value is given as well. Fields the
 * Changes do not name keep the copied value.
 */
#include <gtest/gtest.h>

#include "features/mixer/presentation/mixer_provider.h"

TEST(TrackCopyWith, AbsentValuesKeepAndClearFlagsWin) {
    Track t;
    t.id = 3;
    t.name = QStringLiteral("Bass");
    t.audioFilePath = QStringLiteral("/tmp/a.wav");
    t.source = engine::AudioSource{7};
    t.handle = engine::VoiceHandle{42};

    // Empty Changes must yield a Track equal to the original in every field.
    const Track kept = t.copyWith({});
    EXPECT_EQ(kept, t);

    Track::Changes noHandle;
    // Setting an optional to nullopt means "no change", not "clear", so the handle stays 42.
    noHandle.handle = std::nullopt;
    EXPECT_EQ(t.copyWith(noHandle).handle, engine::VoiceHandle{42});

    Track::Changes clearHandle;
    clearHandle.clearHandle = true;
    // Only the clearHandle flag can empty the handle.
    EXPECT_FALSE(t.copyWith(clearHandle).handle);

    Track::Changes clearWins;
    clearWins.clearSource = true;
    // Both clearSource and a new source 9 are given: the clear wins and the source comes out
    // empty, while the unrelated audioFilePath stays.
    clearWins.source = engine::AudioSource{9};
    const Track cleared = t.copyWith(clearWins);
    EXPECT_FALSE(cleared.source);
    EXPECT_EQ(cleared.audioFilePath, QStringLiteral("/tmp/a.wav"));

    Track::Changes all;
    all.name = QStringLiteral("Keys");
    all.volume = 0.25;
    all.pan = -1.0;
    all.isMuted = true;
    all.isSoloed = true;
    all.isRecArmed = true;
    // clearAudioFilePath again beats the new path. The source, not named in these Changes, keeps
    // 7, and the id stays 3.
    all.clearAudioFilePath = true;
    all.audioFilePath = QStringLiteral("/tmp/b.wav");
    const Track changed = t.copyWith(all);
    EXPECT_EQ(changed.id, 3);
    EXPECT_EQ(changed.name, QStringLiteral("Keys"));
    EXPECT_EQ(changed.volume, 0.25);
    EXPECT_EQ(changed.pan, -1.0);
    EXPECT_TRUE(changed.isMuted && changed.isSoloed && changed.isRecArmed);
    EXPECT_FALSE(changed.audioFilePath);
    EXPECT_EQ(changed.source, engine::AudioSource{7});
}

TEST(MixerStateCopyWith, KeepsSelectedDeviceAndEveryAbsentField) {
    MixerState s = MixerState::initial();
    MixerState::Changes pick;
    pick.selectedInputDevice = platform::InputDevice{QStringLiteral("mic-1"), QStringLiteral("USB Mic")};
    s = s.copyWith(pick);

    MixerState::Changes none;
    // As with Track, a nullopt in MixerState::Changes keeps the device picked just before,
    // "mic-1".
    none.selectedInputDevice = std::nullopt;
    EXPECT_EQ(s.copyWith(none).selectedInputDevice->id, QStringLiteral("mic-1"));

    MixerState::Changes some;
    some.bpm = 500;
    some.isPlaying = true;
    // An empty map is a value, not an absence, so it replaces the eight initial amplitudes.
    some.trackAmplitudes = std::map<int, double>{};
    const MixerState changed = s.copyWith(some);
    EXPECT_EQ(changed.bpm, 500);
    EXPECT_TRUE(changed.isPlaying);
    EXPECT_TRUE(changed.trackAmplitudes.empty());
    EXPECT_EQ(changed.tracks, s.tracks);
    EXPECT_EQ(changed.selectedInputDevice, s.selectedInputDevice);
    // With the map empty, asking for track 4 yields 0.0 rather than failing.
    EXPECT_EQ(changed.trackAmplitude(4), 0.0);
}

TEST(MixerState, Initial) {
    const MixerState s = MixerState::initial();
    // Eight tracks with ids 0 to 7 and names counted from 1, so id 0 is "Track 1"; each id also
    // has a 0.0 amplitude entry.
    ASSERT_EQ(s.tracks.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s.tracks[i].id, i);
        EXPECT_EQ(s.tracks[i].name, QStringLiteral("Track %1").arg(i + 1));
        EXPECT_EQ(s.tracks[i].volume, 1.0);
        EXPECT_EQ(s.tracks[i].pan, 0.0);
        EXPECT_FALSE(s.tracks[i].isMuted || s.tracks[i].isSoloed || s.tracks[i].isRecArmed);
        EXPECT_FALSE(s.tracks[i].audioFilePath || s.tracks[i].source || s.tracks[i].handle);
        EXPECT_EQ(s.trackAmplitudes.at(i), 0.0);
    }
    EXPECT_EQ(s.trackAmplitudes.size(), 8u);
    EXPECT_FALSE(s.isPlaying || s.isRecording || s.isCountInActive);
    EXPECT_EQ(s.metronomeMode, MetronomeMode::disabled);
    EXPECT_EQ(s.bpm, 120);
    EXPECT_EQ(s.beatsPerBar, 4);
    EXPECT_EQ(s.metronomeVolume, 0.6);
    EXPECT_EQ(s.maxDuration.count(), 0);
    EXPECT_EQ(s.currentPosition.count(), 0);
    EXPECT_EQ(s.countInBeats, 0);
    EXPECT_EQ(s.currentAmplitude, -160.0);
    EXPECT_EQ(s.masterVolume, 1.0);
    EXPECT_EQ(s.masterAmplitude, 0.0);
    EXPECT_FALSE(s.selectedInputDevice);
}

TEST(MixerProvider, OneControllerPublishingEveryState) {
    // Both calls return the very same object, so state set through one is seen through the other.
    MixerNotifier& a = mixerProvider();
    MixerNotifier& b = mixerProvider();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.state(), MixerState::initial());
    int published = 0;
    QObject::connect(&a, &MixerNotifier::stateChanged, [&](const MixerState& s) {
        ++published;
        EXPECT_EQ(s.bpm, 99);
    });
    MixerState::Changes c;
    c.bpm = 99;
    // The count is checked right after setState without running the event loop, so stateChanged
    // must be emitted synchronously and exactly once.
    a.setState(a.state().copyWith(c));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(a.state().bpm, 99);
}
