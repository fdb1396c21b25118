/*
 * Runs the built bridge as a separate process against a simulated device and compares what it
 * prints, how it exits and what the device recorded. Each test starts its own SimulatedDevice
 * first, then takes its environment from bridgeEnvironment(), and calls the bridge through
 * bridge() or, where it must act while the bridge runs, through a QProcess of its own. What one
 * call learns reaches the next through a state file in a temporary folder that init() renews for
 * every row. The process helpers read /proc, so the tests need Linux.
 */
#include "device/adbcommands.h"
#include "device/testprovider/testprovidercommands.h"
#include "devicecommands.h"
#include "simdevice.h"
#include "track/coordinates.h"

#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>

namespace {
// The launch as one line for the device's shell. Tests pass it whole as a single argument, or
// split at its spaces, as a caller that hands adb separate words would.
const QString launchWords = deviceCommand(launchCommand());

// The window's broadcast at 60 km/h with the given geo: text, which may be one the window's
// own number formatting never writes.
QString broadcastLine(const QString &geo)
{
    // Built with zeros and then replaced, so everything but the coordinates is what the window
    // really sends. This relies on zeros being written with six decimals: if that changed,
    // replace() would find nothing and every row would send the location 0,0.
    QString line = deviceCommand(locationBroadcast(0, 0, 60));
    return line.replace(QLatin1String("geo:0.000000,0.000000"), geo);
}

// What one finished program left behind. The two output streams are kept apart, because some tests
// ask which of them a message went to.
struct Run
{
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    qint64 ms = 0;
};

Run runProgram(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment)
{
    Run run;
    QProcess process;
    process.setProcessEnvironment(environment);
    // Started before the program, so that ms covers the start of the process too, as it does for a
    // window that waits for the bridge.
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        process.kill();
    run.ms = timer.elapsed();
    // An exit code means something only after a normal exit. A crash is recorded as -1, which no
    // test expects, so it can't pass for an ordinary failure with code 1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

// The processes whose parent is pid, from /proc.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Entries such as "self" are no numbers and are skipped. So is a process that ended
        // between the listing and the opening of its file.
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The program's name stands in parentheses and may itself hold spaces or parentheses, so
        // the fields are counted from the last one. From "4711 (adb) S 4700 1" this leaves "S 4700
        // 1": field 0 is the state, field 1 the parent.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            children.append(child);
    }
    return children;
}

// A zombie counts as gone: it runs nothing any more, and its entry stays in /proc until its parent
// collects it, which may take a while once the original parent is dead.
bool processExists(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

// The shown device commands of every line the device received, and no marker among them.
bool showsDeviceCommands(const QByteArray &output, const QString &script)
{
    // Each command has to stand at the end of a line, after the word shell and in full, so a
    // command that is merely the beginning of a longer one does not count.
    for (const QString &command : shownDeviceCommands(script)) {
        if (!output.contains(" shell " + command.toUtf8() + '\n'))
            return false;
    }
    return !output.contains("echo rovadel-");
}
} // namespace

// The bridge between Debian's adb client and the simulated device: what it makes of the
// window's two commands, what it leaves to the real adb, and how it fails.
class tst_TestProvider : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void translation_data();
    void translation();
    void passThrough_data();
    void passThrough();
    void noRealAdb_data();
    void noRealAdb();
    void hungAdbIsStopped();
    void restoreLocation();
    void androidEleven();
    void companionApp_data();
    void companionApp();
    void refusedGrantSaidOnce();
    void killedWhileAdbWaits();
    void badStateFiles_data();
    void badStateFiles();
    void watcherGivesPhoneBack_data();
    void watcherGivesPhoneBack();

private:
    // The bridge's environment: this process's (adb aimed at the device), the bridge's own
    // folder first on the search path, and a cache of its own for its state.
    QProcessEnvironment bridgeEnvironment() const;
    Run bridge(const QStringList &arguments, const QString &androidSerial = QString()) const;

    // Replaced before every row; the old folder is deleted with all it holds when the pointer lets
    // go of it.
    std::unique_ptr<QTemporaryDir> cache;
};

