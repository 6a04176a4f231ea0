/*
 * Drives the Qt directory and file-dialog services end to end against real QFileDialog windows,
 * with HOME pointed at a throwaway folder so every path the services produce can be predicted.
 * Each dialog test queues a zero-delay timer before awaiting the service call. QCoro::waitFor then
 * spins the event loop, the timer fires once the dialog is up, and its lambda finds the visible
 * dialog, checks how it was set up and accepts or rejects it, which lets the awaited task finish.
 * The last test chains such rounds to check which folder each kind of file's dialog opens in.
 */
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "platform/qt_plugins.h"
#include "project_fixtures.h"
#include "test_support.h"

namespace {

// The dialog the plugin has open, once it shows.
QFileDialog* openDialog() {
    // Spins the event loop until a visible top-level QFileDialog exists; if several are visible,
    // the last one listed wins. If spinUntil returns without one, null comes back, which every
    // caller checks with ASSERT_NE.
    QFileDialog* found = nullptr;
    spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                found = d;
            }
        }
        return found != nullptr;
    });
    return found;
}

class QtPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME is replaced and the XDG variables are cleared so the documents, config and data
        // locations resolve under the temporary home, not the real user folders; the old HOME is
        // saved for TearDown.
        home = makeTempDir(QStringLiteral("morlaven_home_"));
        oldHome = qgetenv("HOME");
        qputenv("HOME", home.toUtf8());
        qunsetenv("XDG_DOCUMENTS_DIR");
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        // Restores the saved HOME and deletes the temporary home along with anything the services
        // created in it, such as the Documents folder.
        qputenv("HOME", oldHome);
        QDir(home).removeRecursively();
    }
    QString home;
    QByteArray oldHome;
};

TEST_F(QtPlugins, DocumentsExistsAfterTheLookupAndTheOthersAreGiven) {
    auto directories = platform::makeQtAppDirectories();
    // The documents folder is not made beforehand, so the isDir check below shows that the lookup
    // itself creates home + "/Documents".
    const QString documents = QCoro::waitFor(directories->documents());
    EXPECT_EQ(documents, home + QStringLiteral("/Documents"));
    EXPECT_TRUE(QFileInfo(documents).isDir());
    // Application support only has to lie under the temporary home and the temporary folder only
    // has to exist, so their exact locations are not pinned.
    EXPECT_TRUE(QCoro::waitFor(directories->applicationSupport()).startsWith(home + QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(QCoro::waitFor(directories->temporary())).isDir());
}

TEST_F(QtPlugins, SaveDialogHasTitleProposedNameAndFilterAndReturnsTheChoice) {
    auto dialogs = platform::makeQtFileDialogs();
    const QString chosen = home + QStringLiteral("/song");
    // The timer is queued before the blocking waitFor below, so the lambda runs inside the loop
    // that waitFor spins, while saveFile's dialog is showing.
    QTimer::singleShot(0, [&] {
        QFileDialog* d = openDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Save Project"));
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("MVX files (*.mvx)")});
        // The proposed name is preselected inside whatever folder the dialog starts in, so only
        // the "/project.mvx" ending is checked.
        EXPECT_TRUE(d->selectedFiles().value(0).endsWith(QStringLiteral("/project.mvx")));
        d->selectFile(chosen);
        static_cast<QDialog*>(d)->accept();
    });
    const auto path = QCoro::waitFor(dialogs->saveFile(QStringLiteral("Save Project"), QStringLiteral("project.mvx"),
                                                       platform::FileType::custom, {QStringLiteral("mvx")}));
    // The chosen path "/song" lacks the .mvx suffix, and the result must equal it unchanged.
    EXPECT_EQ(path, chosen) << "no extension is added by the dialog";
}

