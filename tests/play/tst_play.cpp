/*
 * Runs the rovadel-play program as a child process and checks what it sends, prints and returns.
 * Most tests start a simulated device, write or pick a GPX file, run the program and collect its
 * output in a PlayRun; they then compare the --json events with the shell commands the device
 * recorded and with the route that buildRoute gives for the same file. The device has to be
 * started before the program, which otherwise has nothing to talk to. Playback that must be
 * interrupted is started and finished in two calls, so that a signal can be sent in between.
 */
#include "devicecommands.h"
#include "modalanswerer.h"
#include "playbackrig.h"
#include "simdevice.h"
#include "testenv.h"
#include "track/coordinates.h"
#include "track/gpxreader.h"
#include "track/route.h"
#include "trackfixtures.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <signal.h>

namespace {

// What one run of the program left behind. The defaults describe a failed run, so a PlayRun that
// finishRun never filled cannot pass for a success.
struct PlayRun
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
    QList<QJsonObject> events; // --json lines

    // Picks the events of one kind, in the order they were printed. A null serial, the default,
    // takes the events of every phone; any other value must equal the event's own serial.
    QList<QJsonObject> of(const QString &kind, const QString &serial = QString()) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : events)
            if (event.value(QLatin1String("event")).toString() == kind
                && (serial.isNull() || event.value(QLatin1String("serial")).toString() == serial))
                found.append(event);
        return found;
    }
};

// rovadel-play as a CI job runs it: no display, output to a pipe.
QProcessEnvironment playEnvironment()
{
    // systemEnvironment() reads the environment anew on each call, so variables this test process
    // has set by then reach the child too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

// Returns without waiting, so a caller can act on the running process; finishRun must follow to
// collect the result.
void startPlay(QProcess &process, const QStringList &arguments)
{
    process.setProcessEnvironment(playEnvironment());
    process.start(QStringLiteral(PLAY_PATH), arguments);
}

// Waits for the end and fills run. A process that outlasts timeoutMs is killed and then shows as
// CrashExit, where exitCode means nothing; tests that expect a particular code after a signal
// therefore compare exitStatus or a code that a kill would not give.
void finishRun(QProcess &process, PlayRun &run, int timeoutMs)
{
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed process, so that its status and the rest of its output can be read
        // below.
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    // Without --json the output is plain text: its lines do not parse as JSON objects and are
    // skipped, which leaves events empty and the text in out.
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        if (document.isObject())
            run.events.append(document.object());
    }
}

// Starts the program and blocks until it ends, for runs that stop by themselves. With --loop the
// program goes on until it is signalled, so such a run would only end in the kill after timeoutMs.
PlayRun play(const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    startPlay(process, arguments);
    PlayRun run;
    finishRun(process, run, timeoutMs);
    return run;
}

// The route the program is expected to play, built from the same file with the project's own
// reader and buildRoute. A file that yields no points is not reported here; callers that depend on
// the route check its size.
QVector<TrackPoint> routeOf(const QString &path)
{
    QVector<TrackPoint> points;
    loadGpxFile(path, points);
    return buildRoute(points);
}

// The route index of each broadcast the device received, matched in route order; -1 where
// none matches.
QVector<int> receivedIndices(const QList<SimulatedDevice::Record> &records,
                             const QVector<TrackPoint> &route, double speed)
{
    QVector<int> indices;
    // The search only moves forward, so a route point is matched at most once and a broadcast out
    // of order gives -1. With broadcasts of points 0, 2 and 4 it starts at 0, 1 and 3 and returns
    // {0, 2, 4}. A second lap would not match, because from has already passed the early points.
    int from = 0;
    for (const SimulatedDevice::Record &record : records) {
        int found = -1;
        for (int i = from; i < route.size() && found < 0; ++i)
            if (record.command
                == adbArguments(
                           locationBroadcast(route.at(i).latitude, route.at(i).longitude, speed))
                           .value(1))
                found = i;
        indices.append(found);
        // An unmatched record leaves from where it is, so one odd command does not spoil the
        // matches after it.
        if (found >= 0)
            from = found + 1;
    }
    return indices;
}

