/*
 * Drives MetronomeService on a hand-stepped microsecond clock with a fake loader and player,
 * checking when clicks start, which bank and delay version they use and when onTick fires. The
 * fixture records each click with its clock reading, its accent and its leading silence decoded
 * from fake source ids, each deferred callback in a time-ordered multimap and each tick with its
 * time. advanceTo fires the deferred callbacks at their own times while the clock moves, and run
 * performs one scheduler pass. Tests call initBanks before start unless they check what happens
 * without banks; the last test uses the real timers and clock instead.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <qcoro/qcorotask.h>

#include "features/audio/metronome_service.h"
#include "test_support.h"
#include "wav_fixture.h"

namespace {

// With the default tempo the tests expect beat k at kStart + 50 ms + k × 500 ms.
constexpr std::int64_t kStart = 7'000'000'123; // an arbitrary clock reading, not on a millisecond
constexpr std::uint32_t kHighBase = 1000;      // fake source ids: base + leading silence in ms
constexpr std::uint32_t kLowBase = 2000;

struct Click {
    std::int64_t at; // clock reading when it was started
    bool accent;
    int delayMs;
    double volume;
    // delayMs is silence ahead of the sound, so the audible onset is that many milliseconds, in
    // clock microseconds, after the start.
    std::int64_t onset() const { return at + delayMs * 1000; }
};

// Drives one metronome on a clock of its own: scheduler runs, delayed ticks and clicks are all
// stepped by hand, and every click and tick is written down with its time.
class MetronomeScheduler : public ::testing::Test {
protected:
    void SetUp() override {
        svc = MetronomeService::createForTesting();
        // The service only sees time pass when the test moves now.
        svc->setClockForTesting([this] { return now; });
        // Stands in for a timer: the callback is stored under its due time instead of firing, and
        // every requested wait is kept for checks.
        svc->setAfterForTesting([this](std::int64_t wait, std::function<void()> fn) {
            delayed.insert({now + wait, std::move(fn)});
            waits.push_back(wait);
        });
        // Version names look like high_tick_37ms; stoi stops at the ms suffix, so low_tick_5ms
        // becomes source id 2005. Throwing for failingVersion lets a test refuse exactly one
        // version.
        svc->setLoaderForTesting([this](const std::string& name, const Bytes& image) {
            loaded[name] = image.size();
            if (name == failingVersion) {
                throw std::runtime_error("refused");
            }
            // rfind at position 0 only matches at the start, so this is a prefix test.
            const bool high = name.rfind("high_tick_", 0) == 0;
            const int ms = std::stoi(name.substr(name.find("tick_") + 5));
            return engine::AudioSource{(high ? kHighBase : kLowBase) + static_cast<std::uint32_t>(ms)};
        });
        // Turns the source id back into bank and delay: ids below kLowBase are accents, and the
        // delay is the id minus its base.
        svc->setPlayerForTesting([this](engine::AudioSource s, double volume) {
            const bool accent = s.id < kLowBase;
            clicks.push_back({now, accent, static_cast<int>(s.id - (accent ? kHighBase : kLowBase)), volume});
        });
        QObject::connect(svc.get(), &MetronomeService::onTick, [this] { ticks.push_back(now); });
    }

    void initBanks() {
        QCoro::waitFor(svc->init());
        ASSERT_TRUE(svc->banksLoaded());
    }

    // One scheduler run at the current clock reading; ticks due "at once" are delivered with it.
    void run() {
        svc->runSchedulerForTesting();
        // Delivers the MetaCall events posted to the service, which is how a tick due at once
        // reaches onTick inside this run.
        QCoreApplication::sendPostedEvents(svc.get(), QEvent::MetaCall);
    }

    // Moves the clock to `to`, firing delayed ticks at their own times on the way.
    void advanceTo(std::int64_t to) {
        // Extracting the node before calling it keeps the loop valid if the callback schedules
        // another entry, and setting now to its key records the tick at its own time; equal keys
        // fire in insertion order.
        while (!delayed.empty() && delayed.begin()->first <= to) {
            auto node = delayed.extract(delayed.begin());
            now = node.key();
            node.mapped()();
        }
        // The clock ends exactly at to even when no callback was due.
        now = to;
    }

    // Scheduler runs every `step` microseconds from `now` up to `until`.
    void runEvery(std::int64_t step, std::int64_t until) {
        // Only whole steps are run; a remainder shorter than step before until is not.
        while (now + step <= until) {
            advanceTo(now + step);
            run();
        }
    }

    std::vector<bool> accents() const {
        std::vector<bool> out;
        for (const auto& c : clicks) {
            out.push_back(c.accent);
        }
        return out;
    }

    std::unique_ptr<MetronomeService> svc;
    std::int64_t now = kStart;
    std::multimap<std::int64_t, std::function<void()>> delayed;
    std::vector<std::int64_t> waits;
    // Image size handed to the loader, by version name.
    std::map<std::string, std::size_t> loaded;
    // Name of the one version the loader refuses.
    std::string failingVersion;
    std::vector<Click> clicks;
    std::vector<std::int64_t> ticks;
};

// period is 60'000'000 / bpm rounded to the nearest microsecond; 31 bpm gives 1'935'483.87, hence
// 1'935'484.
struct TempoCase {
    int bpm;
    std::int64_t period;
    std::int64_t step; // time between scheduler runs
};

class MetronomeTempo : public MetronomeScheduler, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(MetronomeTempo, ClicksAndTicksLandOnTheBeatGrid) {
    const auto& c = GetParam();
    initBanks();
    svc->setBpm(c.bpm);
    svc->start();
    // Runs until 10 ms past beat 5, so exactly six beats are scheduled.
    runEvery(c.step, kStart + 50'000 + 5 * c.period + 10'000);
    // Lets the ticks still waiting in delayed fire on their beats.
    advanceTo(now + 200'000); // let the last delayed ticks through

    ASSERT_EQ(clicks.size(), 6u);
    ASSERT_EQ(ticks.size(), 6u);
    for (std::size_t k = 0; k < clicks.size(); ++k) {
        SCOPED_TRACE(k);
        const std::int64_t beat = kStart + 50'000 + static_cast<std::int64_t>(k) * c.period;
        // The click is started before its beat, with the silence that is whole milliseconds short of it.
        EXPECT_LE(clicks[k].at, beat);
        // The onset falls within the millisecond before the beat, never after it.
        EXPECT_GT(clicks[k].onset(), beat - 1000);
        EXPECT_LE(clicks[k].onset(), beat);
        // The tick, unlike the click, lands exactly on the beat.
        EXPECT_EQ(ticks[k], beat);
    }
}

// Steps of 19.7 and 20.3 ms make the runs fall at ever-changing sub-millisecond offsets from the
// beats.
INSTANTIATE_TEST_SUITE_P(Tempos, MetronomeTempo,
                         ::testing::Values(TempoCase{120, 500'000, 20'000}, TempoCase{31, 1'935'484, 20'000},
                                           TempoCase{300, 200'000, 20'000}, TempoCase{30, 2'000'000, 20'000},
                                           // Runs that drift against the millisecond grid.
                                           TempoCase{120, 500'000, 19'700}, TempoCase{31, 1'935'484, 20'300}),
                         [](const auto& info) {
                             return "Bpm" + std::to_string(info.param.bpm) + "Step" + std::to_string(info.param.step);
                         });

struct AccentCase {
    int beatsPerBar;
    std::vector<bool> accents;
};

class MetronomeAccents : public MetronomeScheduler, public ::testing::WithParamInterface<AccentCase> {};

TEST_P(MetronomeAccents, FirstBeatOfEachBarComesFromTheHighBank) {
    initBanks();
    svc->setBeatsPerBar(GetParam().beatsPerBar);
    svc->start();
    // Nine beats, 0 to 8, are scheduled.
    runEvery(20'000, kStart + 50'000 + 8 * 500'000 + 10'000);
    EXPECT_EQ(accents(), GetParam().accents);
}

// With one beat per bar every click comes from the low bank.
INSTANTIATE_TEST_SUITE_P(Bars, MetronomeAccents,
                         ::testing::Values(AccentCase{4, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
                                           AccentCase{1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
                                           AccentCase{3, {1, 0, 0, 1, 0, 0, 1, 0, 0}}),
                         [](const auto& info) { return "PerBar" + std::to_string(info.param.beatsPerBar); });

TEST_F(MetronomeScheduler, BeatAFractionOfAMillisecondAheadUsesTheWholeMillisecondsBelow) {
    initBanks();
    svc->start();
    advanceTo(kStart + 12'200); // the first beat is 37.8 ms away
    run();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].delayMs, 37);
    EXPECT_TRUE(clicks[0].accent);
    // The tick waits the full 37.8 ms so it lands on the beat, while the click only uses the 37
    // whole milliseconds.
    EXPECT_EQ(waits, std::vector<std::int64_t>{37'800});
    // The tick is still waiting in delayed until the clock reaches the beat.
    EXPECT_TRUE(ticks.empty());
    advanceTo(kStart + 50'000);
    EXPECT_EQ(ticks, std::vector<std::int64_t>{kStart + 50'000});
}

// At 49.4 ms the beat is 0.6 ms ahead: the 0 ms version plays and the tick fires at once at the
// run's time, with no deferred wait.
TEST_F(MetronomeScheduler, BeatLessThanAMillisecondAheadTicksAtOnce) {
    initBanks();
    svc->start();
    advanceTo(kStart + 49'400);
    run();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].delayMs, 0);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(ticks, std::vector<std::int64_t>{kStart + 49'400});
}

TEST_F(MetronomeScheduler, LateRunPlaysEveryDueBeatAtOnceWithoutSkipping) {
    initBanks();
    svc->start();
    // The run is 1150 ms late for beat 0; all three past beats still play, without silence, at the
    // moment of the run.
    advanceTo(kStart + 1'200'000); // beats at 50, 550 and 1050 ms are past
    run();
    ASSERT_EQ(clicks.size(), 3u);
    for (const auto& c : clicks) {
        EXPECT_EQ(c.delayMs, 0);
        EXPECT_EQ(c.at, now);
    }
    EXPECT_EQ(accents(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(ticks, std::vector<std::int64_t>(3, now));
    EXPECT_TRUE(waits.empty());

    // Beat 3 stays on the grid.
    advanceTo(kStart + 1'460'000);
    run();
    ASSERT_EQ(clicks.size(), 4u);
    EXPECT_EQ(clicks[3].delayMs, 90);
    EXPECT_FALSE(clicks[3].accent);
}

// Accents come from the running beat count modulo beatsPerBar: with four per bar beats 0 and 4 are
// high, then with three per bar beats 6 and 9.
TEST_F(MetronomeScheduler, ChangingBeatsPerBarKeepsTheRunningCount) {
    initBanks();
    svc->start();
    runEvery(20'000, kStart + 50'000 + 5 * 500'000 + 10'000); // beats 0 to 5
    ASSERT_EQ(clicks.size(), 6u);
    svc->setBeatsPerBar(3);
    runEvery(20'000, kStart + 50'000 + 9 * 500'000 + 10'000); // beats 6 to 9
    EXPECT_EQ(accents(), (std::vector<bool>{1, 0, 0, 0, 1, 0, 1, 0, 0, 1}));
}

TEST_F(MetronomeScheduler, SettingsTakeEffectAtTheNextScheduledBeat) {
    initBanks();
    svc->start();
    advanceTo(kStart + 20'000);
    // At 20 ms beat 0, 30 ms ahead, is started and beat 1's time is already fixed at 550 ms.
    run(); // beat 0 scheduled, beat 1 computed at the old tempo
    svc->setBpm(60);
    svc->setVolume(0.25);
    runEvery(20'000, kStart + 2'000'000);
    advanceTo(now + 200'000);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[1], kStart + 550'000);
    // Only beat 2 moves to the new tempo: 550 ms + 1000 ms at 60 bpm.
    EXPECT_EQ(ticks[2], kStart + 1'550'000);
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_DOUBLE_EQ(clicks[0].volume, 0.6);
    // Beat 0 keeps the default 0.6 it was started with; beat 1, started after the change, takes
    // 0.25 although its time was fixed before it.
    EXPECT_DOUBLE_EQ(clicks[1].volume, 0.25);
}

// visualOnly silences clicks but the beat count and ticks keep going, so beat 4 is the next accent
// when sound returns.
TEST_F(MetronomeScheduler, VisualOnlyCountsBeatsAndTicksWithoutClicks) {
    initBanks();
    svc->visualOnly = true;
    svc->start();
    runEvery(20'000, kStart + 50'000 + 3 * 500'000 + 10'000); // beats 0 to 3
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(svc->currentBeatForTesting(), 4);
    svc->visualOnly = false;
    runEvery(20'000, kStart + 50'000 + 5 * 500'000 + 10'000); // beats 4 and 5
    advanceTo(now + 200'000);
    EXPECT_EQ(ticks.size(), 6u);
    EXPECT_EQ(accents(), (std::vector<bool>{true, false}));
}

TEST_F(MetronomeScheduler, StopHaltsSchedulingButLetsWaitingTicksArriveAndStartBeginsAgain) {
    CapturedOutput out;
    initBanks();
    svc->start();
    EXPECT_TRUE(svc->isPlaying());
    // CapturedOutput collects the service's log lines for the checks below.
    EXPECT_TRUE(svc->timerActiveForTesting());
    advanceTo(kStart + 20'000);
    run(); // beat 0 is 30 ms away
    const auto nextBeat = svc->nextBeatTimeForTesting();

    out.records.clear();
    // A second start while playing keeps the scheduled beat and logs nothing.
    svc->start(); // running: nothing changes, nothing is logged
    EXPECT_TRUE(out.records.isEmpty());
    EXPECT_EQ(svc->nextBeatTimeForTesting(), nextBeat);

    svc->stop();
    EXPECT_FALSE(svc->isPlaying());
    EXPECT_FALSE(svc->timerActiveForTesting());
    run();
    advanceTo(kStart + 1'000'000);
    run();
    EXPECT_EQ(clicks.size(), 1u);
    // Stopping halts scheduler runs, but the tick of beat 0 already in delayed still fires at 50
    // ms.
    EXPECT_EQ(ticks, std::vector<std::int64_t>{kStart + 50'000}); // the one already waiting

    svc->stop(); // stopped: still logged
    // Stop logs each time, even when already stopped.
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: Metronome stopped"), QStringLiteral("INFO: Metronome stopped")}));

    // A new start counts from beat 0 again, 50 ms on.
    svc->start();
    // A new start schedules beat 0 50 ms ahead of the current clock, as the first start did.
    EXPECT_EQ(svc->nextBeatTimeForTesting(), now + 50'000);
    advanceTo(now + 20'000);
    run();
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_TRUE(clicks[1].accent);
    EXPECT_EQ(clicks[1].delayMs, 30);
}

// The bpm is clamped to 30–300 and logged with the clamped value whenever the given value differs
// from the stored one: 400 twice logs 300 twice, 300 is silent, 12 logs 30 and 30 is silent.
TEST_F(MetronomeScheduler, SetBpmClampsAndLogsEveryChange) {
    CapturedOutput out;
    svc->setBpm(400);
    svc->setBpm(400);
    svc->setBpm(300);
    svc->setBpm(12);
    svc->setBpm(30);
    EXPECT_EQ(svc->bpm(), 30);
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: BPM changed to 300"), QStringLiteral("INFO: BPM changed to 300"),
                                        QStringLiteral("INFO: BPM changed to 30")}));
}

// Beats per bar are clamped to 1–16 and volume to 0–1, without any log line.
TEST_F(MetronomeScheduler, BeatsPerBarAndVolumeAreClampedSilently) {
    CapturedOutput out;
    const std::vector<std::pair<int, int>> beats{{0, 1}, {-3, 1}, {1, 1}, {7, 7}, {16, 16}, {17, 16}};
    for (const auto& [given, stored] : beats) {
        svc->setBeatsPerBar(given);
        EXPECT_EQ(svc->beatsPerBar(), stored) << given;
    }
    const std::vector<std::pair<double, double>> volumes{{-0.5, 0.0}, {0.0, 0.0}, {0.3, 0.3}, {1.0, 1.0}, {1.5, 1.0}};
    for (const auto& [given, stored] : volumes) {
        svc->setVolume(given);
        EXPECT_EQ(svc->volume(), stored) << given;
    }
    EXPECT_TRUE(out.records.isEmpty());
}

// Each bank holds 101 versions, 0 to 100 ms of silence, so the loader sees 202 images whose sizes
// are the asset plus the silence bytes, 3262 at 37 ms and 8820 at 100 ms.
TEST_F(MetronomeScheduler, InitBuildsBothBanksFromTheShippedClicks) {
    CapturedOutput out;
    initBanks();
    EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: Generating metronome delay banks..."),
                                        QStringLiteral("INFO: Metronome banks generated successfully. Size: 101")}));
    ASSERT_EQ(svc->highBank().size(), 101u);
    ASSERT_EQ(svc->lowBank().size(), 101u);
    EXPECT_EQ(svc->highBank()[0].id, kHighBase);
    EXPECT_EQ(svc->lowBank()[100].id, kLowBase + 100);
    ASSERT_EQ(loaded.size(), 202u);
    // The low asset's size is used for a high version too, so this expects both shipped assets to
    // be the same length.
    const std::size_t assetSize = readResource(QStringLiteral(":/assets/tick_low.wav")).size();
    EXPECT_EQ(loaded.at("low_tick_0ms"), assetSize);
    EXPECT_EQ(loaded.at("high_tick_37ms"), assetSize + 3262);
    EXPECT_EQ(loaded.at("low_tick_100ms"), assetSize + 8820);

    out.records.clear();
    // A second init on built banks does nothing and logs nothing.
    QCoro::waitFor(svc->init()); // built once
    EXPECT_TRUE(out.records.isEmpty());
}

// A refused version leaves an empty slot; the build still reports success, and a beat that falls
// on that slot ticks but plays nothing and logs no play error.
TEST_F(MetronomeScheduler, VersionThatFailsToLoadLeavesAnEmptySlotThatPlaysNothing) {
    CapturedOutput out;
    failingVersion = "low_tick_5ms";
    initBanks();
    EXPECT_TRUE(out.hasRecord(QStringLiteral("WARNING: Failed to load bank source 5: refused")));
    EXPECT_TRUE(out.hasRecord(QStringLiteral("INFO: Metronome banks generated successfully. Size: 101")));
    ASSERT_EQ(svc->lowBank().size(), 101u);
    EXPECT_FALSE(svc->lowBank()[5]);
    EXPECT_EQ(svc->lowBank()[6].id, kLowBase + 6);

    svc->setBpm(300); // beats every 200 ms
    svc->start();
    advanceTo(kStart + 20'000);
    run(); // beat 0 (accent) 30 ms ahead
    // At 300 bpm beat 1 is at 250 ms; 5.5 ms ahead selects the missing 5 ms version.
    advanceTo(kStart + 50'000 + 200'000 - 5'500);
    run(); // beat 1 (normal) 5.5 ms ahead: its version is missing
    advanceTo(kStart + 50'000 + 400'000 - 6'500);
    run(); // beat 2 6.5 ms ahead
    advanceTo(now + 100'000);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1].delayMs, 6);
    EXPECT_FALSE(clicks[1].accent);
    EXPECT_EQ(ticks.size(), 3u);
    EXPECT_FALSE(out.records.join('\n').contains(QStringLiteral("Play error")));
}

// Start without banks logs a warning, kicks off init and returns stopped; the build finishes
// later, so the test spins until it is done before starting again.
TEST_F(MetronomeScheduler, StartBeforeTheBanksExistTriesInitAndStaysStopped) {
    CapturedOutput out;
    svc->start();
    EXPECT_FALSE(svc->isPlaying());
    EXPECT_FALSE(svc->timerActiveForTesting());
    ASSERT_GE(out.records.size(), 2);
    EXPECT_EQ(out.records[0], QStringLiteral("WARNING: Banks not loaded, trying init..."));
    EXPECT_EQ(out.records[1], QStringLiteral("INFO: Generating metronome delay banks..."));
    ASSERT_TRUE(spinUntil([&] { return svc->banksLoaded(); }));
    svc->start();
    EXPECT_TRUE(svc->isPlaying());
}

class MetronomeBrokenAssets : public MetronomeScheduler {
protected:
    void SetUp() override {
        MetronomeScheduler::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    // EXPECT rather than ASSERT so the helper can still return the path when opening fails.
    QString write(const QString& name, const Bytes& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(MetronomeBrokenAssets, UnreadableOrCutOffAssetLeavesTheMetronomeUnbuiltAndStartRetries) {
    const QString good = QStringLiteral(":/assets/tick_low.wav");
    const QString shortAsset = write(QStringLiteral("short.wav"), filled(20, 1));
    const struct {
        QString high;
        QString low;
        QString line;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing.wav")), good,
         QStringLiteral("SEVERE: Failed to init metronome: Unable to load asset: ") + dir.filePath(QStringLiteral("missing.wav"))},
        {good, shortAsset, QStringLiteral("SEVERE: Failed to init metronome: Click asset too short: 20 bytes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // A fresh service per case with only a loader set, so each case starts unbuilt.
        svc = MetronomeService::createForTesting();
        svc->setLoaderForTesting([](const std::string&, const Bytes&) { return engine::AudioSource{1}; });
        CapturedOutput out;
        svc->setAssetPathsForTesting(c.high, c.low);
        QCoro::waitFor(svc->init());
        EXPECT_FALSE(svc->banksLoaded());
        EXPECT_EQ(out.records, (QStringList{QStringLiteral("INFO: Generating metronome delay banks..."), c.line}));

        out.records.clear();
        svc->start();
        EXPECT_FALSE(svc->isPlaying());
        // The retry from start repeats the same failure and leaves the metronome stopped.
        EXPECT_EQ(out.records, (QStringList{QStringLiteral("WARNING: Banks not loaded, trying init..."),
                                            QStringLiteral("INFO: Generating metronome delay banks..."), c.line}));
    }
}

// The high bank built before the low asset failed stays; the retry rebuilds it to 101 entries
// rather than growing it to 202.
TEST_F(MetronomeBrokenAssets, RetryAfterAFailedBuildRebuildsTheBankInsteadOfAppending) {
    CapturedOutput out;
    svc->setAssetPathsForTesting(QStringLiteral(":/assets/tick_high.wav"), write(QStringLiteral("short.wav"), filled(20, 1)));
    QCoro::waitFor(svc->init());
    ASSERT_FALSE(svc->banksLoaded());
    EXPECT_EQ(svc->highBank().size(), 101u); // what was built stays
    EXPECT_TRUE(svc->lowBank().empty());

    svc->setAssetPathsForTesting(QStringLiteral(":/assets/tick_high.wav"), QStringLiteral(":/assets/tick_low.wav"));
    initBanks();
    EXPECT_EQ(svc->highBank().size(), 101u);
    EXPECT_EQ(svc->lowBank().size(), 101u);
    EXPECT_EQ(svc->highBank()[100].id, kHighBase + 100);
    EXPECT_EQ(out.records.last(), QStringLiteral("INFO: Metronome banks generated successfully. Size: 101"));
}

// With no data chunk the high bank stays empty: beats 0 and 4 would be accents but play nothing,
// so only the low clicks of beats 1 to 3 are heard while all five ticks arrive.
TEST_F(MetronomeBrokenAssets, AssetWithoutDataChunkGivesSilentAccentsWhileTicksGoOn) {
    CapturedOutput out;
    svc->setAssetPathsForTesting(write(QStringLiteral("nodata.wav"), riff(fmtChunk(1, 44100, 16))),
                                 QStringLiteral(":/assets/tick_low.wav"));
    initBanks();
    EXPECT_EQ(out.records.last(), QStringLiteral("INFO: Metronome banks generated successfully. Size: 0"));
    EXPECT_TRUE(svc->highBank().empty());
    EXPECT_EQ(svc->lowBank().size(), 101u);
    svc->start();
    runEvery(20'000, kStart + 50'000 + 4 * 500'000 + 10'000);
    advanceTo(now + 200'000);
    EXPECT_EQ(accents(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(ticks.size(), 5u);
}

// Clearing the loader and player hooks leaves no engine to use, so all 202 versions fail with the
// same warning, yet the high bank still has 101 empty slots.
TEST_F(MetronomeScheduler, WithoutAnEngineEveryVersionFailsAndItsEmptySlotsPlayNothing) {
    CapturedOutput out;
    svc->setLoaderForTesting({});
    svc->setPlayerForTesting({});
    initBanks();
    EXPECT_EQ(out.records.filter(QStringLiteral("WARNING: Failed to load bank source ")).size(), 202);
    EXPECT_TRUE(out.hasRecord(QStringLiteral("WARNING: Failed to load bank source 100: No audio engine")));
    EXPECT_EQ(out.records.last(), QStringLiteral("INFO: Metronome banks generated successfully. Size: 0"));
    EXPECT_EQ(svc->highBank().size(), 101u);
    // Empty slots: nothing is asked of the engine, so nothing fails.
    svc->start();
    runEvery(20'000, kStart + 1'200'000);
    EXPECT_FALSE(out.records.join('\n').contains(QStringLiteral("Play error")));
}

TEST_F(MetronomeScheduler, ClickWithoutAnEngineIsReportedAndSchedulingGoesOn) {
    CapturedOutput out;
    initBanks();
    // The player is cleared after the banks are built, so each of beats 0 and 1 logs a play error
    // while its tick still arrives.
    svc->setPlayerForTesting({});
    svc->start();
    runEvery(20'000, kStart + 50'000 + 500'000 + 10'000);
    advanceTo(now + 200'000);
    EXPECT_EQ(out.records.filter(QStringLiteral("Play error")),
              QStringList(2, QStringLiteral("WARNING: Play error: No audio engine")));
    EXPECT_EQ(ticks.size(), 2u);
}

// Dispose logs the stop and empties both banks; the deferred callback of beat 0 still runs when
// the clock passes it, but no tick is emitted.
TEST_F(MetronomeScheduler, DisposeStopsEmptiesTheBanksAndDropsWaitingTicks) {
    CapturedOutput out;
    initBanks();
    svc->start();
    advanceTo(kStart + 20'000);
    run(); // beat 0's tick waits for 30 ms
    out.records.clear();
    svc->dispose();
    EXPECT_EQ(out.records, QStringList{QStringLiteral("INFO: Metronome stopped")});
    EXPECT_FALSE(svc->isPlaying());
    EXPECT_FALSE(svc->banksLoaded());
    EXPECT_TRUE(svc->highBank().empty());
    EXPECT_TRUE(svc->lowBank().empty());
    advanceTo(kStart + 1'000'000);
    EXPECT_TRUE(ticks.empty());
}

// The real timers, without any stand-in clock: ticks arrive from the event loop.
TEST(MetronomeRealTime, TicksArriveFromTheEventLoop) {
    // No clock or deferral hooks here, so the service runs on its own clock and timers; at 300 bpm
    // three beats take well under the ten seconds allowed.
    auto svc = MetronomeService::createForTesting();
    int clicks = 0;
    int ticks = 0;
    svc->setLoaderForTesting([](const std::string&, const Bytes&) { return engine::AudioSource{1}; });
    svc->setPlayerForTesting([&](engine::AudioSource, double) { ++clicks; });
    QObject::connect(svc.get(), &MetronomeService::onTick, [&] { ++ticks; });
    QCoro::waitFor(svc->init());
    svc->setBpm(300);
    svc->start();
    EXPECT_TRUE(spinUntil([&] { return ticks >= 3; }, 10'000));
    svc->stop();
    EXPECT_GE(clicks, 3);
}

} // namespace
