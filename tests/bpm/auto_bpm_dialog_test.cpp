/*
 * Drives AutoBpmDialog through its Hooks: readTracks supplies the track list, analyze detects the
 * tempo, and setBpm receives the tempo the user accepts. In most tests the Gate takes the place of
 * analyze and blocks each analysis off the UI thread until the test releases it with a value or an
 * error. This lets every view (instruction, progress, result, failure) be reached and inspected.
 * TearDown releases analyses 0 to 7 and waits until every started one has finished. Two tests run
 * the real detector on generated WAV files, and the last opens the dialog on the mixer, where Set
 * changes mixerProvider's tempo.
 */
#include <QApplication>
#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QThread>
#include <QtTest/QTest>
#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "features/bpm/presentation/auto_bpm_dialog.h"
#include "features/mixer/presentation/mixer_provider.h"
#include "test_support.h"
#include "wav_fixture.h"

// The compiled-in assets, registered by app_assets; dropped and restored to try the fallback icon.
int qInitResources_assets();
int qCleanupResources_assets();

namespace {

// Exact instruction text; together with kMusicOff it is the whole content the instruction view
// shows, in this order.
const QString kInstruction = QStringLiteral(
    "Auto-detection sets the metronome based on the recording in the first track. Record your musical idea into the "
    "first track or load audio from disk, then press the AUTO-BPM button. The application will estimate the "
    "metronome value from the recording.");
// A one-character string built from a code point; the instruction view shows it as its own label
// after the text.
const QString kMusicOff = QString(QChar(0xE440));

// Eight tracks with ids 0 to 7 and names "Track 1" to "Track 8". Only the first entry gets the
// given path, and nullopt leaves it without audio.
std::vector<Track> tracksWithFirst(std::optional<QString> path) {
    std::vector<Track> tracks;
    for (int i = 0; i < 8; ++i) {
        Track t;
        t.id = i;
        t.name = QStringLiteral("Track %1").arg(i + 1);
        tracks.push_back(t);
    }
    tracks[0].audioFilePath = std::move(path);
    return tracks;
}

// Analyses that wait until the test lets each one finish with its value or error.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::optional<double>> outcomes; // nullopt: fail
    std::vector<QString> paths;
    int started = 0;
    int finished = 0;
    bool onUiThread = false;

    // Each call takes the next index under the lock and records its path and whether it runs on
    // the UI thread. It then waits until release stores an outcome for that index. A nullopt
    // outcome throws, and the dialog shows that message as its failure text.
    double run(const QString& path) {
        std::unique_lock lock(mutex);
        const int index = started++;
        paths.push_back(path);
        // Sticky: once any analysis has run on the UI thread, the flag stays true.
        onUiThread = onUiThread || QThread::currentThread() == qApp->thread();
        changed.wait(lock, [&] { return outcomes.count(index) > 0; });
        // Counted before the possible throw, so failed analyses count as finished too; TearDown
        // relies on finished catching up with started.
        ++finished;
        if (!outcomes[index]) {
            throw std::runtime_error("disk on fire");
        }
        return *outcomes[index];
    }
    // An outcome may be stored before the analysis with that index starts; run then returns at
    // once instead of waiting.
    void release(int index, std::optional<double> outcome) {
        {
            std::lock_guard lock(mutex);
            outcomes[index] = outcome;
        }
        changed.notify_all();
    }
    int startedCount() {
        std::lock_guard lock(mutex);
        return started;
    }
    // The analysis of `path`: workers may start analyses in another order than they were asked.
    int indexOf(const QString& path) {
        std::lock_guard lock(mutex);
        const auto at = std::find(paths.begin(), paths.end(), path);
        // Gives -1 for a path not yet picked up by any worker.
        return at == paths.end() ? -1 : static_cast<int>(at - paths.begin());
    }
    int finishedCount() {
        std::lock_guard lock(mutex);
        return finished;
    }
};

class AutoBpmDialogTest : public ::testing::Test {
protected:
    // An index whose analysis already finished just gets a value nobody reads.
    void TearDown() override {
        // No worker may outlive its test.
        for (int i = 0; i < 8; ++i) {
            gate->release(i, 1.0);
        }
        EXPECT_TRUE(spinUntil([&] { return gate->finishedCount() == gate->startedCount(); }));
        // Gives the event loop 20 ms more after the last worker finished, before the next test
        // starts.
        spinFor(20);
    }

