#include "device/adbcommands.h"
#include "device/testprovider/testprovidercommands.h"
#include "linerecorder.h"
#include "modalanswerer.h"
#include "playbackrig.h"
#include "simdevice.h"
#include "testenv.h"
#include "track/coordinates.h"

#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {
const QString windowOption = QStringLiteral("--window");

// A window of its own: this program again, in the test's home. It plays the track, says
// "playing", and ends when a line comes on its input, as a window that is closed.
int runWindow(const QString &gpxPath)
{
    ModalAnswerer answerer;
    PlaybackRig rig;
    if (!rig.ready())
        return 2;
    rig.probe.loadGpxFile(gpxPath);
    rig.setSpeed(60);
    rig.trigger(QStringLiteral("Play"));
    bool close = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        close = ::read(STDIN_FILENO, &byte, 1) >= 0;
    });
    fputs("playing\n", stdout);
    fflush(stdout);
    return QTest::qWaitFor([&] { return close; }, 120000) ? 0 : 3;
}

// Processes of this test's home other than this one: the windows, the bridges they ran, the
// watchers these left and the adb each of them started.
QStringList processesOfHome()
{
    QStringList found;
    const QByteArray mark = "ROVADEL_TEST_HOME=" + testHome().toLocal8Bit();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!number || pid == QCoreApplication::applicationPid()
            || !environment.open(QIODevice::ReadOnly)
            || !environment.readAll().split('\0').contains(mark))
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (command.open(QIODevice::ReadOnly))
            found << entry + QLatin1Char(' ')
                            + QString::fromLocal8Bit(command.readAll().replace('\0', ' '));
    }
    return found;
}
} // namespace

// The window with the test-provider bridge as its adb, a phone with nothing installed: the
// launch command prepares the phone's test providers and playback moves its gps provider.
class tst_BridgeEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void launchPreparesPhone();
    void playbackMovesGpsProvider();
    void phoneBackWhenWindowEnds_data();
    void phoneBackWhenWindowEnds();
    void twoWindowsTwoPhones();

private:
    // A window in a process of its own, playing to the phone with this serial.
    std::unique_ptr<QProcess> startWindow(const SimulatedDevice &phones, const QString &serial,
                                          bool keepLocation = false);
    // Waits until the phone's test providers are gone; how long that took from now, or -1.
    static qint64 waitForRestore(SimulatedDevice &phones, const QString &serial);

    SimulatedDevice device;
    std::unique_ptr<PlaybackRig> rig;
};

void tst_BridgeEndToEnd::initTestCase()
{
    QVERIFY2(device.start({QStringLiteral("--no-app")}), qPrintable(device.errorString()));
    // Chosen with "ADB" in an earlier run; the launch command after the page load uses it.
    QSettings(QStringLiteral("Quelbo"), QStringLiteral("Rovadel"))
            .setValue(QStringLiteral("adb_path"), QStringLiteral(BRIDGE_PATH));
    rig = std::make_unique<PlaybackRig>();
    QVERIFY(rig->ready());
}

void tst_BridgeEndToEnd::cleanupTestCase()
{
    rig.reset();
    device.stop();
}

void tst_BridgeEndToEnd::launchPreparesPhone()
{
    const SimulatedDevice::State state = device.state();
    QCOMPARE(state.mockLocationAllowed, true);
    QCOMPARE(state.providers.keys(), QStringList({"fused", "gps", "network"}));
    QVERIFY(!state.providers.values().contains(false));

    // The window's line, the bridge's line for the real adb, the bridge's summary.
    const QString log = rig->probe.logView()->toPlainText();
    const QString windowLine =
            adbCommandLine(QStringLiteral(BRIDGE_PATH), launchCommand()) + QLatin1Char('\n');
    QVERIFY2(log.startsWith(windowLine), qPrintable(log));
    // The device commands one a line, as a person would type them: first the phone's level and
    // the design's own launch, which finds no companion app, then the prepare.
    QCOMPARE(device.shellCommands().value(0), launchProbeScript());
    const QString prepare = device.shellCommands().value(1);
    QVERIFY(prepare.contains(QLatin1String("appops set com.android.shell")));
    for (const QString &command : shownDeviceCommands(launchProbeScript() + "; " + prepare))
        QVERIFY2(log.contains(QStringLiteral(" shell ") + command + QLatin1Char('\n')),
                 qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("echo rovadel-")));
    QVERIFY2(log.endsWith(providersReadyText(testProviderNames(), Follows::UntilWindowEnds)
                          + QLatin1Char('\n')),
             qPrintable(log));
}

