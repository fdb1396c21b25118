#ifndef TESTENV_H
#define TESTENV_H

#include "localpages.h"

#include <QString>

// Call first in a test's main, before QApplication exists. Points HOME and the XDG folders at a
// fresh temporary folder (so neither the settings nor the web profile touch the user's files),
// picks a headless platform when there is no display, switches the web engine's sandbox off
// for root only, and aims adb at a loopback port where nothing listens unless a test starts
// the simulated device there, so the real client never starts a daemon of its own.
void prepareTestEnvironment();

// The temporary home made by prepareTestEnvironment.
QString testHome();

// Runs a QtTest object with the application set up as the program's main sets it up.
#define ROVADEL_TEST_MAIN(TestObject) \
    int main(int argc, char *argv[]) \
    { \
        prepareTestEnvironment(); \
        QCoreApplication::setOrganizationName(QStringLiteral("Quelbo")); \
        QCoreApplication::setApplicationName(QStringLiteral("Rovadel")); \
        QApplication app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        keepPagesLocal(); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }

#endif // TESTENV_H