// The shell commands the device received apart from the launch command, in the order recorded. An
// empty serial takes those of all phones.
QList<SimulatedDevice::Record> broadcastsTo(SimulatedDevice &device, const QString &serial = {})
{
    QList<SimulatedDevice::Record> found;
    const QString launch = deviceCommand(launchCommand());
    for (const SimulatedDevice::Record &record : device.shellRecords())
        if (record.command != launch && (serial.isEmpty() || record.serial == serial))
            found.append(record);
    return found;
}

// Looks the process up in Linux's /proc. A process that has ended but has not been reaped still
// has its entry there and counts as alive, so the tests also require that ended adb processes are
// reaped.
bool alive(qint64 pid)
{
    return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

// rovadel-play between Debian's adb client and the simulated device.
class tst_Play : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase first and then the slots in the order declared here; a slot ending
    // in _data supplies the rows for the slot of the same name.
    void initTestCase();
    void playsRouteInOrder_data();
    void playsRouteInOrder();
    void sendsWhatTheWindowSends();
    void refusesBadInput_data();
    void refusesBadInput();
    void signalStopsAndLeavesNoAdb_data();
    void signalStopsAndLeavesNoAdb();
    void loopStartsAgain();
    void everyPhoneGetsEveryPosition();
    void hangingPhoneHoldsNoOther();
    void needsNoWindowSystem();

private:
    QString writeFile(const QString &name, const QByteArray &content, bool executable = false);
    QString track(const QVector<double> &metres);
    // A stand-in adb that notes its pid in pidFile and hangs for the serial "hang"; otherwise
    // it is the real adb.
    QString wrapperAdb();

    // Holds all files the tests write and is deleted with them when the test object goes.
    QTemporaryDir folder;
    // The path is written into the script by wrapperAdb, so it must be set before that is called.
    // The script only appends, so a test that reads the file removes it first to see just its own
    // processes.
    QString pidFile;
};

// Checks the ground the other tests stand on. A missing or non-executable program fails here with
// its path instead of as a puzzling exit status in each test.
void tst_Play::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(folder.isValid());
    QVERIFY2(QFileInfo(QStringLiteral(PLAY_PATH)).isExecutable(), PLAY_PATH);
    pidFile = folder.filePath(QStringLiteral("adb-pids"));
}

// Writes content under name in the temporary folder, replacing an earlier file of that name, and
// returns the full path, or a null string when writing fails. The file is flushed and closed as
// the function returns, so a child process can read or run it at once.
QString tst_Play::writeFile(const QString &name, const QByteArray &content, bool executable)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

// Writes a GPX file with a point at each of the given distances along a meridian. The counter
// gives each call its own file, so a later track does not overwrite one still in use.
QString tst_Play::track(const QVector<double> &metres)
{
    static int count = 0;
    return writeFile(QStringLiteral("track-%1.gpx").arg(++count), gpxText(meridianTrack(metres)));
}

// The script writes its shell's pid and then replaces the shell through exec. The pid stays the
// same across exec, so the file names the real adb or the sleep itself; a plain call would run
// them under another pid and the check for leftovers would look at the wrong process.
QString tst_Play::wrapperAdb()
{
    // Searches PATH, which does not hold the temporary folder, so the script calls the installed
    // adb and not itself.
    const QString adb = QStandardPaths::findExecutable(QStringLiteral("adb"));
    return writeFile(
            QStringLiteral("adb"),
            QStringLiteral("#!/bin/sh\necho $$ >> '%1'\n"
                           "if [ \"$1\" = -s ] && [ \"$2\" = hang ]; then exec sleep 60; fi\n"
                           "exec '%2' \"$@\"\n")
                    .arg(pidFile, adb)
                    .toUtf8(),
            true);
}