    // The first track gets firstPath, analyze goes to the current gate, and setBpm appends to
    // applied. The gate pointer is copied into the lambda, so a running worker keeps its own Gate
    // alive after a test swaps gate for a new one.
    AutoBpmDialog::Hooks hooks(std::optional<QString> firstPath) {
        AutoBpmDialog::Hooks h;
        h.readTracks = [firstPath] { return tracksWithFirst(firstPath); };
        auto g = gate;
        h.analyze = [g](const QString& path) { return g->run(path); };
        h.setBpm = [this](int bpm) { applied.push_back(bpm); };
        return h;
    }

    // What the content area shows, as plain text, in order.
    static QStringList shown(const AutoBpmDialog& dialog) {
        QStringList texts;
        for (QLabel* label : dialog.content()->findChildren<QLabel*>()) {
            if (label->isHidden()) {
                continue;
            }
            texts << (label->textFormat() == Qt::RichText
                          ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                          : label->text());
        }
        return texts;
    }
    // The Set button is visible only in the result view, as the tests below check for every view.
    static bool settable(const AutoBpmDialog& dialog) { return !dialog.setButton()->isHidden(); }
    // Builds the KeyPress by hand so its autoRepeat flag can be set, and delivers it synchronously
    // with sendEvent.
    static void press(QWidget* target, int key, bool autoRepeat = false) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
    }
    // Runs the event loop until the dialog stops analysing; returns false on timeout.
    bool finishes(AutoBpmDialog& dialog) {
        return spinUntil([&] { return !dialog.isAnalyzing(); });
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::vector<int> applied;
};