// Qt Test calls this before each data row, not just before each test function. A new folder each
// time means that a phone prepared in one row is unknown to the bridge in the next, which the
// expected numbers of device commands depend on.
void tst_TestProvider::init()
{
    cache = std::make_unique<QTemporaryDir>();
    QVERIFY(cache->isValid());
    QVERIFY(QDir().mkdir(cache->filePath(QStringLiteral("runtime"))));
    // Set explicitly, because the permissions mkdir() leaves depend on the umask, and a runtime
    // folder has to be its owner's alone.
    QVERIFY(QFile::setPermissions(cache->filePath(QStringLiteral("runtime")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner));
}

QProcessEnvironment tst_TestProvider::bridgeEnvironment() const
{
    // Read afresh at each call, so it holds what the process environment says by then. Call this
    // after the device has started, or adb would not be aimed at it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With its own folder in front, the bridge comes upon itself first and has to look further
    // along the path for the real adb.
    environment.insert(QStringLiteral("PATH"),
                       QFileInfo(QStringLiteral(BRIDGE_PATH)).path() + QLatin1Char(':')
                               + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache->path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       cache->filePath(QStringLiteral("runtime")));
    // The window's end gives the phone back; here the test runs the bridge, and keeps it.
    environment.insert(QStringLiteral("ROVADEL_KEEP_LOCATION"), QStringLiteral("1"));
    // Either variable, set in the shell that runs the tests, would send the bridge to another
    // phone or another adb. The tests that need one put it back themselves.
    environment.remove(QStringLiteral("ANDROID_SERIAL"));
    environment.remove(QStringLiteral("ROVADEL_ADB"));
    return environment;
}

Run tst_TestProvider::bridge(const QStringList &arguments, const QString &androidSerial) const
{
    QProcessEnvironment environment = bridgeEnvironment();
    // An empty serial leaves the variable unset, which is not the same as setting it to an empty
    // text.
    if (!androidSerial.isEmpty())
        environment.insert(QStringLiteral("ANDROID_SERIAL"), androidSerial);
    return runProgram(QStringLiteral(BRIDGE_PATH), arguments, environment);
}

void tst_TestProvider::translation_data()
{
    QTest::addColumn<QStringList>("deviceOptions");
    QTest::addColumn<QString>("before"); // "launch", "launch, reboot" or nothing
    QTest::addColumn<QString>("androidSerial");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");        // a line the bridge prints
    QTest::addColumn<int>("shellRuns");       // real-adb runs of this command
    QTest::addColumn<QString>("serial");      // the device that must receive it
    QTest::addColumn<QStringList>("located"); // providers that took the location, in order
    QTest::addColumn<QString>("location");

    const QStringList launch5 = QStringList(QStringLiteral("shell")) + launchWords.split(' ');
    const QStringList launch1 {QStringLiteral("shell"), launchWords};
    const auto broadcast = [](const QString &geo) {
        return QStringList {QStringLiteral("shell"), broadcastLine(geo)};
    };
    const QStringList all = testProviderNames();
    // KeptAfterwards goes with ROVADEL_KEEP_LOCATION in bridgeEnvironment(). Where
    // watcherGivesPhoneBack() removes that variable, the same message is expected with
    // UntilWindowEnds.
    const QString ready = providersReadyText(all, Follows::KeptAfterwards);
    const QStringList two {QStringLiteral("--serial"), QStringLiteral("A"),
                           QStringLiteral("--serial"), QStringLiteral("B")};

    // A launch learns the phone's level and finds no companion app, then prepares.
    QTest::newRow("launch, five arguments")
            << QStringList() << QString() << QString() << launch5 << 0 << ready << 2 << QString()
            << QStringList() << QString();
    QTest::newRow("launch, one argument") << QStringList() << QString() << QString() << launch1 << 0
                                          << ready << 2 << QString() << QStringList() << QString();
    // One provider refused does not fail the launch: the exit code stays 0 and the message names
    // the two that are left.
    QTest::newRow("launch, fused refused")
            << QStringList {"--refuse-provider", "fused"} << QString() << QString() << launch5 << 0
            << providersReadyText({"gps", "network"}, Follows::KeptAfterwards) << 2 << QString()
            << QStringList() << QString();
    // After a launch the location takes a single device command. The empty text means that no
    // particular message is expected, since every output contains it.
    QTest::newRow("broadcast") << QStringList() << "launch" << QString()
                               << broadcast("geo:52.520000,13.405000") << 0 << QString() << 1
                               << QString() << all << "52.520000,13.405000";
    QTest::newRow("broadcast, negative")
            << QStringList() << "launch" << QString() << broadcast("geo:-33.868800,-70.669300") << 0
            << QString() << 1 << QString() << all << "-33.868800,-70.669300";
    QTest::newRow("broadcast, antimeridian")
            << QStringList() << "launch" << QString() << broadcast("geo:-16.790001,-179.999999")
            << 0 << QString() << 1 << QString() << all << "-16.790001,-179.999999";
    // The sign of a zero is dropped on the way to the test providers: -0.000000 arrives as
    // 0.000000. The next row has it in the longitude alone. The companion app, in contrast, gets
    // the text unchanged.
    QTest::newRow("broadcast, minus zero")
            << QStringList() << "launch" << QString() << broadcast("geo:-0.000000,-0.000000") << 0
            << QString() << 1 << QString() << all << "0.000000,0.000000";
    QTest::newRow("broadcast, just west of Greenwich")
            << QStringList() << "launch" << QString() << broadcast("geo:51.477900,-0.000000") << 0
            << QString() << 1 << QString() << all << "51.477900,0.000000";
    // Never a location command, nor any other device command.
    QTest::newRow("broadcast, latitude 91")
            << QStringList() << "launch" << QString() << broadcast("geo:91.000000,0.000000") << 1
            << outOfRangeText({91, 0, 60}) << 0 << QString() << QStringList() << QString();
    // One step of the last decimal beyond the limit is enough to be refused, while 180 itself is
    // accepted in the next row. The range is checked before the phone is prepared: no device
    // command runs at all, although this phone has not been launched on.
    QTest::newRow("broadcast, longitude -180.000001, never prepared")
            << QStringList() << QString() << QString() << broadcast("geo:0.000000,-180.000001") << 1
            << outOfRangeText({0, -180.000001, 60}) << 0 << QString() << QStringList() << QString();
    QTest::newRow("broadcast, six decimals")
            << QStringList() << "launch" << QString() << broadcast("geo:48.858371,180.000000") << 0
            << QString() << 1 << QString() << all << "48.858371,180.000000";
    QTest::newRow("broadcast, only the providers prepared")
            << QStringList {"--refuse-provider", "fused"} << "launch" << QString()
            << broadcast("geo:1.000000,2.000000") << 0 << QString() << 1 << QString()
            << QStringList {"gps", "network"} << "1.000000,2.000000";
    // Preparing and the first location travel together: one device command, after which all
    // providers have the location. A lost launch therefore costs no broadcast.
    QTest::newRow("broadcast, phone never prepared")
            << QStringList() << QString() << QString() << broadcast("geo:52.520000,13.405000") << 0
            << ready << 1 << QString() << all << "52.520000,13.405000";
    // One command more than for a phone never prepared. The bridge goes by what it kept from the
    // launch, but the reboot took the providers away, so it has to prepare them again before the
    // location can arrive.
    QTest::newRow("broadcast, phone rebooted since")
            << QStringList() << "launch, reboot" << QString()
            << broadcast("geo:52.520000,13.405000") << 0 << ready << 2 << QString() << all
            << "52.520000,13.405000";
    // With two phones connected, every device command has to carry the chosen serial;
    // translation() also checks that the other phone got no providers.
    QTest::newRow("-s") << two << QString() << QString()
                        << (QStringList {"-s", "B"} + broadcast("geo:1.000000,2.000000")) << 0
                        << ready << 1 << "B" << all << "1.000000,2.000000";
    QTest::newRow("ANDROID_SERIAL") << two << QString() << "B" << broadcast("geo:1.000000,2.000000")
                                    << 0 << ready << 1 << "B" << all << "1.000000,2.000000";
    QTest::newRow("-s over ANDROID_SERIAL")
            << two << QString() << "A" << (QStringList {"-s", "B"} + launch5) << 0 << ready << 2
            << "B" << QStringList() << QString();
    // Android 11 is API level 30, the number the message is made with. The launch stops after the
    // one command that learns it, and fails.
    QTest::newRow("launch, Android 11")
            << QStringList {"--android", "11"} << QString() << QString() << launch5 << 1
            << oldAndroidText(30) << 1 << QString() << QStringList() << QString();
    // Without a launch the level is not known beforehand, so the message speaks of the missing
    // provider commands instead. After a launch has reported the old Android, broadcasts behave
    // differently; see androidEleven().
    QTest::newRow("broadcast, Android 11")
            << QStringList {"--android", "11"} << QString() << QString()
            << broadcast("geo:1.000000,2.000000") << 1 << noProviderCommandsText() << 1 << QString()
            << QStringList() << QString();
    // The providers are ready, but the location that came with the prepare went nowhere: the
    // device's exit code, not 0.
    QTest::newRow("broadcast, location refused")
            << QStringList {"--refuse-location"} << QString() << QString()
            << broadcast("geo:1.000000,2.000000") << 255 << locationRefusedText(all) << 1
            << QString() << QStringList() << QString();
    QTest::newRow("grant refused")
            << QStringList {"--refuse-grant"} << QString() << QString() << launch5 << 1
            << grantRefusedText() << 2 << QString() << QStringList() << QString();
    // Passed through to the real adb: the device gets the broadcast line and no location (its
    // shell then runs "reboot", which the simulated one does not know: exit 127).
    QTest::newRow("malformed geo:")
            << QStringList() << "launch" << QString() << broadcast("geo:52.520000,13.405000;reboot")
            << 127 << "Broadcasting: Intent" << 1 << QString() << QStringList() << QString();
    // One decimal too many is not rounded: the bridge does not take the text for a location of its
    // own and hands it on. The device's shell answers with 0, yet no provider gets a location.
    QTest::newRow("geo: with seven decimals")
            << QStringList() << "launch" << QString() << broadcast("geo:52.5200001,13.405000") << 0
            << "Broadcasting: Intent" << 1 << QString() << QStringList() << QString();
}

void tst_TestProvider::translation()
{
    QFETCH(QStringList, deviceOptions);
    QFETCH(QString, before);
    QFETCH(QString, androidSerial);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QFETCH(int, shellRuns);
    QFETCH(QString, serial);
    QFETCH(QStringList, located);
    QFETCH(QString, location);

    SimulatedDevice device;
    // Without --no-app the simulated phone has the companion app, which would take the broadcasts
    // in place of the test providers.
    QVERIFY2(device.start(QStringList(QStringLiteral("--no-app")) + deviceOptions),
             qPrintable(device.errorString()));
    // "launch, reboot" meets both conditions, "launch" only this one and an empty text neither.
    if (before.startsWith(QLatin1String("launch"))) {
        const Run launch = bridge(QStringList {QStringLiteral("shell"), launchWords});
        QCOMPARE(launch.exitCode, 0);
        // A launch makes two device commands. Both have to be on record before clearRecords(), or
        // a late one would be counted with those of the command under test.
        QVERIFY(device.waitForShellCommands(2));
    }
    if (before.endsWith(QLatin1String("reboot")))
        QVERIFY(device.reboot());
    device.clearRecords();

    const Run run = bridge(arguments, androidSerial);
    const QByteArray said8 = said.toUtf8();
    // The message may be on either stream: the rows say what is printed, not where.
    QVERIFY2(run.standardOutput.contains(said8) || run.standardError.contains(said8),
             run.standardOutput + run.standardError);
    QTEST(run.exitCode, "exitCode");

    // First the wait, as a record may come in after the bridge has ended, then the exact number,
    // which fails on a command too many.
    QVERIFY(device.waitForShellCommands(shellRuns));
    const QList<SimulatedDevice::Record> records = device.shellRecords();
    QCOMPARE(records.size(), shellRuns);
    for (const SimulatedDevice::Record &record : records) {
        if (!serial.isEmpty())
            QCOMPARE(record.serial, serial);
        // The bridge prints each device command it ran, one a line; a command passed through
        // is adb's alone.
        QVERIFY2(said.startsWith(QLatin1String("Broadcasting"))
                         || showsDeviceCommands(run.standardOutput, record.command),
                 qPrintable(record.command + '\n' + run.standardOutput));
    }
    if (located.isEmpty()) {
        QVERIFY(device.locations().isEmpty());
        // A broadcast that does not read reaches the device as it came, in no location command.
        if (said.startsWith(QLatin1String("Broadcasting")))
            QCOMPARE(records.first().command, arguments.last());
    } else {
        // Each provider in the list has to report, so a location that reaches gps alone does not
        // pass.
        QVERIFY(device.waitForLocations(located.size()));
        const QList<SimulatedDevice::Location> locations = device.locations();
        QStringList providers;
        for (const SimulatedDevice::Location &taken : locations) {
            // Collected in order of arrival and compared as a whole at the end, which catches a
            // missing provider, one served twice and a changed order alike.
            providers.append(taken.provider);
            // Compared as text with six decimals, the form the rows give, so that no two doubles
            // need to be exactly equal.
            QCOMPARE(QStringLiteral("%1,%2").arg(fixedCoordinate(taken.latitude),
                                                 fixedCoordinate(taken.longitude)),
                     location);
            QCOMPARE(taken.accuracy, 5.0);
            QVERIFY(taken.enabled);
            if (!serial.isEmpty())
                QCOMPARE(taken.serial, serial);
        }
        QCOMPARE(providers, located);
    }
    if (!serial.isEmpty()) {
        // The other phone was never touched.
        for (const QString &other : device.serials()) {
            if (other != serial)
                QVERIFY(device.state(other).providers.isEmpty());
        }
    }
}

void tst_TestProvider::passThrough_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("androidSerial");

    QTest::newRow("devices") << QStringList {"devices"} << QString();
    QTest::newRow("version") << QStringList {"version"} << QString();
    // adb joins the words with spaces and does not quote them. If the bridge added quotes or split
    // the words again, the device would receive another line and the outputs would differ.
    QTest::newRow("shell, another command") << QStringList {"shell", "echo", "a  b"} << QString();
    QTest::newRow("shell, failing") << QStringList {"shell", "false"} << QString();
    QTest::newRow("shell, unknown program") << QStringList {"shell", "frobnicate"} << QString();
    QTest::newRow("unknown device") << QStringList {"-s", "nosuch", "shell", "true"} << QString();
    QTest::newRow("ANDROID_SERIAL of no device") << QStringList {"shell", "true"} << "nosuch";
    QTest::newRow("unknown adb command") << QStringList {"frobnicate"} << QString();
    QTest::newRow("unknown option") << QStringList {"--frobnicate", "devices"} << QString();
    // Shaped like the window's launch but for another app: the bridge may act only on the window's
    // own command, not on every "am start".
    QTest::newRow("launch of another app")
            << QStringList {"shell", "am", "start", "-n", "org.example/.Main"} << QString();
}