void tst_Play::playsRouteInOrder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("speed");
    const QString data = QStringLiteral(ROVADEL_TEST_DATA);
    // 600 ms a step: every second step sends.
    QTest::newRow("meridian 60 km/h") << track({0, 60}) << 60;
    // 180 ms a step, and 22 m between the two track points.
    QTest::newRow("two points 200 km/h")
            << data + QStringLiteral("/gpx/amsterdam-two-points.gpx") << 200;
    // Two tracks, the first of two segments, joined into one route, at fast-forward: 36 ms a
    // step, 300 m.
    QByteArray tracks = "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">";
    // Entry i of between goes in front of point i: 0 m and 100 m get a segment each, 150 m opens
    // the second track and 300 m follows in the same segment, hence the empty string. The array
    // needs one entry per point.
    const QVector<TrackPoint> points = meridianTrack({0, 100, 150, 300});
    const char *between[] = {"<trk><trkseg>", "</trkseg><trkseg>", "</trkseg></trk><trk><trkseg>",
                             ""};
    // 17 significant digits bring a double back unchanged from its text, so the file holds exactly
    // the points of meridianTrack.
    for (int i = 0; i < points.size(); ++i)
        tracks += between[i]
                + QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"/>")
                          .arg(points.at(i).latitude, 0, 'g', 17)
                          .arg(points.at(i).longitude, 0, 'g', 17)
                          .toUtf8();
    tracks += "</trkseg></trk></gpx>";
    QTest::newRow("two tracks 1000 km/h")
            << writeFile(QStringLiteral("two-tracks.gpx"), tracks) << 1000;
}

void tst_Play::playsRouteInOrder()
{
    QFETCH(QString, file);
    QFETCH(int, speed);
    const QVector<TrackPoint> route = routeOf(file);
    QVERIFY(route.size() >= 2);

    SimulatedDevice device;
    QVERIFY2(device.start(), qPrintable(device.errorString()));
    const PlayRun run = play(
            {QStringLiteral("--json"), QStringLiteral("--speed"), QString::number(speed), file});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.of(QStringLiteral("finished")).size(), 1);

    // The launch command first, then the broadcasts in route order from the first point.
    const QList<SimulatedDevice::Record> all = device.shellRecords();
    QVERIFY(!all.isEmpty());
    QCOMPARE(all.first().command, deviceCommand(launchCommand()));
    // A step event stands for each position shown, a send event for each one broadcast. At 600 ms
    // a step the two counts differ, as sends must be more than 800 ms apart.
    const QList<QJsonObject> steps = run.of(QStringLiteral("step"));
    const QList<QJsonObject> sends = run.of(QStringLiteral("send"));
    QCOMPARE(steps.size(), route.size() - 1); // the last point ends the route, as in the window
    const QList<SimulatedDevice::Record> received = broadcastsTo(device);
    QCOMPARE(received.size(), sends.size());
    const QVector<int> indices = receivedIndices(received, route, speed);
    // value() also accepts the -1 that indexOf gives when nothing is wrong, so building the
    // message cannot fail in the good case.
    QVERIFY2(!indices.contains(-1), qPrintable(received.value(indices.indexOf(-1)).command));
    QCOMPARE(indices.first(), 0);
    for (int i = 0; i < sends.size(); ++i)
        QCOMPARE(sends.at(i).value(QLatin1String("index")).toInt(), indices.at(i));

    // The first within a step of the start; then more than 800 ms apart when sent, and at the
    // device by more than 800 ms less the spread of adb's latency.
    const double firstStepMs =
            stepInterval(calculateDistance(route.at(0).latitude, route.at(0).longitude,
                                           route.at(1).latitude, route.at(1).longitude),
                         speed);
    // steps.value(1, steps.first()) falls back to the first step for a route of two points, which
    // has only one.
    QVERIFY(sends.first().value(QLatin1String("elapsedMs")).toDouble()
            < steps.value(1, steps.first()).value(QLatin1String("elapsedMs")).toDouble()
                    + firstStepMs);
    double smallest = 1e9;
    double largest = -1e9;
    for (int i = 0; i < sends.size(); ++i) {
        // The two times come from two processes. A constant offset between them does no harm,
        // because only the difference between the largest and the smallest latency is used.
        const double latency = double(received.at(i).receivedEpochMs)
                - sends.at(i).value(QLatin1String("epochMs")).toDouble();
        smallest = std::min(smallest, latency);
        largest = std::max(largest, latency);
    }
    // A gap at the device is the gap when sent plus the change in latency, so it can shrink by at
    // most the spread. Latencies of 5, 9 and 12 ms give 12 - 5 + 2 = 9, and gaps at the device
    // must then exceed 791 ms.
    const double slack = largest - smallest + 2;
    for (int i = 1; i < sends.size(); ++i) {
        const double sendGap = sends.at(i).value(QLatin1String("elapsedMs")).toDouble()
                - sends.at(i - 1).value(QLatin1String("elapsedMs")).toDouble();
        QVERIFY2(sendGap > 800, qPrintable(QString::number(sendGap)));
        const double receiptGap = received.at(i).receivedMs - received.at(i - 1).receivedMs;
        QVERIFY2(receiptGap > 800 - slack, qPrintable(QString::number(receiptGap)));
    }
    const QJsonObject phone = run.of(QStringLiteral("phone")).value(0);
    // The closing count for the phone must agree with the send events printed along the way.
    QCOMPARE(phone.value(QLatin1String("sent")).toInt(), int(sends.size()));
}

