#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>

#include "app_delegate.h"
#include "main_flutter_window.h"
#include "platform/plugin_registry.h"
#include "test_support.h"

TEST(Host, WindowKeepsItsFrameAndRegistersTheFourPlugins) {
    auto& registry = platform::PluginRegistry::instance();
    registry.clear();
    MainFlutterWindow window;
    EXPECT_EQ(window.size(), QSize(1440, 900));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Morlaven"));
    EXPECT_EQ(window.centralWidget(), window.contentView());
    EXPECT_NO_THROW(registry.fileDialogs());
    EXPECT_NO_THROW(registry.appDirectories());
    EXPECT_NO_THROW(registry.audioCapture());
    EXPECT_NO_THROW(registry.urlLauncher());
    registry.clear();
}

TEST(Host, ClosingTheLastWindowEndsTheApplication) {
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
    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/Morlaven"), dir + QStringLiteral("/Morlaven")));
    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/src/platform/libmorlaven_platform.so"),
                            dir + QStringLiteral("/libmorlaven_platform.so")));
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), dir);
    process.setProcessEnvironment(env);
    process.start(dir + QStringLiteral("/Morlaven"), {});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("the application library could not be loaded"));
    QDir(dir).removeRecursively();
}