TEST_F(AutoBpmDialogTest, WithoutAudioInTheFirstTrackItOnlyInstructs) {
    struct Case {
        const char* name;
        std::function<std::vector<Track>()> tracks;
    };
    // None of these cases has audio in the first list entry, so no analysis may start. The last
    // case shows that the first entry is chosen by its position, not by id 0.
    const std::vector<Case> cases = {
        {"no file", [] { return tracksWithFirst(std::nullopt); }},
        {"empty path", [] { return tracksWithFirst(QString()); }},
        {"no tracks", [] { return std::vector<Track>{}; }},
        {"audio only in the second track",
         [] {
             auto t = tracksWithFirst(std::nullopt);
             t[1].audioFilePath = QStringLiteral("/tmp/take.wav");
             return t;
         }},
        {"first in the list, whatever its id",
         [] {
             auto t = tracksWithFirst(std::nullopt);
             t[1].audioFilePath = QStringLiteral("/tmp/take.wav");
             t[1].id = 0;
             t[0].id = 1;
             return t;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = hooks(std::nullopt);
        h.readTracks = c.tracks;
        AutoBpmDialog dialog(nullptr, h);
        dialog.show();
        spinFor(20);
        EXPECT_EQ(dialog.view(), AutoBpmDialog::View::instruction);
        EXPECT_EQ(shown(dialog), (QStringList{kInstruction, kMusicOff}));
        EXPECT_FALSE(dialog.closeButton()->isHidden());
        EXPECT_FALSE(settable(dialog));
    }
    // None of the five dialogs started an analysis.
    EXPECT_EQ(gate->startedCount(), 0);
}

TEST_F(AutoBpmDialogTest, ShowsTheRoundedTempoAndSetsIt) {
    struct Case {
        double detected;
        int shownAndSet;
    };
    // Halves round up: 99.5 shows and sets 100 and 120.5 gives 121, while 120.185… gives 120.
    for (const Case& c : std::vector<Case>{{120.18531976744185, 120}, {99.5, 100}, {120.5, 121}, {120.0, 120}}) {
        SCOPED_TRACE(c.detected);
        // A fresh gate for each case, so release(0, …) reaches this dialog's analysis and not an
        // earlier one.
        gate = std::make_shared<Gate>();
        applied.clear();
        AutoBpmDialog dialog(nullptr, hooks(QStringLiteral("/music/take.wav")));
        dialog.show();
        // Straight into the progress view, before any event is handled.
        EXPECT_EQ(dialog.view(), AutoBpmDialog::View::progress);
        EXPECT_EQ(shown(dialog), QStringList{QStringLiteral("Analyzing recording...")});
        EXPECT_FALSE(settable(dialog));

        gate->release(0, c.detected);
        ASSERT_TRUE(finishes(dialog));
        EXPECT_EQ(dialog.view(), AutoBpmDialog::View::result);
        EXPECT_EQ(shown(dialog), (QStringList{QStringLiteral("Detected Tempo:"),
                                             QStringLiteral("%1 BPM").arg(c.shownAndSet),
                                             QStringLiteral("Do you want to adjust the metronome?")}));
        EXPECT_TRUE(settable(dialog));
        // Reaching the result view does not set the tempo; only the Set button calls setBpm.
        EXPECT_TRUE(applied.empty());

        QTest::mouseClick(dialog.setButton(), Qt::LeftButton);
        EXPECT_EQ(applied, std::vector<int>{c.shownAndSet});
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // gate is the last case's gate here, so paths holds that dialog's single request.
    EXPECT_EQ(gate->paths, std::vector<QString>{QStringLiteral("/music/take.wav")});
    EXPECT_FALSE(gate->onUiThread);
}

TEST_F(AutoBpmDialogTest, AFailedAnalysisShowsItsErrorInRed) {
    AutoBpmDialog dialog(nullptr, hooks(QStringLiteral("/music/take.wav")));
    dialog.show();
    gate->release(0, std::nullopt);
    ASSERT_TRUE(finishes(dialog));
    EXPECT_EQ(dialog.view(), AutoBpmDialog::View::failure);
    // A fixed prefix followed by the thrown exception's message.
    EXPECT_EQ(shown(dialog), QStringList{QStringLiteral("Analýza selhala: disk on fire")});
    // Keeps the last visible label under content, the failure text, to read its colour.
    const QLabel* text = nullptr;
    for (QLabel* l : dialog.content()->findChildren<QLabel*>()) {
        if (!l->isHidden()) {
            text = l;
        }
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->palette().color(QPalette::WindowText).rgba(), 0xFFFF5252u);
    EXPECT_FALSE(settable(dialog));
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(applied.empty());
}

TEST_F(AutoBpmDialogTest, TheRealDetectorRunsBehindTheDialog) {
    const QString dir = makeTempDir();
    const QString clicks = dir + QStringLiteral("/clicks.wav");
    // Six seconds of clicks every 0.5 s at 44.1 kHz, which the detector turns into the 120 BPM
    // expected below.
    ASSERT_TRUE(wav::writeFile(clicks, wav::pcm16File(44100, {wav::clicks(44100, 6.0, {{0.1, 0.5, 0.9}})})));
    // A socket stands for a file that exists but cannot be read.
    const QString unreadable = dir + QStringLiteral("/socket.wav");
    // A bound Unix socket leaves an entry at that path that is not a regular file, so the
    // detector's read fails with the message expected below.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the path without its terminator; address was zero-initialised, so sun_path stays
    // terminated as long as the path is shorter than the field.
    std::memcpy(address.sun_path, QFile::encodeName(unreadable).constData(), QFile::encodeName(unreadable).size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        QString path;
        QString text;
    };
    const std::vector<Case> cases = {
        {clicks, QStringLiteral("120 BPM")},
        // Deleted since it was loaded: the detector's fallback is a result like any other.
        {dir + QStringLiteral("/deleted.wav"), QStringLiteral("120 BPM")},
        {unreadable, QStringLiteral("Analýza selhala: Cannot read file, path = '%1' (not a regular file)").arg(unreadable)},
    };
    CapturedOutput out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        auto h = hooks(c.path);
        // Replaces the gate with the dialog's own analysis, so these cases need no release.
        h.analyze = &AutoBpmDialog::_runBpmAnalysis;
        AutoBpmDialog dialog(nullptr, h);
        // The dialog is never shown here, yet its analysis still starts and runs to the end.
        ASSERT_TRUE(finishes(dialog));
        const QStringList texts = shown(dialog);
        // Matches on a prefix, so extra text after the expected message in the same label does not
        // fail the case.
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(c.text); }))
            << texts.join('|').toStdString();
    }
    ::close(fd);
    QDir(dir).removeRecursively();
}

