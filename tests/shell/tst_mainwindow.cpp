#include "debugcapture.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "windowrig.h"

#include <QAction>
#include <QDockWidget>
#include <QLayout>
#include <QMenuBar>
#include <QMetaMethod>
#include <QQuickWindow>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void slotTable_data();
    void slotTable();
    void metaObjectHasNothingElse();
    void startState();
    void layoutAndOwnership();
    void widgets();
    void menuBarActions();
    void settingsStore();
    void pageLoads();
    void compositingWithoutOpenGl();
    void resizing_data();
    void resizing();
    void speedSliderReachesTheWindow();

private:
    std::unique_ptr<WindowRig> rig;
    MainWindow *window = nullptr;
    MainWindowProbe *probe = nullptr;
    QString startDirectory;
};

void tst_MainWindow::initTestCase()
{
    // The page is looked for beside the executable, not in the working directory.
    startDirectory = QDir::currentPath();
    const QString elsewhere = testHome() + QLatin1String("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir::setCurrent(elsewhere));

    rig = std::make_unique<WindowRig>();
    window = &rig->window;
    probe = &rig->probe;
}

void tst_MainWindow::cleanupTestCase()
{
    rig.reset();
    QDir::setCurrent(startDirectory);
}

void tst_MainWindow::slotTable_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QList<QByteArray>>("parameterNames");

    // onLoadFinished's parameter is declared without a name.
    QTest::newRow("0") << QByteArray("onLoadFinished(bool)") << QList<QByteArray> {QByteArray()};
    QTest::newRow("1") << QByteArray("openGpxFile()") << QList<QByteArray> {};
    QTest::newRow("2") << QByteArray("playGpxFile()") << QList<QByteArray> {};
    QTest::newRow("3") << QByteArray("stopPlayGpxFile()") << QList<QByteArray> {};
    QTest::newRow("4") << QByteArray("onSpeedChanged(int)") << QList<QByteArray> {"value"};
    QTest::newRow("5") << QByteArray("setAdbPath()") << QList<QByteArray> {};
}

void tst_MainWindow::slotTable()
{
    QFETCH(QByteArray, signature);
    QFETCH(QList<QByteArray>, parameterNames);

    const QMetaObject &meta = MainWindow::staticMetaObject;
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 6);
    const int index = meta.methodOffset() + QByteArray(QTest::currentDataTag()).toInt();
    const QMetaMethod method = meta.method(index);
    QCOMPARE(method.methodSignature(), signature);
    QCOMPARE(method.methodType(), QMetaMethod::Slot);
    QCOMPARE(method.access(), QMetaMethod::Private);
    QCOMPARE(method.attributes(), 0); // not cloned, scriptable or compatibility
    QCOMPARE(method.revision(), 0);
    QCOMPARE(method.returnType(), int(QMetaType::Void));
    QCOMPARE(method.parameterNames(), parameterNames);
}

void tst_MainWindow::metaObjectHasNothingElse()
{
    const QMetaObject &meta = MainWindow::staticMetaObject;
    QCOMPARE(meta.className(), "MainWindow");
    QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());
    QCOMPARE(meta.constructorCount(), 0);
    QCOMPARE(window->metaObject(), &meta);
}

void tst_MainWindow::startState()
{
    QCOMPARE(window->size(), QSize(800, 840));
    QCOMPARE(window->maximumSize(), QSize(1024, 840));
    QVERIFY(window->isVisible());
    QVERIFY(window->windowTitle().isEmpty());
    QVERIFY(!window->testAttribute(Qt::WA_SetWindowIcon));

    QVERIFY(probe->trackPoints().isEmpty());
    QVERIFY(probe->routePoints().isEmpty());
    QVERIFY(!probe->playbackTimer());
    QVERIFY(!probe->sendStopwatch());
    QCOMPARE(probe->currentIndex(), 0);
    QCOMPARE(probe->speedKmh(), 60.0);
    QVERIFY(!probe->isPlaying());
    QVERIFY(!probe->locationSent());
    // onSpeedChanged would write the slider's integer; it has not run, and the label holds
    // the start text (60 in 'g' notation).
    QCOMPARE(probe->speedLabel()->text(), QStringLiteral("60 km/h"));
}

void tst_MainWindow::layoutAndOwnership()
{
    QWidget *central = window->centralWidget();
    QVERIFY(central);
    QCOMPARE(central->parent(), window);
    auto *layout = qobject_cast<QVBoxLayout *>(central->layout());
    QVERIFY(layout);
    const QList<QWidget *> order = {probe->speedSlider(), probe->speedLabel(), probe->mapView(),
                                    probe->logView()};
    QCOMPARE(layout->count(), order.size());
    for (int i = 0; i < order.size(); ++i) {
        QCOMPARE(layout->itemAt(i)->widget(), order.at(i));
        QCOMPARE(layout->stretch(i), 0);
        QCOMPARE(layout->itemAt(i)->alignment(), Qt::Alignment());
        QCOMPARE(order.at(i)->parent(), central);
        QVERIFY(order.at(i)->isVisible());
    }

    QVERIFY(!window->findChild<QStatusBar *>());
    QVERIFY(!window->findChild<QToolBar *>());
    QVERIFY(!window->findChild<QDockWidget *>());
    // The settings store lives outside the object tree.
    QVERIFY(!probe->settings()->parent());
    QVERIFY(!window->findChild<QSettings *>());
}

