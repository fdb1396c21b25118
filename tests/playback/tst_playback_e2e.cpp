#include "devicecommands.h"
#include "linerecorder.h"
#include "modalanswerer.h"
#include "playbackrig.h"
#include "simdevice.h"
#include "testenv.h"

#include <QtTest>

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

// A playback of about 10 s through the real adb client to the simulated device.
class tst_PlaybackEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void playsTrackToDevice();
    void slowDeviceKeepsPace();
    void stopWhileBroadcastRuns();

private:
    SimulatedDevice device;
    std::unique_ptr<PlaybackRig> rig;
};

void tst_PlaybackEndToEnd::initTestCase()
{
    QVERIFY2(device.start(), qPrintable(device.errorString()));
    // Built after the device is up, so the launch command after the page load reaches it.
    rig = std::make_unique<PlaybackRig>();
    QVERIFY(rig->ready());
    QVERIFY(device.waitForShellCommands(1));
    QCOMPARE(device.shellCommands().first(), deviceCommand(launchCommand()));
}

void tst_PlaybackEndToEnd::cleanupTestCase()
{
    rig.reset();
    device.stop();
}

void tst_PlaybackEndToEnd::playsTrackToDevice()
{
    const int speed = 50;      // 720 ms per 10 m step: about every second tick sends
    const double metres = 145; // 14 steps of 10 m and one of 5 m: 10.44 s at 50 km/h
    const double idealMs = metres / (speed / 3.6) * 1000;

    PlaybackCase run(*rig, {0, metres}, speed);
    device.clearRecords();
    run.recorder.clear();

    const qint64 played = LineRecorder::now();
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE_WITH_TIMEOUT(run.answerer.boxTexts(), QStringList {"Playback finished."}, 60000);
    QTRY_VERIFY(!run.probe.isPlaying());
    QVERIFY(run.probe.waitForAdbIdle()); // the last broadcast may still be out

    const QVector<TrackPoint> route = run.probe.routePoints();
    QCOMPARE(route.size(), 16);
    const QVector<LineRecorder::Line> ticks =
            run.recorder.lines(QStringLiteral("currentIndex == "));
    QCOMPARE(ticks.size(), route.size());
    // The program's own send starts: runAdbCommand writes "file name" first, right after the
    // send stopwatch was restarted.
    const QVector<LineRecorder::Line> sends = run.recorder.lines(QStringLiteral("file name"));
    QVERIFY(sends.size() >= 2);
    QVERIFY(device.waitForShellCommands(sends.size()));
    const QList<SimulatedDevice::Record> received = device.shellRecords();
    QCOMPARE(received.size(), sends.size());

    // What the device received: route points in order, the first one first, at the speed set.
    int previousIndex = -1;
    for (const SimulatedDevice::Record &record : received) {
        QCOMPARE(record.exitCode, 0);
        int index = previousIndex + 1;
        while (index < route.size()
               && record.command
                       != deviceCommand(locationBroadcast(route.at(index).latitude,
                                                          route.at(index).longitude, speed)))
            ++index;
        QVERIFY2(index < route.size(), qPrintable(record.command));
        if (previousIndex < 0)
            QCOMPARE(index, 0);
        previousIndex = index;
    }
    // Sent by the first tick, before the second began.
    QVERIFY(sends.first().nsecs > ticks.at(0).nsecs && sends.first().nsecs < ticks.at(1).nsecs);

    // Spacing. The program restarts its stopwatch just before each send and writes "file name"
    // microseconds later, so the send starts are more than 800 ms apart. At the device each
    // receipt comes after its send started by adb's start-up time, which varies; the receipts
    // are spaced by more than 800 ms less the spread of that latency.
    double smallestLatency = 1e9;
    double largestLatency = 0;
    for (int i = 0; i < sends.size(); ++i) {
        const double latency = received.at(i).receivedMs - LineRecorder::monotonicMs(sends.at(i));
        QVERIFY2(latency > -2, qPrintable(QString::number(latency)));
        smallestLatency = std::min(smallestLatency, latency);
        largestLatency = std::max(largestLatency, latency);
    }
    const double slack = largestLatency - smallestLatency + 2; // + the clocks' ms rounding
    for (int i = 1; i < sends.size(); ++i) {
        const double sendGap = (sends.at(i).nsecs - sends.at(i - 1).nsecs) / 1e6;
        QVERIFY2(sendGap > 800, qPrintable(QStringLiteral("send %1: %2 ms").arg(i).arg(sendGap)));
        const double receiptGap = received.at(i).receivedMs - received.at(i - 1).receivedMs;
        QVERIFY2(receiptGap > 800 - slack,
                 qPrintable(QStringLiteral("receipt %1: %2 ms, slack %3 ms")
                                    .arg(i)
                                    .arg(receiptGap)
                                    .arg(slack)));
    }
    // At 720 ms a step, sends cannot be further apart than two steps plus load.
    QVERIFY(sends.size() >= route.size() / 3);

    // What the device printed reached the log view, once per broadcast.
    QCOMPARE(run.probe.logView()->toPlainText().count(
                     QLatin1String("Broadcast completed: result=0")),
             sends.size());

    // The end box opens right after the last tick stops the timer.
    const double elapsedMs = (ticks.last().nsecs - played) / 1e6;
    qInfo("playback of %.0f ms (ideal %.0f ms), %d broadcasts, adb latency %.1f to %.1f ms",
          elapsedMs, idealMs, int(sends.size()), smallestLatency, largestLatency);
    QVERIFY2(elapsedMs > 0.8 * idealMs && elapsedMs < 2 * idealMs,
             qPrintable(QString::number(elapsedMs)));
}