TEST_F(AutoBpmDialogTest, EscapeKeyDownClosesEveryViewAndNothingElseDoes) {
    struct Case {
        const char* name;
        std::optional<QString> path;
        std::optional<std::optional<double>> outcome; // absent: still analysing
        AutoBpmDialog::View view;
    };
    const std::vector<Case> cases = {
        {"instruction", std::nullopt, std::nullopt, AutoBpmDialog::View::instruction},
        {"progress", QStringLiteral("/a.wav"), std::nullopt, AutoBpmDialog::View::progress},
        {"result", QStringLiteral("/a.wav"), std::optional<double>(120.0), AutoBpmDialog::View::result},
        {"failure", QStringLiteral("/a.wav"), std::optional<double>(), AutoBpmDialog::View::failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate->release(0, 1.0); // let the previous case's worker go
        // Waits for the previous case's worker before swapping gates, so no analysis stays blocked
        // on a gate no one will release.
        spinUntil([&] { return gate->finishedCount() == gate->startedCount(); });
        gate = std::make_shared<Gate>();
        AutoBpmDialog dialog(nullptr, hooks(c.path));
        dialog.show();
        // With no outcome the analysis keeps running and the dialog stays in progress; an inner
        // nullopt makes it fail.
        if (c.outcome) {
            gate->release(0, *c.outcome);
            ASSERT_TRUE(finishes(dialog));
        }
        ASSERT_EQ(dialog.view(), c.view);

        // A lone Escape release and an auto-repeated Escape press must not close the dialog, and
        // neither may Return, Enter, Space or letters.
        QTest::keyRelease(&dialog, Qt::Key_Escape);
        press(&dialog, Qt::Key_Escape, true);
        for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_A, Qt::Key_S}) {
            press(&dialog, key);
        }
        spinFor(10);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(applied.empty()); // Enter never presses "Set"

        // A fresh key-down alone, with no release, closes the dialog and leaves its result as
        // Rejected.
        QTest::keyPress(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST_F(AutoBpmDialogTest, TakesTheKeyboardFocusWhenItOpens) {
    QWidget window;
    window.resize(900, 600);
    window.show();
    QApplication::setActiveWindow(&window);
    AutoBpmDialog dialog(&window, hooks(std::nullopt));
    dialog.open();
    // After the dialog is activated, focus must land on the dialog itself, so that Escape reaches
    // its key handler.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == &dialog; }, 2000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(AutoBpmDialogTest, TheFirstAnalysisOfAClosedDialogIsDropped) {
    auto first = std::make_unique<AutoBpmDialog>(nullptr, hooks(QStringLiteral("/first.wav")));
    first->show();
    QPointer<AutoBpmDialog> deleted = new AutoBpmDialog(nullptr, hooks(QStringLiteral("/deleted.wav")));
    // Escape destroys this dialog, so its analysis finishes after the dialog is gone.
    deleted->setAttribute(Qt::WA_DeleteOnClose);
    deleted->show();
    QTest::keyPress(first.get(), Qt::Key_Escape);
    QTest::keyPress(deleted.data(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return deleted.isNull(); }));

    AutoBpmDialog second(nullptr, hooks(QStringLiteral("/second.wav")));
    second.show();
    // All three analyses run at once, in whatever order the workers took them, hence the indexOf
    // lookups below.
    ASSERT_TRUE(spinUntil([&] { return gate->startedCount() == 3; }));

    gate->release(gate->indexOf(QStringLiteral("/first.wav")), 200.0);
    gate->release(gate->indexOf(QStringLiteral("/deleted.wav")), 210.0);
    ASSERT_TRUE(spinUntil([&] { return gate->finishedCount() == 2; }));
    // Allows time for any result to be wrongly delivered before checking that none arrived.
    spinFor(30);
    EXPECT_EQ(second.view(), AutoBpmDialog::View::progress);
    // The closed dialog that still exists keeps its progress view and gets no tempo.
    EXPECT_EQ(first->view(), AutoBpmDialog::View::progress);
    EXPECT_FALSE(first->detectedBpm().has_value());

    gate->release(gate->indexOf(QStringLiteral("/second.wav")), 99.5);
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(second.detectedBpm(), 99.5);
    EXPECT_TRUE(shown(second).contains(QStringLiteral("100 BPM")));
}

TEST_F(AutoBpmDialogTest, TheLook) {
    AutoBpmDialog dialog(nullptr, hooks(QStringLiteral("/a.wav")));
    dialog.show();
    gate->release(0, 120.0);
    ASSERT_TRUE(finishes(dialog));

    const QImage picture = dialog.grab().toImage();
    // The card is two parents above content().
    const QRect card = dialog.content()->parentWidget()->parentWidget()->geometry();
    // The green border on the card's left edge, the dark card inside it.
    EXPECT_EQ(picture.pixelColor(card.left() + 1, card.center().y()).rgb(), QColor(0x69F0AE).rgb());
    EXPECT_EQ(picture.pixelColor(card.left() + 8, card.center().y()).rgb(), QColor(0x222222).rgb());

    const QStringList title = [&] {
        QStringList texts;
        for (QLabel* l : dialog.findChildren<QLabel*>()) {
            // The title texts are the visible, non-empty labels outside content().
            if (!l->isHidden() && !dialog.content()->isAncestorOf(l) && !l->text().isEmpty()) {
                texts << l->text();
            }
        }
        return texts;
    }();
    EXPECT_TRUE(title.contains(QStringLiteral("Auto-BPM")));
    EXPECT_TRUE(title.contains(QStringLiteral("ESC to Close")));

    QLabel* tempo = nullptr;
    for (QLabel* l : dialog.content()->findChildren<QLabel*>()) {
        if (l->text() == QStringLiteral("120 BPM")) {
            tempo = l;
        }
    }
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->palette().color(QPalette::WindowText).rgba(), 0xFF69F0AEu);
    EXPECT_TRUE(tempo->font().bold());
    // The tempo label carries a drop shadow.
    EXPECT_NE(qobject_cast<QGraphicsDropShadowEffect*>(tempo->graphicsEffect()), nullptr);
}