void tst_TestProvider::passThrough()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, androidSerial);
    SimulatedDevice device;
    QVERIFY2(device.start(), qPrintable(device.errorString()));

    QProcessEnvironment environment = bridgeEnvironment();
    if (!androidSerial.isEmpty())
        environment.insert(QStringLiteral("ANDROID_SERIAL"), androidSerial);
    // The real adb sets the expectation, on the same device and in the same environment. Its error
    // messages and exit codes therefore need not be written down here, and may change with its
    // version.
    const Run direct = runProgram(QStringLiteral("/usr/bin/adb"), arguments, environment);
    const Run through = bridge(arguments, androidSerial);
    QCOMPARE(through.standardOutput, direct.standardOutput);
    QCOMPARE(through.standardError, direct.standardError);
    QCOMPARE(through.exitCode, direct.exitCode);
}

void tst_TestProvider::noRealAdb_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("rovadelAdb");
    QTest::addColumn<QString>("said");

    const QString self = QFileInfo(QStringLiteral(BRIDGE_PATH)).path();
    QTest::newRow("no adb on the search path") << self << QString() << QString();
    // /usr/bin holds the adb that passThrough() runs. These two rows thus show that a wrong
    // ROVADEL_ADB is an error and that the bridge does not quietly turn to the search path.
    QTest::newRow("ROVADEL_ADB missing") << "/usr/bin"
                                         << "/nonexistent/adb"
                                         << "ROVADEL_ADB names /nonexistent/adb";
    QTest::newRow("ROVADEL_ADB is the bridge") << "/usr/bin" << QStringLiteral(BRIDGE_PATH)
                                               << "which is not an adb the bridge can run";
    // A link to the bridge elsewhere on the search path is the bridge too.
    QTest::newRow("only links to the bridge") << "links" << QString() << QString();
}