void tst_PlaybackEndToEnd::slowDeviceKeepsPace()
{
    // Each broadcast takes 1.5 s at the device, a step 600 ms: the steps keep their pace and
    // the broadcasts that fall due while one is out are left out, not queued.
    const int speed = 60;
    const double metres = 120;
    const double idealMs = metres / (speed / 3.6) * 1000;
    QVERIFY(device.setDelay(1500));

    PlaybackCase run(*rig, {0, metres}, speed);
    device.clearRecords();
    run.recorder.clear();
    const int leftOutBefore = run.probe.broadcastsLeftOut();

    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE_WITH_TIMEOUT(run.answerer.boxTexts(), QStringList {"Playback finished."}, 60000);
    QTRY_VERIFY(!run.probe.isPlaying());
    QVERIFY(run.probe.waitForAdbIdle());
    QVERIFY(device.setNormal());

    const QVector<TrackPoint> route = run.probe.routePoints();
    const QVector<LineRecorder::Line> ticks =
            run.recorder.lines(QStringLiteral("currentIndex == "));
    QCOMPARE(ticks.size(), route.size());
    const QVector<LineRecorder::Line> sends = run.recorder.lines(QStringLiteral("file name"));
    const QList<SimulatedDevice::Record> received = device.shellRecords();
    QCOMPARE(received.size(), sends.size());
    QVERIFY2(sends.size() >= 3, qPrintable(QString::number(sends.size())));
    QVERIFY(run.probe.broadcastsLeftOut() > leftOutBefore);

    for (int i = 0; i < sends.size(); ++i) {
        // Never two at once: each reached the device after the previous one was answered.
        if (i > 0) {
            QVERIFY(received.at(i).receivedMs >= received.at(i - 1).answeredMs);
            QVERIFY((sends.at(i).nsecs - sends.at(i - 1).nsecs) / 1e6 > 800);
        }
        // Each broadcast carries the point its tick showed: the newest, not a backlog.
        int shown = -1;
        while (shown + 1 < ticks.size() && ticks.at(shown + 1).nsecs < sends.at(i).nsecs)
            ++shown;
        QVERIFY(shown >= 0);
        const TrackPoint point = route.at(shown);
        QVERIFY2(received.at(i).command.contains(
                         QStringLiteral("geo:%1,%2")
                                 .arg(QString::number(point.latitude, 'f', 6),
                                      QString::number(point.longitude, 'f', 6))),
                 qPrintable(received.at(i).command));
    }

    // A blocking send made this playback about 1.9 times as long as it should be.
    const double elapsedMs = (ticks.last().nsecs - ticks.first().nsecs) / 1e6;
    qInfo("slow device: playback of %.0f ms (ideal %.0f ms), %d broadcasts, %d left out", elapsedMs,
          idealMs, int(sends.size()), run.probe.broadcastsLeftOut() - leftOutBefore);
    QVERIFY2(elapsedMs > 0.9 * idealMs && elapsedMs < 1.4 * idealMs,
             qPrintable(QString::number(elapsedMs)));
}

void tst_PlaybackEndToEnd::stopWhileBroadcastRuns()
{
    // The window answers Stop while a broadcast waits 2 s for the device; the answer still
    // reaches the log.
    QVERIFY(device.setDelay(2000));
    PlaybackCase run(*rig, {0, 100});
    device.clearRecords();

    run.rig.trigger(QStringLiteral("Play"));
    QTRY_VERIFY(run.probe.adbBusy());
    QElapsedTimer stopping;
    stopping.start();
    run.rig.trigger(QStringLiteral("Stop")); // returns once the box has been answered
    qInfo("Stop's box came and went %lld ms after Stop", stopping.elapsed());
    QCOMPARE(run.answerer.boxTexts(), QStringList {"Playback stopped."});
    QVERIFY(!run.probe.isPlaying());
    QVERIFY(run.probe.adbBusy()); // all of it while the broadcast was still out

    QVERIFY(run.probe.waitForAdbIdle());
    QVERIFY(device.setNormal());
    QCOMPARE(device.shellRecords().size(), 1);
    QVERIFY(run.probe.logView()->toPlainText().endsWith(
            QLatin1String("Broadcast completed: result=0\n")));
}

ROVADEL_TEST_MAIN(tst_PlaybackEndToEnd)
#include "tst_playback_e2e.moc"
