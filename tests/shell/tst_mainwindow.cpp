#include "debugcapture.h"
#include "mainwindow.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "windowprobe.h"

#include <QtTest>
#include <QWebEngineView>

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void pageLoads();
};

void tst_MainWindow::pageLoads()
{
    DebugCapture debug;
    MainWindow window;
    setUpLikeMain(window);
    MainWindowProbe probe(window);
    QVERIFY(waitForMap(probe.mapView()));
    QTRY_VERIFY(probe.logView()->toPlainText().startsWith(
            QLatin1String("adb shell am start -n org.quelbo.rovadel/.MainActivity")));
}

ROVADEL_TEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
