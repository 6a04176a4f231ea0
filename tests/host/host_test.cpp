/*
 * Tests the desktop host shell. It checks the main window's frame and plugin registration, and the
 * quit-on-last-window policy set by the app delegate. Two end-to-end runs start the built
 * executable as a child process. The first copies the binary without its application library and
 * checks the error message and exit code. The second starts it on a private X server through
 * xvfb-run, closes it with the close_window helper, and checks the exit codes and that files under
 * a temporary HOME survive.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include "app_delegate.h"
#include "main_flutter_window.h"
#include "platform/plugin_registry.h"
#include "test_support.h"

TEST(Host, WindowKeepsItsFrameAndRegistersTheFourPlugins) {
    auto& registry = platform::PluginRegistry::instance();
    // The registry is a process-wide singleton, so it is cleared before and after the test. This
    // keeps plugins left by other tests from satisfying these checks, and keeps this test's
    // plugins from leaking into later ones.
    registry.clear();
    MainFlutterWindow window;
    EXPECT_EQ(window.size(), QSize(1440, 900));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Morlaven"));
    EXPECT_EQ(window.centralWidget(), window.contentView());
    // The four accessors are expected not to throw once the window has been constructed; this is
    // how registration of each plugin is checked.
    EXPECT_NO_THROW(registry.fileDialogs());
    EXPECT_NO_THROW(registry.appDirectories());
    EXPECT_NO_THROW(registry.audioCapture());
    EXPECT_NO_THROW(registry.urlLauncher());
    registry.clear();
}

TEST(Host, ClosingTheLastWindowEndsTheApplication) {
    // Turned off first so the last expectation shows that constructing the delegate turns it back
    // on.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    AppDelegate delegate;
    EXPECT_TRUE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(delegate.applicationSupportsSecureRestorableState());
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

TEST(Host, MissingApplicationLibraryGivesAClearMessageAndFails) {
    // The executable alone, with the platform library it links but without libApp.so.
    const QString dir = makeTempDir();
    const QString bin = QStringLiteral(MORLAVEN_BINARY_DIR);
    // Only the executable and its platform library are copied. LD_LIBRARY_PATH points at the
    // temporary directory, so the loader finds the platform library there but no application
    // library.
    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/Morlaven"), dir + QStringLiteral("/Morlaven")));
    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/src/platform/libmorlaven_platform.so"),
                            dir + QStringLiteral("/libmorlaven_platform.so")));
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), dir);
    process.setProcessEnvironment(env);
    process.start(dir + QStringLiteral("/Morlaven"), {});
    // The run must finish within 20 s, exit normally rather than crash, and return code 1.
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("the application library could not be loaded"));
    QDir(dir).removeRecursively();
}

TEST(Host, ClosingTheWindowEndsTheProcessWithCodeZeroAndDeletesNoTake) {
    // A real window on a private X server, closed as a window manager's close button does.
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        // Fails rather than skips, so a machine without xvfb-run cannot pass silently.
        GTEST_FAIL() << "xvfb-run is missing (scripts/setup installs it)";
    }
    const QString home = makeTempDir(QStringLiteral("morlaven_host_"));
    // One file goes in the data directory and one in a session folder under Documents. HOME and
    // the XDG paths below point inside the temporary directory so the app sees exactly these
    // files.
    const QString support = home + QStringLiteral("/.local/share/Morlaven/Morlaven");
    const QString session = home + QStringLiteral("/Documents/session_1700000000001");
    QDir().mkpath(support);
    QDir().mkpath(session);
    const QStringList files = {support + QStringLiteral("/rec_1700000000000.wav"),
                               session + QStringLiteral("/track.wav")};
    for (const QString& path : files) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }

    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    // Removed so the documents location is not taken from the outer environment.
    env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The shell starts the app ($0) in the background and runs the helper ($1) with a 60 s wait
    // for the window. It then waits for the app and prints both exit codes on one line for the
    // checks below.
    const QString script = QStringLiteral(
        "\"$0\" & app=$!; \"$1\" Morlaven 60; closed=$?; wait $app; code=$?; "
        "echo \"closed=$closed code=$code\"");
    // -a picks a free display number. The arguments after the script become $0 and $1 of `sh -c`.
    process.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x900x24"),
                   QStringLiteral("sh"), QStringLiteral("-c"), script,
                   QStringLiteral(MORLAVEN_BINARY_DIR) + QStringLiteral("/Morlaven"),
                   QStringLiteral(CLOSE_WINDOW_HELPER)});
    ASSERT_TRUE(process.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(process.readAll());
    // closed=0 means the helper sent the close request; code=0 means the app then exited cleanly.
    EXPECT_TRUE(output.contains(QStringLiteral("closed=0 code=0"))) << output.toStdString();
    // The cleanup message must be absent and both files must still exist, so closing the window
    // deletes no recording.
    EXPECT_FALSE(output.contains(QStringLiteral("Cleaning up and exiting..."))) << output.toStdString();
    for (const QString& path : files) {
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    }
    QDir(home).removeRecursively();
}