void tst_TestProvider::noRealAdb()
{
    QFETCH(QString, path);
    QFETCH(QString, rovadelAdb);
    QFETCH(QString, said);
    // "links" is only a mark: the data function runs before init() makes this row's folder, so the
    // real path can't be known until now.
    if (path == QLatin1String("links")) {
        path = cache->filePath(QStringLiteral("links"));
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::link(QStringLiteral(BRIDGE_PATH), path + QStringLiteral("/adb")));
        // The bridge's own folder follows the link, so neither of the two entries on the path
        // leads to a real adb.
        path += QLatin1Char(':') + QFileInfo(QStringLiteral(BRIDGE_PATH)).path();
    }
    QProcessEnvironment environment = bridgeEnvironment();
    environment.insert(QStringLiteral("PATH"), path);
    if (!rovadelAdb.isEmpty())
        environment.insert(QStringLiteral("ROVADEL_ADB"), rovadelAdb);

    // One command the bridge would pass on and one it would carry out itself: both need adb, and
    // both have to fail alike. No device is started, since it never gets that far.
    for (const QStringList &arguments :
         {QStringList {"devices"}, QStringList {"shell", launchWords}}) {
        const Run run = runProgram(QStringLiteral(BRIDGE_PATH), arguments, environment);
        QCOMPARE(run.exitCode, 1);
        // The complaint belongs on standard error alone. Whoever reads the output of "devices"
        // must not find it among the results.
        QVERIFY(run.standardOutput.isEmpty());
        QVERIFY2(run.standardError.endsWith(adbNotFoundText().toUtf8() + '\n'), run.standardError);
        QVERIFY(run.standardError.contains(said.toUtf8()));
    }
}