// Plays one file first in the window and then with the program against the same device, and
// compares positions, speeds and log text. Coordinates are compared as strings, so the number of
// digits has to agree too.
void tst_Play::sendsWhatTheWindowSends()
{
    // 80 m at 36 km/h: a step of 1 s, so each step sends, and 60 km/h: every second one.
    SimulatedDevice device;
    QVERIFY2(device.start(), qPrintable(device.errorString()));
    PlaybackRig rig;
    QVERIFY(rig.ready());
    for (const int speed : {36, 60}) {
        const QVector<TrackPoint> points = meridianTrack({0, 80});
        const QString file = rig.writeGpx(points);
        // A new answerer for each speed, so that boxTexts() holds only the box of this playback.
        ModalAnswerer answerer;
        rig.probe.loadGpxFile(file);
        rig.setSpeed(speed);
        // The rig is used for both speeds and keeps its earlier broadcasts and log, so the counts
        // taken just before Play mark where this playback begins.
        const int before = rig.broadcasts().size();
        const int logBefore = rig.probe.logLines().size();
        rig.trigger(QStringLiteral("Play"));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.boxTexts(), QStringList {"Playback finished."}, 60000);
        // Playback can be reported as finished while the last adb is still running, and its answer
        // belongs in the log compared below.
        QVERIFY(rig.probe.waitForAdbIdle());
        QStringList window;
        for (const PlaybackRig::Broadcast &sent : rig.broadcasts().mid(before))
            window << sent.latitude + QLatin1Char(',') + sent.longitude
                            + QStringLiteral(" %1").arg(sent.speed);

        // --no-launch because the part of the window's log compared here starts at Play.
        const PlayRun run = play({QStringLiteral("--json"), QStringLiteral("--no-launch"),
                                  QStringLiteral("--verbose"), QStringLiteral("--speed"),
                                  QString::number(speed), file});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // --verbose: the commands and answers as the window's log shows them.
        const auto noBlank = [](QStringList lines) {
            lines.removeAll(QString());
            return lines;
        };
        // Starts one line before the count, so the line that was last before Play is included; it
        // drops out if it was blank. Blank lines are removed on both sides and so never decide the
        // comparison.
        const QStringList logged = noBlank(rig.probe.logLines().mid(logBefore - 1));
        QVERIFY(logged.size() > 4);
        QCOMPARE(noBlank(run.err.split(QLatin1Char('\n'))), logged);
        QStringList played;
        for (const QJsonObject &sent : run.of(QStringLiteral("send")))
            played << sent.value(QLatin1String("latitude")).toString() + QLatin1Char(',')
                            + sent.value(QLatin1String("longitude")).toString()
                            + QStringLiteral(" %1").arg(sent.value(QLatin1String("speed")).toInt());
        QCOMPARE(played, window);
    }
}