void tst_BridgeEndToEnd::playbackMovesGpsProvider()
{
    const int speed = 60; // 600 ms per 10 m step: every second tick sends
    const double metres = 125;
    const double stepMs = 10 / (speed / 3.6) * 1000;

    ModalAnswerer answerer;
    LineRecorder recorder(false);
    MainWindowProbe &probe = rig->probe;
    rig->load(meridianTrack({0, metres}));
    rig->setSpeed(speed);
    device.clearRecords();
    recorder.clear();
    const int logFrom = probe.logView()->toPlainText().size();

    const qint64 playedMs = SimulatedDevice::monotonicMs();
    rig->trigger(QStringLiteral("Play"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxTexts(), QStringList {"Playback finished."}, 60000);
    QTRY_VERIFY(!probe.isPlaying());
    QVERIFY(probe.waitForAdbIdle());

    const QVector<TrackPoint> route = probe.routePoints();
    const QVector<LineRecorder::Line> sends = recorder.lines(QStringLiteral("file name"));
    QVERIFY(sends.size() >= route.size() / 3);
    QVERIFY(device.waitForLocations(int(sends.size()) * testProviderNames().size()));
    QList<SimulatedDevice::Location> gps;
    for (const SimulatedDevice::Location &location : device.locations()) {
        if (location.provider == QLatin1String("gps"))
            gps.append(location);
    }
    QCOMPARE(gps.size(), sends.size());

    // Route points in order, the first one first, within a step of "Play".
    int previousIndex = -1;
    for (const SimulatedDevice::Location &location : gps) {
        QVERIFY(location.enabled);
        int index = previousIndex + 1;
        while (index < route.size()
               && (fixedCoordinate(route.at(index).latitude) != fixedCoordinate(location.latitude)
                   || fixedCoordinate(route.at(index).longitude)
                           != fixedCoordinate(location.longitude)))
            ++index;
        QVERIFY2(index < route.size(), qPrintable(location.command));
        if (previousIndex < 0)
            QCOMPARE(index, 0);
        previousIndex = index;
    }
    QVERIFY2(gps.first().receivedMs - playedMs < stepMs,
             qPrintable(QString::number(gps.first().receivedMs - playedMs)));

    // Spaced as the sends that carried them: more than 800 ms less the spread of the time
    // from a send's start to the device (adb and the bridge starting).
    double smallest = 1e9;
    double largest = 0;
    for (int i = 0; i < sends.size(); ++i) {
        const double latency = gps.at(i).receivedMs - LineRecorder::monotonicMs(sends.at(i));
        smallest = std::min(smallest, latency);
        largest = std::max(largest, latency);
    }
    const double slack = largest - smallest + 2;
    for (int i = 1; i < gps.size(); ++i) {
        const double gap = gps.at(i).receivedMs - gps.at(i - 1).receivedMs;
        QVERIFY2(gap > 800 - slack, qPrintable(QStringLiteral("%1: %2 ms").arg(i).arg(gap)));
    }
    qInfo("%d locations through the bridge, latency %.1f to %.1f ms", int(gps.size()), smallest,
          largest);

    // The log: each broadcast line, then the bridge's command line for the real adb.
    const QString log = probe.logView()->toPlainText().mid(logFrom);
    QCOMPARE(log.count(QStringLiteral(BRIDGE_PATH) + QStringLiteral(" shell \"am broadcast ")),
             sends.size());
    const QString first = device.shellCommands().value(0);
    QVERIFY(first.startsWith(
            QLatin1String("cmd location providers set-test-provider-location gps")));
    for (const QString &command : shownDeviceCommands(first))
        QVERIFY2(log.contains(QStringLiteral(" shell ") + command + QLatin1Char('\n')),
                 qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("Exception")));
}

std::unique_ptr<QProcess> tst_BridgeEndToEnd::startWindow(const SimulatedDevice &phones,
                                                          const QString &serial, bool keepLocation)
{
    auto window = std::make_unique<QProcess>();
    QProcessEnvironment environment = phones.environment();
    environment.insert(QStringLiteral("ROVADEL_TEST_HOME"), testHome());
    environment.insert(QStringLiteral("ANDROID_SERIAL"), serial);
    if (keepLocation)
        environment.insert(QStringLiteral("ROVADEL_KEEP_LOCATION"), QStringLiteral("1"));
    window->setProcessEnvironment(environment);
    window->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window->start(QCoreApplication::applicationFilePath(),
                  {windowOption, rig->writeGpx(meridianTrack({0, 3000}))});
    return window;
}

qint64 tst_BridgeEndToEnd::waitForRestore(SimulatedDevice &phones, const QString &serial)
{
    QElapsedTimer timer;
    timer.start();
    const bool restored =
            QTest::qWaitFor([&] { return phones.state(serial).providers.isEmpty(); }, 30000);
    return restored ? timer.elapsed() : -1;
}

