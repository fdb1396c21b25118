#include "testenv.h"

#include "map/engineflags.h"
#include "map/mapcompositing.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>

namespace {
// Removed when the test process ends, web profile and all.
std::unique_ptr<QTemporaryDir> home;
QString homePath;

quint16 unusedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again at once: nothing listens there afterwards
}
} // namespace

void prepareTestEnvironment()
{
    // A process that a test starts beside its own window shares that window's home.
    homePath = qEnvironmentVariable("ROVADEL_TEST_HOME");
    if (homePath.isEmpty()) {
        home = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                               + QLatin1String("/rovadel-test-XXXXXX"));
        homePath = home->path();
    }
    const QByteArray root = homePath.toLocal8Bit();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    QDir().mkpath(homePath + QLatin1String("/runtime"));
    QFile::setPermissions(homePath + QLatin1String("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");

    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No QT_QUICK_BACKEND here: the window picks its compositing itself, as for a user
    // (offscreen has no OpenGL, so Qt Quick's software renderer).
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // A remote-looking address makes adb report a missing server instead of forking one.
    qputenv("ANDROID_ADB_SERVER_ADDRESS", "127.0.0.1");
    if (qEnvironmentVariableIsEmpty("ANDROID_ADB_SERVER_PORT"))
        qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(unusedLoopbackPort()));
}

QString testHome()
{
    return homePath;
}

int &TestApplication::prepared(int &argc)
{
    prepareTestEnvironment();
    QCoreApplication::setOrganizationName(QStringLiteral("Quelbo"));
    QCoreApplication::setApplicationName(QStringLiteral("Rovadel"));
    return argc;
}

TestApplication::TestApplication(int &argc, char **argv) : QApplication(prepared(argc), argv)
{
    // Before the instance's profile below starts the web engine, as the program's first window
    // does before its view: the engine reads the choice when it starts.
    chooseMapCompositing();
    dropCompiledScripts();
    keepPagesLocal();
}