// The exit code tells the kinds of failure apart: 2 for the command line, 3 for the track file and
// 4 for adb. The message is a part that must occur in the error output, so a row can leave out
// wording that varies, such as the XML parser's details.
void tst_Play::refusesBadInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString data = QStringLiteral(ROVADEL_TEST_DATA) + QStringLiteral("/gpx/");
    const QString good = data + QStringLiteral("one-point.gpx");
    // The window's messages for files that cannot be played.
    QTest::newRow("missing file") << QStringList {data + QStringLiteral("missing.gpx")} << 3
                                  << "Could not open file: No such file or directory";
    QTest::newRow("directory") << QStringList {data} << 3
                               << "Could not open file: this is a directory, not a file";
    QTest::newRow("broken XML") << QStringList {data + QStringLiteral("truncated.gpx")} << 3
                                << "XML parsing error: ";
    QTest::newRow("no track points") << QStringList {data + QStringLiteral("no-trkpt.gpx")} << 3
                                     << "No track points loaded.";
    QTest::newRow("speed 0") << QStringList {"--speed", "0", good} << 2 << "--speed";
    // One above the limit: 1000 is played in playsRouteInOrder.
    QTest::newRow("speed 1001") << QStringList {"--speed", "1001", good} << 2 << "--speed";
    QTest::newRow("speed not a number") << QStringList {"--speed", "fast", good} << 2 << "--speed";
    QTest::newRow("unknown option") << QStringList {"--lap", good} << 2 << "Unknown option 'lap'";
    QTest::newRow("no file") << QStringList {} << 2 << "no GPX file";
    QTest::newRow("two files") << QStringList {good, good} << 2 << "one GPX file";
    QTest::newRow("serial like an option")
            << QStringList {"--serial", "-d", good} << 2 << "--serial";
    QTest::newRow("adb missing") << QStringList {"--adb", "/nonexistent/adb", good} << 4
                                 << "adb cannot be run: /nonexistent/adb";
    // Passes the first look, then cannot be started: the exit code once adb is tried.
    QTest::newRow("adb that cannot start") << QStringList {
            "--adb", writeFile(QStringLiteral("broken-adb"), "#!/nonexistent/sh\n", true),
            good} << 4 << "adb cannot be run";
    QTest::newRow("adb not executable")
            << QStringList {"--adb", data + QStringLiteral("empty.gpx"), good} << 4
            << "adb cannot be run";
}

void tst_Play::refusesBadInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // The device runs although nothing should reach it. Without it, the zero commands checked at
    // the end would prove nothing, since no command could have arrived.
    SimulatedDevice device;
    QVERIFY2(device.start(), qPrintable(device.errorString()));
    const PlayRun run = play(arguments);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(device.shellRecords().size(), 0);
}

// The shell's convention of 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15
// and gives 143.
void tst_Play::signalStopsAndLeavesNoAdb_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

void tst_Play::signalStopsAndLeavesNoAdb()
{
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    SimulatedDevice device;
    // Each command held 5 s at the device: the signal comes while a broadcast is out.
    QVERIFY2(device.start({QStringLiteral("--delay"), QStringLiteral("5000")}),
             qPrintable(device.errorString()));
    QFile::remove(pidFile);
    // If a check below fails and the test returns early, the QProcess destructor kills the
    // program.
    QProcess process;
    startPlay(process,
              {QStringLiteral("--no-launch"), QStringLiteral("--adb"), wrapperAdb(),
               track({0, 500})});
    // One record means the first broadcast has reached the device and is being held there, so its
    // adb is still running when the signal arrives.
    QTRY_VERIFY_WITH_TIMEOUT(device.shellRecords().size() == 1, 30000);
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(process.processId()), signalNumber);
    PlayRun run;
    finishRun(process, run, 30000);
    qInfo("stopped %lld ms after the signal", stopping.elapsed());
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    // 500 m in steps of 10 m make 51 points. The interrupted broadcast counts as sent, and the
    // positions that came due while it was held count as left out. The pattern is tied to the end
    // of the output, so nothing may follow the summary.
    static const QRegularExpression stoppedAt(QStringLiteral(
            "\nPlayback stopped at point \\d+ of 51 \\(1\\.5\\d+,2\\.500000\\), 0\\.\\d\\d of "
            "0\\.50 km\\.\nphone: 1 sent, \\d+ left out\n$"));
    QVERIFY2(stoppedAt.match(run.out).hasMatch(), qPrintable(run.out));

    QFile pids(pidFile);
    QVERIFY(pids.open(QIODevice::ReadOnly));
    const QList<QByteArray> started = pids.readAll().split('\n');
    // Each pid line ends in a newline, so split() adds an empty last element: one pid gives two.
    // Fewer would mean that the script never ran and the loop below had nothing to check.
    QVERIFY(started.size() >= 2);
    for (const QByteArray &pid : started)
        if (!pid.isEmpty())
            QVERIFY2(!alive(pid.toLongLong()), pid.constData());
}