TEST_F(QtPlugins, OpenDialogFiltersAudioAndGivesPathAndNameOrNothingOnCancel) {
    auto dialogs = platform::makeQtFileDialogs();
    // The space in the name checks that the returned name is the bare file name taken from the
    // path, spaces included.
    const QString file = home + QStringLiteral("/take one.wav");
    // The file must exist because the open dialog is expected to run in ExistingFile mode.
    writeFile(file, QByteArray("RIFF"));
    QTimer::singleShot(0, [&] {
        QFileDialog* d = openDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
        // The filter lists the extensions in the same order as the list passed to pickFile.
        EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("Audio files (*.aac *.midi *.mp3 *.ogg *.wav)")});
        d->selectFile(file);
        static_cast<QDialog*>(d)->accept();
    });
    const QStringList audio = {QStringLiteral("aac"), QStringLiteral("midi"), QStringLiteral("mp3"), QStringLiteral("ogg"),
                               QStringLiteral("wav")};
    const auto picked = QCoro::waitFor(dialogs->pickFile(platform::FileType::audio, audio));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->path, file);
    EXPECT_EQ(picked->name, QStringLiteral("take one.wav"));

    // Second round: cancelling must make pickFile yield an empty optional.
    QTimer::singleShot(0, [&] {
        QFileDialog* d = openDialog();
        ASSERT_NE(d, nullptr);
        d->reject();
    });
    EXPECT_FALSE(QCoro::waitFor(dialogs->pickFile(platform::FileType::custom, {QStringLiteral("mvx")})));
}

TEST_F(QtPlugins, DialogsOpenInDocumentsThenWhereThatKindOfFileWasLastChosen) {
    auto dialogs = platform::makeQtFileDialogs();
    const QString documents = home + QStringLiteral("/Documents");
    const QString music = home + QStringLiteral("/music");
    const QString projects = home + QStringLiteral("/projects");
    QDir().mkpath(documents);
    QDir().mkpath(projects);
    writeFile(music + QStringLiteral("/a.wav"), QByteArray("RIFF"));
    const QStringList audio = {QStringLiteral("aac"), QStringLiteral("midi"), QStringLiteral("mp3"),
                               QStringLiteral("ogg"), QStringLiteral("wav")};
    const QStringList mvx = {QStringLiteral("mvx")};

    // Answers the next dialog with `choice` (cancels when empty), noting the folder it opened in.
    QString openedIn;
    // The choice is captured by value because the timer fires after answer has returned; openedIn
    // is written by reference so pick and save can read it afterwards.
    auto answer = [&](const QString& choice) {
        QTimer::singleShot(0, [&, choice] {
            QFileDialog* d = openDialog();
            ASSERT_NE(d, nullptr);
            // Notes the starting folder before answering, since that folder is what every
            // expectation below compares.
            openedIn = d->directory().absolutePath();
            if (choice.isEmpty()) {
                d->reject();
                return;
            }
            d->selectFile(choice);
            static_cast<QDialog*>(d)->accept();
        });
    };
    auto pick = [&](const QStringList& ext, const QString& choice) {
        answer(choice);
        // What pickFile returns is ignored here. The FileType follows from the extension list: the
        // audio list maps to audio, anything else to custom.
        QCoro::waitFor(dialogs->pickFile(ext == audio ? platform::FileType::audio : platform::FileType::custom, ext));
        return openedIn;
    };
    auto save = [&](const QStringList& ext, const QString& choice) {
        answer(choice);
        QCoro::waitFor(dialogs->saveFile(QStringLiteral("Save"), QStringLiteral("x"),
                                         ext == audio ? platform::FileType::audio : platform::FileType::custom, ext));
        return openedIn;
    };

    // The sequence keeps separate memories per kind of file. Audio dialogs start in documents
    // until an accepted choice in music, after which audio dialogs start there, saves included.
    // Project dialogs keep documents until a project is saved into projects.
    EXPECT_EQ(pick(audio, QString()), documents) << "first time: the documents folder";
    EXPECT_EQ(pick(audio, music + QStringLiteral("/a.wav")), documents) << "a cancel remembers nothing";
    EXPECT_EQ(save(audio, QString()), music) << "audio again: where the last audio file was";
    EXPECT_EQ(pick(mvx, QString()), documents) << "projects are another kind";
    // This save still opens in documents, but it leaves projects (the folder of the chosen
    // "/song") as the start for the next mvx dialog.
    EXPECT_EQ(save(mvx, projects + QStringLiteral("/song")), documents);
    EXPECT_EQ(pick(mvx, QString()), projects);
    // The project choices left the audio memory untouched.
    EXPECT_EQ(pick(audio, QString()), music);
    // Deleting the remembered folder checks the fallback to documents.
    QDir(music).removeRecursively();
    EXPECT_EQ(pick(audio, QString()), documents) << "a folder that is gone falls back to documents";
}

} // namespace