void tst_TestProvider::hungAdbIsStopped()
{
    // A phone that stopped answering: the bridge gives up before the window's 10 s.
    SimulatedDevice device;
    // The device holds its answer for 20 s, far beyond the bridge's limit, so only the bridge can
    // end the call in time.
    QVERIFY2(device.start({QStringLiteral("--delay"), QStringLiteral("20000")}),
             qPrintable(device.errorString()));
    const Run run = bridge({QStringLiteral("shell"), broadcastLine("geo:1.000000,2.000000")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.standardOutput.endsWith("adb did not finish within 8 s and was stopped.\n"),
             run.standardOutput);
    // The bridge stops adb after 8 s, and 1.5 s are left for starting and ending the processes.
    // The bound stays below the window's 10 s: beyond that the window would give up first and the
    // bridge's message would be lost.
    QVERIFY2(run.ms < 9500, qPrintable(QString::number(run.ms)));
}

void tst_TestProvider::restoreLocation()
{
    SimulatedDevice device;
    QVERIFY2(device.start({QStringLiteral("--no-app")}), qPrintable(device.errorString()));
    QCOMPARE(bridge({QStringLiteral("shell"), launchWords}).exitCode, 0);
    QCOMPARE(device.state().providers.keys().size(), testProviderNames().size());

    // A command of the bridge's own, which adb does not have.
    const Run run = bridge({QStringLiteral("restore-location")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.standardOutput.endsWith(providersRemovedText().toUtf8() + '\n'));
    // Two commands come from the launch, the third is the restore.
    QVERIFY(device.waitForShellCommands(3));
    // Only the end of the command has to be the broadcast, taken without its first six characters.
    // The same line may do other work before it, and the next check sees to it that the providers
    // are gone.
    QVERIFY(device.shellCommands().last().endsWith(restoreLocationBroadcast().mid(6)));
    QVERIFY(device.state().providers.isEmpty());

    // The next broadcast finds no providers and prepares them again.
    device.clearRecords();
    QCOMPARE(bridge({QStringLiteral("shell"), broadcastLine("geo:1.000000,2.000000")}).exitCode, 0);
    QVERIFY(device.waitForLocations(testProviderNames().size()));
}

void tst_TestProvider::androidEleven()
{
    // Said once, as the launch's last line; nothing granted or added; broadcasts as they are.
    SimulatedDevice device;
    QVERIFY2(device.start({"--no-app", "--android", "11"}), qPrintable(device.errorString()));
    // The launch fails with the message; the broadcasts after it succeed. The bridge remembers
    // what it found, so the message does not come back with every new location.
    const Run launch = bridge({QStringLiteral("shell"), launchWords});
    QCOMPARE(launch.exitCode, 1);
    QVERIFY2(launch.standardOutput.endsWith(oldAndroidText(30).toUtf8() + '\n'),
             launch.standardOutput);
    QVERIFY(launch.standardError.isEmpty());
    QVERIFY(device.waitForShellCommands(1));
    for (int i = 1; i <= 3; ++i) {
        // The last decimal changes with i, from 2.000001 to 2.000003, so that a broadcast can't be
        // mistaken for the one before it when the last command is compared.
        const QString line = broadcastLine(QStringLiteral("geo:1.000000,2.00000%1").arg(i));
        const Run run = bridge({QStringLiteral("shell"), line});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.standardOutput.contains(oldAndroidText(30).toUtf8()));
        QVERIFY(device.waitForShellCommands(1 + i));
        // One command from the launch and one for each broadcast so far: the bridge neither asks
        // for the level again nor tries to prepare the phone.
        QCOMPARE(device.shellCommands().size(), 1 + i);
        QCOMPARE(device.shellCommands().last(), line);
    }
    for (const QString &command : device.shellCommands()) {
        QVERIFY2(!command.contains(QLatin1String("appops"))
                         && !command.contains(QLatin1String("cmd location")),
                 qPrintable(command));
    }
    // The phone's own setting has to be as it was, which shows that nothing was granted even by a
    // command worded differently from those looked for above.
    QCOMPARE(device.state().mockLocation, QStringLiteral("default"));
    QVERIFY(device.state().providers.isEmpty());
}

void tst_TestProvider::companionApp_data()
{
    // Android 11 is in the list because the app does without the provider commands that this
    // version lacks: with the app, the launch succeeds on both.
    QTest::addColumn<int>("android");
    QTest::newRow("Android 11") << 11;
    QTest::newRow("Android 12") << 12;
}

void tst_TestProvider::companionApp()
{
    // With the app on the phone: selected once, then every broadcast goes to it unchanged.
    QFETCH(int, android);
    SimulatedDevice device;
    QVERIFY2(device.start({"--android", QString::number(android)}),
             qPrintable(device.errorString()));
    const Run launch = bridge({QStringLiteral("shell"), launchWords});
    QCOMPARE(launch.exitCode, 0);
    QVERIFY2(launch.standardOutput.endsWith(appSelectedText(Follows::KeptAfterwards).toUtf8()
                                            + '\n'),
             launch.standardOutput);
    QVERIFY(device.waitForShellCommands(2));
    // Of the launch's two commands the second, at(1), makes the selection. It has to hold this one
    // command, so no test providers are added beside the app.
    QCOMPARE(shownDeviceCommands(device.shellCommands().at(1)),
             QStringList("appops set org.quelbo.rovadel android:mock_location allow"));
    QVERIFY(device.state().appMockLocationAllowed);

    // Minus zero shows that the line is not rewritten: on its way to test providers it would lose
    // its sign.
    const QString line = broadcastLine(QStringLiteral("geo:-0.000000,13.405000"));
    const Run run = bridge({QStringLiteral("shell"), line});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.standardOutput.contains("Broadcast completed"));
    QVERIFY(device.waitForAppBroadcasts(1));
    // Two commands from the launch and one for the broadcast. There is no second selection of the
    // app.
    QCOMPARE(device.shellCommands().size(), 3);
    QCOMPARE(device.shellCommands().last(), line);
    const SimulatedDevice::AppBroadcast received = device.appBroadcasts().first();
    QCOMPARE(received.action, QStringLiteral("set-location"));
    QCOMPARE(received.data, QStringLiteral("geo:-0.000000,13.405000"));
    QVERIFY(received.hasSpeed);
    QCOMPARE(received.speed, 60);
    QVERIFY(received.allowed);
    QVERIFY(device.state().providers.isEmpty());
    QVERIFY(device.locations().isEmpty());

    const Run restore = bridge({QStringLiteral("restore-location")});
    QCOMPARE(restore.exitCode, 0);
    // The restore goes to the app as a broadcast too, the second one it receives after the
    // location.
    QVERIFY(device.waitForAppBroadcasts(2));
    QCOMPARE(device.appBroadcasts().last().action, QStringLiteral("restore"));
}

