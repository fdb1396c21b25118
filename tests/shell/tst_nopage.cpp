#include "debugcapture.h"
#include "mainwindow.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "windowprobe.h"

#include <QAction>
#include <QMenuBar>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

// Built into a folder of its own, where no map page lies beside the executable.
class tst_NoPage : public QObject
{
    Q_OBJECT

private slots:
    void fullWindowWithoutThePage();
};

void tst_NoPage::fullWindowWithoutThePage()
{
    const QString page = QCoreApplication::applicationDirPath() + QLatin1String("/map.html");
    QVERIFY2(!QFile::exists(page), qPrintable(page));

    DebugCapture::enablePageConsole();
    DebugCapture debug;
    MainWindow window;
    MainWindowProbe probe(window);
    QSignalSpy loaded(probe.mapView(), &QWebEngineView::loadFinished);
    setUpLikeMain(window);

    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
    QCOMPARE(loaded.first().first(), QVariant(false));

    // Scripts run in the order handed over: once this one has answered, a load-check script
    // handed over by onLoadFinished would have run and written to the console.
    QCOMPARE(evaluate(probe.mapView()->page(), QStringLiteral("1")), QVariant(1));
    QCOMPARE(loaded.size(), 1);
    QVERIFY2(debug.consoleLines().isEmpty(),
             qPrintable(debug.consoleLines().join(QLatin1Char('\n'))));
    QVERIFY(probe.logView()->toPlainText().isEmpty()); // no launch command
    QVERIFY2(debug.lines().isEmpty(), qPrintable(debug.lines().join(QLatin1Char('\n'))));

    QVERIFY(window.isVisible());
    QCOMPARE(window.size(), QSize(800, 840));
    for (QWidget *widget :
         {static_cast<QWidget *>(probe.speedSlider()), static_cast<QWidget *>(probe.speedLabel()),
          static_cast<QWidget *>(probe.mapView()), static_cast<QWidget *>(probe.logView())})
        QVERIFY(widget->isVisible());
    QCOMPARE(probe.speedLabel()->text(), QStringLiteral("60 km/h"));
    QCOMPARE(window.menuBar()->actions().size(), 4);
    for (const char *text : {"GPX", "Play", "Stop", "ADB"})
        QVERIFY2(menuAction(&window, QLatin1String(text)), text);
}

ROVADEL_TEST_MAIN(tst_NoPage)
#include "tst_nopage.moc"
