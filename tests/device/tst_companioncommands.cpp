#include "devicecommands.h"
#include "mainwindow.h"
#include "pagehelpers.h"
#include "simdevice.h"
#include "testenv.h"
#include "windowrig.h"

#include <QtTest>

#include <memory>

namespace {
const QString launchLine = deviceCommand(launchCommand());
const QString launchAnswer =
        QStringLiteral("Starting: Intent { cmp=org.quelbo.rovadel/.MainActivity }\n");
const QString berlinBroadcast = deviceCommand(locationBroadcast(52.52, 13.405, 60));
const QString berlinAnswer = QStringLiteral(
        "Broadcasting: Intent { act=org.quelbo.rovadel.ACTION_SET_LOCATION "
        "dat=geo:52.520000,13.405000 flg=0x400000 cmp=org.quelbo.rovadel/.MockLocationReceiver "
        "(has extras) }\nBroadcast completed: result=0\n");
} // namespace

// The program's two companion commands going through Debian's adb client to the simulated
// device, the way they reach a phone.
class tst_CompanionCommands : public QObject
{
    Q_OBJECT

private slots:
    // One window for all: making one and loading its page is most of this test's time.
    void initTestCase();
    void init();
    void launchAfterPageLoad();
    void locationBroadcastReachesDevice();
    void noDeviceShowsAdbError();
    void droppedConnection();
    void slowAnswerReachesLog();
    void launchOnEverySuccessfulLoadOnly();
    void launchWaitsForRunningBroadcast();

private:
    QString logTail(int from) const { return probe->logView()->toPlainText().mid(from); }
    int logSize() const { return probe->logView()->toPlainText().size(); }

    SimulatedDevice device;
    std::unique_ptr<WindowRig> rig;
    MainWindowProbe *probe = nullptr;
};

void tst_CompanionCommands::initTestCase()
{
    QVERIFY2(device.start(), qPrintable(device.errorString()));
    rig = std::make_unique<WindowRig>();
    probe = &rig->probe;
    QVERIFY(rig->ready());
    QVERIFY(device.waitForShellCommands(1));
}

void tst_CompanionCommands::init()
{
    QVERIFY(device.setNormal());
}

void tst_CompanionCommands::launchAfterPageLoad()
{
    // The first and only command so far, in a log that held nothing before.
    QCOMPARE(device.shellCommands(), QStringList(launchLine));
    QCOMPARE(device.shellRecords().first().service,
             QStringLiteral("shell,v2,TERM=xterm,raw:") + launchLine);
    QCOMPARE(probe->logView()->toPlainText(),
             QStringLiteral("adb shell ") + launchLine + QLatin1Char('\n') + launchAnswer);
}

void tst_CompanionCommands::locationBroadcastReachesDevice()
{
    QCOMPARE(probe->speedKmh(), 60.0);
    device.clearRecords();
    const int from = logSize();

    probe->sendMockLocation(52.52, 13.405);
    QVERIFY(probe->waitForAdbIdle());

    // Recorded before the device answered, so it is there once adb has ended.
    QCOMPARE(device.shellCommands(), QStringList(berlinBroadcast));
    QCOMPARE(logTail(from),
             QStringLiteral("\nadb shell \"") + berlinBroadcast + QStringLiteral("\"\n")
                     + berlinAnswer);
}

void tst_CompanionCommands::noDeviceShowsAdbError()
{
    QVERIFY(device.setNoDevice(true));
    device.clearRecords();
    int from = logSize();

    probe->sendMockLocation(52.52, 13.405);
    QVERIFY(probe->waitForAdbIdle());
    QCOMPARE(logTail(from),
             QStringLiteral("\nadb shell \"") + berlinBroadcast
                     + QStringLiteral("\"\nerror: no devices/emulators found\n"));
    QVERIFY(device.shellCommands().isEmpty());

    // Nothing in the window has changed: the page answers and the next send goes through.
    QCOMPARE(evaluate(probe->mapView()->page(), QStringLiteral("typeof map")).toString(),
             QStringLiteral("object"));
    QVERIFY(device.setNoDevice(false));
    from = logSize();
    probe->sendMockLocation(52.52, 13.405);
    QVERIFY(probe->waitForAdbIdle());
    QCOMPARE(device.shellCommands(), QStringList(berlinBroadcast));
    QVERIFY(logTail(from).endsWith(berlinAnswer));
}