void tst_TestProvider::refusedGrantSaidOnce()
{
    SimulatedDevice device;
    QVERIFY2(device.start({"--no-app", "--refuse-grant"}), qPrintable(device.errorString()));
    const Run launch = bridge({QStringLiteral("shell"), launchWords});
    QCOMPARE(launch.exitCode, 1);
    QVERIFY(launch.standardOutput.endsWith(grantRefusedText().toUtf8() + '\n'));
    // The first command learns about the phone, the second meets the refusal. Every count below
    // starts from these two.
    QVERIFY(device.waitForShellCommands(2));
    for (int i = 1; i <= 3; ++i) {
        const QString line = broadcastLine(QStringLiteral("geo:1.000000,2.00000%1").arg(i));
        const Run run = bridge({QStringLiteral("shell"), line});
        // Neither the bridge's own message nor the device's error text may come up again with each
        // broadcast; the window would show it for every new location.
        QVERIFY(!run.standardOutput.contains("refused"));
        QVERIFY(!run.standardOutput.contains("Exception"));
        QVERIFY(device.waitForShellCommands(2 + i));
        // Exactly one command per broadcast, so the refused grant isn't tried again until the next
        // launch.
        QCOMPARE(device.shellCommands().size(), 2 + i);
        QCOMPARE(device.shellCommands().last(), line);
    }
    // The next launch tries again.
    device.setGrantRefused(false);
    const Run again = bridge({QStringLiteral("shell"), launchWords});
    QCOMPARE(again.exitCode, 0);
    QVERIFY(device.state().mockLocationAllowed);
}