void tst_Play::loopStartsAgain()
{
    SimulatedDevice device;
    QVERIFY2(device.start(), qPrintable(device.errorString()));
    const QString file = track({0, 20});
    // 20 m give three points, so a lap has two steps of 360 ms.
    const QVector<TrackPoint> route = routeOf(file);
    QProcess process;
    // 20 m at 100 km/h: 720 ms a lap.
    startPlay(process,
              {QStringLiteral("--json"), QStringLiteral("--loop"), QStringLiteral("--speed"),
               QStringLiteral("100"), file});
    // The second lap's first point at the device: one past the end it started again.
    QTRY_VERIFY_WITH_TIMEOUT(broadcastsTo(device).size() >= 3, 30000);
    ::kill(pid_t(process.processId()), SIGINT);
    PlayRun run;
    finishRun(process, run, 30000);
    QCOMPARE(run.exitCode, 130);
    const QList<QJsonObject> loops = run.of(QStringLiteral("loop"));
    QVERIFY(!loops.isEmpty());
    QCOMPARE(loops.first().value(QLatin1String("lap")).toInt(), 1);
    // After the last step of a lap the next step shows the first point again.
    const QList<QJsonObject> steps = run.of(QStringLiteral("step"));
    QVERIFY(steps.size() > route.size());
    // The last route point has no step of its own, so a lap has route.size() - 1 of them and the
    // indices run 0, 1, 0, 1 for this route.
    for (int i = 0; i < steps.size(); ++i)
        QCOMPARE(steps.at(i).value(QLatin1String("index")).toInt(), i % (route.size() - 1));
    // And its broadcasts still keep the window's spacing across the seam.
    const QList<QJsonObject> sends = run.of(QStringLiteral("send"));
    for (int i = 1; i < sends.size(); ++i)
        QVERIFY(sends.at(i).value(QLatin1String("elapsedMs")).toDouble()
                        - sends.at(i - 1).value(QLatin1String("elapsedMs")).toDouble()
                > 800);
}

void tst_Play::everyPhoneGetsEveryPosition()
{
    SimulatedDevice device;
    QVERIFY2(device.start({QStringLiteral("--serial"), QStringLiteral("phone-a"),
                           QStringLiteral("--serial"), QStringLiteral("phone-b")}),
             qPrintable(device.errorString()));
    // 60 m give seven points and six steps; every second step sends, so each phone is due the
    // points 0, 2 and 4.
    const QString file = track({0, 60});
    const PlayRun run =
            play({QStringLiteral("--json"), QStringLiteral("--serial"), QStringLiteral("phone-a"),
                  QStringLiteral("--serial"), QStringLiteral("phone-b"), file});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QVector<TrackPoint> route = routeOf(file);
    QStringList first;
    for (const QString &serial : {QStringLiteral("phone-a"), QStringLiteral("phone-b")}) {
        const QList<SimulatedDevice::Record> received = broadcastsTo(device, serial);
        const QList<QJsonObject> sends = run.of(QStringLiteral("send"), serial);
        QCOMPARE(received.size(), sends.size());
        // Also keeps first from staying empty after phone-a, in which case phone-b would be
        // compared with nothing.
        QVERIFY(sends.size() >= 3);
        // A left-out event marks a position that was due for a phone but not sent to it; with both
        // phones answering there must be none.
        QCOMPARE(run.of(QStringLiteral("left-out"), serial).size(), 0);
        QStringList commands;
        for (const SimulatedDevice::Record &record : received)
            commands << record.command;
        if (first.isEmpty())
            first = commands;
        else
            QCOMPARE(commands, first);
        // Matching at 60 relies on that being the speed when --speed is not given.
        QVERIFY(!receivedIndices(received, route, 60).contains(-1));
    }
    QVERIFY(run.out.contains(QLatin1String("\"serial\":\"phone-b\"")));
}

