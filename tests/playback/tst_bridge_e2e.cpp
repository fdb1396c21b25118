#include "device/adbcommands.h"
#include "device/testprovidercommands.h"
#include "linerecorder.h"
#include "modalanswerer.h"
#include "playbackrig.h"
#include "simdevice.h"
#include "testenv.h"
#include "track/coordinates.h"

#include <QtTest>

#include <algorithm>
#include <memory>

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

private:
    SimulatedDevice device;
    std::unique_ptr<PlaybackRig> rig;
};

void tst_BridgeEndToEnd::initTestCase()
{
    QVERIFY2(device.start(), qPrintable(device.errorString()));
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
    const QString prepare = device.shellCommands().value(0);
    QVERIFY(prepare.contains(QLatin1String("appops set com.android.shell")));
    QVERIFY2(log.contains(QStringLiteral(" shell \"") + prepare + QStringLiteral("\"\n")),
             qPrintable(log));
    QVERIFY2(log.endsWith(providersReadyText(testProviderNames()) + QLatin1Char('\n')),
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
    QVERIFY2(log.contains(QStringLiteral(" shell \"") + first + QStringLiteral("\"\n")),
             qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("Exception")));
}

ROVADEL_TEST_MAIN(tst_BridgeEndToEnd)
#include "tst_bridge_e2e.moc"