void tst_TestProvider::killedWhileAdbWaits()
{
    SimulatedDevice device;
    QVERIFY2(device.start({QStringLiteral("--no-app")}), qPrintable(device.errorString()));
    QCOMPARE(bridge({QStringLiteral("shell"), launchWords}).exitCode, 0);
    // Set only after the launch, which is to run at full speed. The kill comes about half a second
    // after adb appears, well within these 3 s, so the command is sent but not yet answered.
    QVERIFY(device.setDelay(3000));
    device.clearRecords();

    // Not bridge(), which returns only when the program has ended: this test needs the process id
    // while it runs.
    QProcess process;
    process.setProcessEnvironment(bridgeEnvironment());
    process.start(QStringLiteral(BRIDGE_PATH),
                  {QStringLiteral("shell"), broadcastLine(QStringLiteral("geo:1.000000,2.000000"))});
    QVERIFY(process.waitForStarted());
    QList<qint64> adb;
    // The assignment inside the condition is repeated with each try, so the list that ends the
    // wait is also the one used below. The id has to be taken now, because after the kill adb has
    // another parent.
    QTRY_VERIFY_WITH_TIMEOUT(!(adb = childrenOf(process.processId())).isEmpty(), 20000);
    // Time for adb to hand its command to the server, which holds the answer.
    QTest::qWait(500);
    ::kill(pid_t(process.processId()), SIGKILL);
    // SIGKILL leaves the bridge no chance to stop adb, so adb's end has to be arranged before the
    // kill. If adb lived on, the location would still reach the phone after the bridge is gone.
    QVERIFY(process.waitForFinished(20000));
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(adb.first()), 20000);

    // A command sent after the kill is answered after the killed one would have been: by
    // then nothing of the killed one has reached the phone.
    const Run later = runProgram(QStringLiteral("/usr/bin/adb"), {"shell", "echo", "later"},
                                 bridgeEnvironment());
    QCOMPARE(later.standardOutput, QByteArray("later\n"));
    QVERIFY(device.locations().isEmpty());
}

void tst_TestProvider::badStateFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    // The length is given so that the zero byte near the front does not end the contents. The
    // lines after it look like a real state, but with values that can't be used.
    QTest::newRow("garbage") << QByteArray("\xff\xfe\0providers=gps;reboot\nsdk=abc\n", 33);
    // Names that are none of the bridge's providers. Taken over unchecked, they would end up in a
    // command for the device's shell.
    QTest::newRow("foreign providers") << QByteArray("providers=passive,$(reboot)\n");
    QTest::newRow("huge") << QByteArray(100000, 'x');
    // Empty contents stand for a folder in the file's place, which can be neither read nor written
    // as a file.
    QTest::newRow("a folder") << QByteArray();
}