void tst_CompanionCommands::droppedConnection()
{
    QVERIFY(device.setDrop(true));
    const int from = logSize();

    probe->sendMockLocation(52.52, 13.405);
    QVERIFY(probe->waitForAdbIdle());
    // adb prints the part that arrived whole and ends; the log shows just that.
    const QString tail = logTail(from);
    QVERIFY2(tail.startsWith(QStringLiteral("\nadb shell \"") + berlinBroadcast
                             + QStringLiteral("\"\nBroadcasting: Intent {")),
             qPrintable(tail));
    QVERIFY(!tail.contains(QLatin1String("Broadcast completed")));
    QCOMPARE(device.shellRecords().last().answer, QStringLiteral("dropped"));
}

void tst_CompanionCommands::slowAnswerReachesLog()
{
    QVERIFY(device.setDelay(700));
    device.clearRecords();
    const int from = logSize();

    probe->sendMockLocation(52.52, 13.405);
    QVERIFY(probe->waitForAdbIdle());
    const qint64 returned = SimulatedDevice::monotonicMs();

    const SimulatedDevice::Record record = device.shellRecords().value(0);
    QCOMPARE(record.command, berlinBroadcast);
    QVERIFY(record.answeredMs - record.receivedMs >= 700);
    QVERIFY(record.answeredMs <= returned);
    QVERIFY(logTail(from).endsWith(berlinAnswer));
}

void tst_CompanionCommands::launchOnEverySuccessfulLoadOnly()
{
    device.clearRecords();
    QWebEngineView *view = probe->mapView();
    const QUrl page = view->url();
    QSignalSpy loads(view, &QWebEngineView::loadFinished);

    view->reload();
    QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 1, 30000);
    QCOMPARE(loads.at(0).at(0).toBool(), true);
    QVERIFY(probe->waitForAdbIdle());
    QCOMPARE(device.shellCommands(), QStringList(launchLine));

    view->load(QUrl::fromLocalFile(testHome() + QLatin1String("/no such folder/map.html")));
    QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 2, 30000);
    QCOMPARE(loads.at(1).at(0).toBool(), false);
    QVERIFY(!probe->adbBusy());
    QCOMPARE(device.shellCommands().size(), 1);

    view->load(page);
    QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 3, 30000);
    QCOMPARE(loads.at(2).at(0).toBool(), true);
    QVERIFY(probe->waitForAdbIdle());
    QCOMPARE(device.shellCommands(), QStringList({launchLine, launchLine}));
}

void tst_CompanionCommands::launchWaitsForRunningBroadcast()
{
    // The page loads again while a slow broadcast is still out: the launch command is kept
    // and runs once the broadcast has been answered, never beside it.
    QVERIFY(device.setDelay(1500));
    device.clearRecords();
    const int from = logSize();
    QWebEngineView *view = probe->mapView();
    QSignalSpy loads(view, &QWebEngineView::loadFinished);

    probe->sendMockLocation(52.52, 13.405);
    QVERIFY(probe->adbBusy());
    view->reload();
    QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 1, 30000);
    QVERIFY(probe->adbBusy()); // the reload was quicker than the device's 1.5 s
    QCOMPARE(probe->queuedAdbCommands(), 1);
    QVERIFY(probe->waitForAdbIdle());

    QCOMPARE(device.shellCommands(), QStringList({berlinBroadcast, launchLine}));
    const QList<SimulatedDevice::Record> records = device.shellRecords();
    QVERIFY(records.at(1).receivedMs >= records.at(0).answeredMs);
    // Command, answer, command, answer.
    QCOMPARE(logTail(from),
             QLatin1String("\nadb shell \"") + berlinBroadcast + QLatin1String("\"\n")
                     + berlinAnswer + QLatin1String("\nadb shell ") + launchLine + QLatin1Char('\n')
                     + launchAnswer);
}

ROVADEL_TEST_MAIN(tst_CompanionCommands)
#include "tst_companioncommands.moc"