void tst_MainWindow::widgets()
{
    QSlider *slider = probe->speedSlider();
    QCOMPARE(slider->orientation(), Qt::Horizontal);
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 130);
    QCOMPARE(slider->value(), 60);
    // Nothing else is set on the slider: the toolkit's steps, no ticks, tracking on.
    QCOMPARE(slider->singleStep(), 1);
    QCOMPARE(slider->pageStep(), 10);
    QCOMPARE(slider->tickPosition(), QSlider::NoTicks);
    QVERIFY(slider->hasTracking());

    QLabel *label = probe->speedLabel();
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(label->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    QTextEdit *log = probe->logView();
    const int fiveLines = 5 * QFontMetrics(log->font()).lineSpacing();
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->height(), fiveLines);
    QCOMPARE(log->minimumHeight(), fiveLines);
    QCOMPARE(log->maximumHeight(), fiveLines);
    QCOMPARE(log->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(log->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // The view's own settings, not the defaults of its profile.
    QWebEngineView *view = probe->mapView();
    QVERIFY(!view->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
    QVERIFY(view->page()->profile()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
}

void tst_MainWindow::menuBarActions()
{
    const QList<QAction *> actions = window->menuBar()->actions();
    QStringList texts;
    for (QAction *action : actions) {
        texts << action->text();
        QCOMPARE(action->parent(), window);
        QVERIFY(!action->menu());
        QVERIFY(action->shortcut().isEmpty());
        QVERIFY(action->icon().isNull());
        QVERIFY(action->statusTip().isEmpty());
    }
    QCOMPARE(texts,
             QStringList({QStringLiteral("GPX"), QStringLiteral("Play"), QStringLiteral("Stop"),
                          QStringLiteral("ADB")}));
    // "Stop" before any "Play" finds nothing to stop.
    ModalAnswerer answerer;
    DebugCapture debug;
    menuAction(window, QStringLiteral("Stop"))->trigger();
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(!probe->playbackTimer());
    QVERIFY(!probe->isPlaying());
}

void tst_MainWindow::settingsStore()
{
    QSettings *settings = probe->settings();
    QVERIFY(settings);
    QCOMPARE(settings->organizationName(), QStringLiteral("Quelbo"));
    QCOMPARE(settings->applicationName(), QStringLiteral("Rovadel"));
    QCOMPARE(settings->format(), QSettings::NativeFormat);
    QCOMPARE(settings->scope(), QSettings::UserScope);
    // Isolated by the test environment: never the user's own settings file.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(config.startsWith(testHome()));
    QCOMPARE(settings->fileName(), config + QLatin1String("/Quelbo/Rovadel.conf"));
}

void tst_MainWindow::pageLoads()
{
    QWebEngineView *view = probe->mapView();
    QVERIFY(waitForMap(view));
    QCOMPARE(view->url(),
             QUrl::fromLocalFile(QCoreApplication::applicationDirPath()
                                 + QLatin1String("/map.html")));
    QVERIFY(QDir::currentPath() != QCoreApplication::applicationDirPath());
    QTRY_VERIFY_WITH_TIMEOUT(probe->logView()->toPlainText().startsWith(QLatin1String(
                                     "adb shell am start -n org.quelbo.rovadel/.MainActivity")),
                             20000);
    // One connection to loadFinished: one launch command.
    QCOMPARE(probe->logView()->toPlainText().count(QLatin1String("adb shell am start")), 1);
}

// Offscreen offers no OpenGL, and Qt Quick's OpenGL renderer, the default, would end the
// program as the web engine starts. The window takes the software renderer by itself.
void tst_MainWindow::compositingWithoutOpenGl()
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QSKIP("only the offscreen platform is known to have no OpenGL");
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QSKIP("QT_QUICK_BACKEND is set, so it chose, not the window");
    QCOMPARE(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
    QVERIFY(waitForMap(probe->mapView()));
}

void tst_MainWindow::resizing_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("narrower and lower") << QSize(500, 400) << QSize(500, 400);
    QTest::newRow("at the maximum") << QSize(1024, 840) << QSize(1024, 840);
    QTest::newRow("wider than allowed") << QSize(1200, 700) << QSize(1024, 700);
    QTest::newRow("higher than allowed") << QSize(700, 1000) << QSize(700, 840);
    QTest::newRow("back to the start") << QSize(800, 840) << QSize(800, 840);
}

void tst_MainWindow::resizing()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);

    QTextEdit *log = probe->logView();
    const int fiveLines = 5 * QFontMetrics(log->font()).lineSpacing();
    const int mapBefore = probe->mapView()->height();
    const int windowBefore = window->height();

    window->resize(requested);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), expected, 10000);
    // The map view takes every change of height; the log view keeps its five lines.
    QTRY_COMPARE_WITH_TIMEOUT(probe->mapView()->height() - mapBefore,
                              expected.height() - windowBefore, 10000);
    QCOMPARE(log->height(), fiveLines);
    QCOMPARE(log->width(), probe->mapView()->width());
}

void tst_MainWindow::speedSliderReachesTheWindow()
{
    probe->speedSlider()->setValue(61);
    QCOMPARE(probe->speedKmh(), 61.0);
    QCOMPARE(probe->speedLabel()->text(), QStringLiteral("61 km/h"));
    probe->speedSlider()->setValue(60);
    QCOMPARE(probe->speedKmh(), 60.0);
}

ROVADEL_TEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