void tst_TestProvider::badStateFiles()
{
    // Whatever the runtime folder holds, the bridge runs the commands it would run without it.
    QFETCH(QByteArray, contents);
    SimulatedDevice device;
    QVERIFY2(device.start({QStringLiteral("--no-app")}), qPrintable(device.errorString()));
    // Private, as the bridge wants it: one that others could write to would send it to the
    // shared folder in /tmp instead, past the file planted here.
    const QString folder = cache->filePath(QStringLiteral("runtime/rovadel"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Has to be the name the bridge works out for this call: no options, no serial, and the
    // simulated device's address and port. With any other name the planted file would go unread,
    // and reading it back at the end would fail.
    const QString name =
            bridgeStateName(splitAdbInvocation({}), QString(), QStringLiteral("127.0.0.1"),
                            QString::number(device.port()), QString());
    const QString path = folder + QLatin1Char('/') + name;
    if (contents.isEmpty()) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    const Run run = bridge({QStringLiteral("shell"), broadcastLine("geo:1.000000,2.000000")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(device.waitForShellCommands(1));
    // Split at semicolons, fields 0 to 1 are the first two commands of the script that prepares
    // the phone. The whole line is not compared, since the location travels in the same one.
    QVERIFY2(device.shellCommands().first().startsWith(
                     prepareProvidersScript(testProviderNames()).section(QLatin1Char(';'), 0, 1)),
             qPrintable(device.shellCommands().first()));
    QVERIFY(device.waitForLocations(testProviderNames().size()));
    // The bridge read the planted file and put what it now knows in its place.
    if (!contents.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(readBridgeState(file.readAll()).providers, testProviderNames());
    }
}

namespace {
// A stand-in for the window: a shell that runs the bridge's launch, then waits for a line.
std::unique_ptr<QProcess> startLauncher(const QProcessEnvironment &environment)
{
    auto shell = std::make_unique<QProcess>();
    shell->setProcessEnvironment(environment);
    // The first argument after the script becomes $0, so the bridge's path needs no escaping
    // within the script, while the launch words stand there bare and are split by the shell.
    // "launched" marks the end of the launch, and read keeps the shell, the bridge's parent, alive
    // until the test writes a line.
    shell->start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("\"$0\" shell %1; echo launched; read line").arg(launchWords),
                  QStringLiteral(BRIDGE_PATH)});
    return shell;
}

// The watchers left for this process, by their command lines.
QList<qint64> watchersOf(qint64 pid)
{
    QList<qint64> watchers;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!command.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates the arguments with zero bytes. Word 1 marks a watcher, word 4 is
        // the process it waits for. value() gives an empty array past the end, so short or empty
        // command lines simply don't match.
        const QList<QByteArray> words = command.readAll().split('\0');
        if (words.value(1) == "--rovadel-restore-watch" && words.value(4) == QByteArray::number(pid))
            watchers.append(entry.toLongLong());
    }
    return watchers;
}
} // namespace

void tst_TestProvider::watcherGivesPhoneBack_data()
{
    QTest::addColumn<bool>("app");
    QTest::newRow("test providers") << false;
    QTest::newRow("companion app") << true;
}

void tst_TestProvider::watcherGivesPhoneBack()
{
    // One watcher per phone: a second launch takes the phone over, and only the end of the
    // one that prepared it last gives it back.
    QFETCH(bool, app);
    SimulatedDevice device;
    QVERIFY2(device.start(app ? QStringList() : QStringList("--no-app")),
             qPrintable(device.errorString()));
    QProcessEnvironment environment = bridgeEnvironment();
    // With this variable set the phone would be left as it is, and there would be nothing for a
    // watcher to do.
    environment.remove(QStringLiteral("ROVADEL_KEEP_LOCATION"));
    const std::unique_ptr<QProcess> first = startLauncher(environment);
    QByteArray said;
    // Each try adds what has come in since the last one, because the output may arrive in parts.
    // The wait also ends when the shell does, so a failed start shows at once and not after 30 s.
    QTRY_VERIFY_WITH_TIMEOUT((said += first->readAll()).endsWith("launched\n")
                                     || first->state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(said.contains(app ? appSelectedText(Follows::UntilWindowEnds).toUtf8()
                               : providersReadyText(testProviderNames(), Follows::UntilWindowEnds)
                                           .toUtf8()),
             said);
    // Waited for, as the watcher is a process of its own and may take a moment to show its command
    // line.
    QTRY_COMPARE_WITH_TIMEOUT(watchersOf(first->processId()).size(), 1, 20000);

    const std::unique_ptr<QProcess> second = startLauncher(environment);
    QByteArray secondSaid;
    QTRY_VERIFY_WITH_TIMEOUT((secondSaid += second->readAll()).endsWith("launched\n")
                                     || second->state() == QProcess::NotRunning,
                             30000);
    // The second launch has to end the first watcher while the first shell is still running.
    // Otherwise the end of that shell would take the location away from the window that now uses
    // the phone.
    QTRY_VERIFY_WITH_TIMEOUT(watchersOf(first->processId()).isEmpty(), 20000);
    // Compared without waiting: once the old watcher is gone the new one has to be in place, with
    // no gap in which nobody would give the phone back.
    QCOMPARE(watchersOf(second->processId()).size(), 1);
    first->write("end\n");
    QVERIFY(first->waitForFinished(20000));
    // Counted after the first shell has ended. If its end set off a late restore after all, the
    // total below would be one too high.
    const int commands = int(device.shellCommands().size());

    second->write("end\n");
    QVERIFY(second->waitForFinished(20000));
    QVERIFY(device.waitForShellCommands(commands + 1));
    // Only the second launcher's end gave the phone back, once.
    QCOMPARE(device.shellCommands().size(), commands + 1);
    const QString restore = device.shellCommands().last();
    if (app) {
        QVERIFY(device.waitForAppBroadcasts(1));
        QCOMPARE(device.appBroadcasts().last().action, QStringLiteral("restore"));
    } else {
        // Without the app the watcher removes the test providers and sends no broadcast, unlike
        // the restore-location command, whose line ends with one.
        QVERIFY2(restore.contains(QLatin1String("remove-test-provider gps")), qPrintable(restore));
        QVERIFY(!restore.contains(QLatin1String("ACTION_RESTORE_LOCATION")));
        QTRY_VERIFY_WITH_TIMEOUT(device.state().providers.isEmpty(), 20000);
    }
    // Its work done, the watcher has to end by itself, or each window would leave a process
    // behind.
    QTRY_VERIFY_WITH_TIMEOUT(watchersOf(second->processId()).isEmpty(), 20000);
}

QTEST_GUILESS_MAIN(tst_TestProvider)
#include "tst_testprovider.moc"