void tst_Play::hangingPhoneHoldsNoOther()
{
    // The phone "hang" has an adb that never answers until the time-out ends it; the other
    // phone gets the playback as if it were alone.
    SimulatedDevice device;
    QVERIFY2(device.start(), qPrintable(device.errorString()));
    const QString file = track({0, 60});
    const QVector<TrackPoint> route = routeOf(file);
    QFile::remove(pidFile);
    // Without --adb, the adb chosen in the window.
    QSettings window(QStringLiteral("Quelbo"), QStringLiteral("Rovadel"));
    window.setValue(QStringLiteral("adb_path"), wrapperAdb());
    // Writes the setting out now, so that the child process finds it when it starts.
    window.sync();
    const PlayRun run =
            play({QStringLiteral("--json"), QStringLiteral("--serial"), QStringLiteral("hang"),
                  QStringLiteral("--serial"), device.serials().first(), file});
    // Taken back before the first check, because a failing QVERIFY leaves the function at once and
    // the setting would then steer later runs without --adb to the script.
    window.remove(QStringLiteral("adb_path"));
    window.sync();
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QString good = device.serials().first();
    const QList<QJsonObject> sends = run.of(QStringLiteral("send"), good);
    const QList<SimulatedDevice::Record> received = broadcastsTo(device, good);
    QCOMPARE(received.size(), sends.size());
    QCOMPARE(sends.first().value(QLatin1String("index")).toInt(), 0);
    // At 600 ms a step, every second step sends: nothing was left out for the good phone.
    QCOMPARE(run.of(QStringLiteral("left-out"), good).size(), 0);
    // Steps 0, 2, 4 and so on send, which is half the steps rounded up: seven points give six
    // steps and (6 + 1) / 2 = 3 sends.
    QCOMPARE(sends.size(), (route.size() - 1 + 1) / 2);
    for (int i = 1; i < sends.size(); ++i)
        QCOMPARE(sends.at(i).value(QLatin1String("index")).toInt(), 2 * i);
    // The hanging phone never got a broadcast out: its launch held its adb throughout.
    QCOMPARE(run.of(QStringLiteral("send"), QStringLiteral("hang")).size(), 0);
    QVERIFY(run.of(QStringLiteral("left-out"), QStringLiteral("hang")).size() > 0);
    QFile pids(pidFile);
    QVERIFY(pids.open(QIODevice::ReadOnly));
    for (const QByteArray &pid : pids.readAll().split('\n'))
        if (!pid.isEmpty())
            QVERIFY2(!alive(pid.toLongLong()), pid.constData());
}

void tst_Play::needsNoWindowSystem()
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(PLAY_PATH)});
    QVERIFY(ldd.waitForFinished(30000));
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // Proves that ldd listed the Qt libraries at all; with empty output the checks for unwanted
    // ones would pass without meaning.
    QVERIFY2(libraries.contains(QLatin1String("Core.so")), qPrintable(libraries));
    // ldd also lists what the libraries themselves need, so a window library pulled in indirectly
    // is found as well.
    for (const char *library : {"Widgets", "WebEngine", "Gui", "Quick", "Network"})
        QVERIFY2(!libraries.contains(QLatin1String(library)), library);

    // The runs above had no DISPLAY either; --help and --version answer without one.
    const PlayRun help = play({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains(QLatin1String("--serial <SERIAL>")));
    const PlayRun version = play({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith(QLatin1String("rovadel-play ")));
}

ROVADEL_TEST_MAIN(tst_Play)
#include "tst_play.moc"