TEST_F(AutoBpmDialogTest, IconFallsBackWhenTheImageIsMissing) {
    // With the assets registered, the dialog shows its image icon.
    EXPECT_TRUE(AutoBpmDialog(nullptr, hooks(std::nullopt)).showsImageIcon());
    // Unregisters the compiled-in assets so the image cannot load. They are registered again
    // before the expectation, so a failure does not leave later tests without them.
    qCleanupResources_assets();
    const bool fallback = !AutoBpmDialog(nullptr, hooks(std::nullopt)).showsImageIcon();
    qInitResources_assets();
    EXPECT_TRUE(fallback);
}

TEST_F(AutoBpmDialogTest, CoversItsParentsWindowAndClosesOnAClickOutsideTheCard) {
    QWidget window;
    window.resize(1200, 800);
    window.show();
    AutoBpmDialog dialog(&window, hooks(std::nullopt));
    dialog.open();
    // fitToWindow gives the dialog exactly the window's size, so the overlay covers all of it.
    dialog.fitToWindow();
    EXPECT_EQ(dialog.size(), window.size());
    EXPECT_TRUE(dialog.isModal());
    QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(dialog.isVisible());
}

TEST(AutoBpmDialogOnTheMixer, ReadsTheFirstTrackAndSetsTheMixersTempo) {
    const QString dir = makeTempDir();
    const QString take = dir + QStringLiteral("/take.wav");
    // Clicks every 0.4 s: lag 69, 149.8 beats per minute.
    ASSERT_TRUE(wav::writeFile(take, wav::pcm16File(44100, {wav::clicks(44100, 8.0, {{0.1, 0.4, 0.9}})})));
    // Saved so the shared mixer state can be put back at the end; mixerProvider hands every caller
    // the same object.
    const MixerState before = mixerProvider().state();
    MixerState state = before;
    state.tracks[0].audioFilePath = take;
    mixerProvider().setState(state);

    CapturedOutput out;
    QWidget window;
    window.resize(900, 600);
    window.show();
    // The dialog reads the first track from the mixer state set above, and Set writes the tempo
    // back into mixerProvider.
    QPointer<AutoBpmDialog> dialog = showAutoBpmDialog(&window);
    ASSERT_TRUE(spinUntil([&] { return !dialog->isAnalyzing(); }));
    ASSERT_TRUE(dialog->detectedBpm().has_value());
    // The 149.8 beats per minute from the clicks round to 150.
    EXPECT_EQ(AutoBpmDialog::roundedBpm(*dialog->detectedBpm()), 150);
    QTest::mouseClick(dialog->setButton(), Qt::LeftButton);
    EXPECT_EQ(mixerProvider().state().bpm, 150);
    // It deletes itself once closed.
    EXPECT_TRUE(spinUntil([&] { return dialog.isNull(); }));

    mixerProvider().setState(before);
    QDir(dir).removeRecursively();
}

} // namespace
