#ifndef TESTENV_H
#define TESTENV_H

#include "localpages.h"

#include <QApplication>
#include <QString>

// Call first in a test's main, before QApplication exists. Points HOME and the XDG folders at a
// fresh temporary folder (so neither the settings nor the web profile touch the user's files),
// picks a headless platform when there is no display, switches the web engine's sandbox off
// for root only, and aims adb at a loopback port where nothing listens unless a test starts
// the simulated device there, so the real client never starts a daemon of its own. With
// ROVADEL_TEST_HOME set (a second window's process, started by a test) that folder is the home.
void prepareTestEnvironment();

// The temporary home made by prepareTestEnvironment.
QString testHome();

// The application object as the program's main makes it, in the environment above: the
// environment is prepared before the toolkit starts, pages load only local files.
class TestApplication : public QApplication
{
public:
    TestApplication(int &argc, char **argv);

private:
    static int &prepared(int &argc);
};

// Runs a QtTest object in a TestApplication.
#define ROVADEL_TEST_MAIN(TestObject) \
    int main(int argc, char *argv[]) \
    { \
        TestApplication app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }

#endif // TESTENV_H