void tst_BridgeEndToEnd::phoneBackWhenWindowEnds_data()
{
    QTest::addColumn<bool>("kill");
    QTest::addColumn<bool>("keep");
    QTest::newRow("closed") << false << false;
    QTest::newRow("killed") << true << false;
    QTest::newRow("closed, ROVADEL_KEEP_LOCATION=1") << false << true;
}

void tst_BridgeEndToEnd::phoneBackWhenWindowEnds()
{
    QFETCH(bool, kill);
    QFETCH(bool, keep);
    SimulatedDevice phones;
    QVERIFY2(phones.start({"--no-app", "--serial", "phone-a"}), qPrintable(phones.errorString()));
    const std::unique_ptr<QProcess> window = startWindow(phones, QStringLiteral("phone-a"), keep);
    QTRY_VERIFY_WITH_TIMEOUT(window->canReadLine() || window->state() == QProcess::NotRunning,
                             60000);
    QCOMPARE(window->readLine(), QByteArray("playing\n"));
    // Two broadcasts in: the phone follows the track.
    QVERIFY(phones.waitForLocations(2 * testProviderNames().size(), QString(), 60000));
    QCOMPARE(phones.state().providers.size(), testProviderNames().size());

    if (kill) {
        window->kill();
    } else {
        window->write("close\n");
        window->closeWriteChannel();
    }
    QVERIFY(window->waitForFinished(30000));
    if (!kill)
        QCOMPARE(window->exitCode(), 0);

    if (keep) {
        // Nothing was left to give the phone back: it keeps its providers.
        QTRY_VERIFY_WITH_TIMEOUT(processesOfHome().isEmpty(), 30000);
        QCOMPARE(phones.state().providers.size(), testProviderNames().size());
        return;
    }
    const qint64 restoredMs = waitForRestore(phones, QStringLiteral("phone-a"));
    QVERIFY(restoredMs >= 0);
    qInfo("the phone's providers gone %lld ms after the window ended", restoredMs);
    const QString removal = phones.shellCommands().last();
    QVERIFY2(removal.contains(QLatin1String("remove-test-provider gps")), qPrintable(removal));
    // The watcher ends with the restore; nothing of Rovadel's is left.
    QTRY_VERIFY2_WITH_TIMEOUT(processesOfHome().isEmpty(), qPrintable(processesOfHome().join('\n')),
                              30000);
}

void tst_BridgeEndToEnd::twoWindowsTwoPhones()
{
    SimulatedDevice phones;
    QVERIFY2(phones.start({"--no-app", "--serial", "phone-a", "--serial", "phone-b"}),
             qPrintable(phones.errorString()));
    const std::unique_ptr<QProcess> first = startWindow(phones, QStringLiteral("phone-a"));
    const std::unique_ptr<QProcess> second = startWindow(phones, QStringLiteral("phone-b"));
    for (QProcess *window : {first.get(), second.get()}) {
        QTRY_VERIFY_WITH_TIMEOUT(window->canReadLine() || window->state() == QProcess::NotRunning,
                                 60000);
        QCOMPARE(window->readLine(), QByteArray("playing\n"));
    }
    for (const QString serial : {"phone-a", "phone-b"})
        QVERIFY(phones.waitForLocations(testProviderNames().size(), serial, 60000));

    first->write("close\n");
    QVERIFY(first->waitForFinished(30000));
    QVERIFY(waitForRestore(phones, QStringLiteral("phone-a")) >= 0);
    // The other window still plays: its phone still follows it.
    QCOMPARE(phones.state(QStringLiteral("phone-b")).providers.size(), testProviderNames().size());
    const int sent = int(phones.locations(QStringLiteral("phone-b")).size());
    QVERIFY(phones.waitForLocations(sent + 1, QStringLiteral("phone-b"), 30000));

    second->kill();
    QVERIFY(second->waitForFinished(30000));
    QVERIFY(waitForRestore(phones, QStringLiteral("phone-b")) >= 0);
    for (const SimulatedDevice::Record &record : phones.shellRecords()) {
        if (record.command.contains(QLatin1String("remove-test-provider")))
            QVERIFY(!record.command.contains(QLatin1String("add-test-provider")));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(processesOfHome().isEmpty(), qPrintable(processesOfHome().join('\n')),
                              30000);
}

int main(int argc, char *argv[])
{
    TestApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == windowOption)
        return runWindow(QString::fromLocal8Bit(argv[2]));
    tst_BridgeEndToEnd test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_bridge_e2e.moc"
