#include "simdevice.h"
#include "testenv.h"

#include <QTcpSocket>
#include <QtTest>

// The simulated device as Debian's adb client sees it: every check here runs the real client.
class tst_SimDevice : public QObject
{
    Q_OBJECT

private slots:
    void shellAnswers_data();
    void shellAnswers();
    void launchReachesDeviceAsOneLine();
    void platformShell_data();
    void platformShell();
    void providersRecordLocations();
    void companionAppRecordsBroadcasts();
    void twoDevices();
    void listsOneDevice();
    void noDevice();
    void dropMidAnswer();
    void legacyShell();
    void delayedAnswer();
    void largeAndBinaryOutput();
    void modeChangesAtRunTime();
    void rawRequests_data();
    void rawRequests();
    void readerFallingBehind();
    void killServerEndsDevice();
    void nothingListeningForksNoServer();

private:
    struct Run
    {
        QByteArray out;
        QByteArray err;
        int exitCode = -1;
        bool finished = false;
    };
    Run adb(const QStringList &arguments, const QProcessEnvironment &environment);
    SimulatedDevice device;
};

tst_SimDevice::Run tst_SimDevice::adb(const QStringList &arguments,
                                      const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("adb"), arguments);
    Run run;
    run.finished = process.waitForFinished(60000);
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.exitCode = process.exitCode();
    return run;
}

void tst_SimDevice::shellAnswers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    const QString broadcast = QStringLiteral(
            "am broadcast -n org.quelbo.rovadel/.MockLocationReceiver -a "
            "org.quelbo.rovadel.ACTION_SET_LOCATION -d geo:52.520000,13.405000 --ei speed 60");
    QTest::newRow("launch")
            << QStringList {"shell", "am", "start", "-n", "org.quelbo.rovadel/.MainActivity"}
            << "am start -n org.quelbo.rovadel/.MainActivity"
            << QByteArray("Starting: Intent { cmp=org.quelbo.rovadel/.MainActivity }\n")
            << QByteArray() << 0;
    QTest::newRow("broadcast") << QStringList {"shell", broadcast} << broadcast
                               << QByteArray("Broadcasting: Intent { "
                                             "act=org.quelbo.rovadel.ACTION_SET_LOCATION "
                                             "dat=geo:52.520000,13.405000 flg=0x400000 "
                                             "cmp=org.quelbo.rovadel/.MockLocationReceiver "
                                             "(has extras) }\n"
                                             "Broadcast completed: result=0\n")
                               << QByteArray() << 0;
    QTest::newRow("speed not an integer")
            << QStringList {"shell", "am broadcast -n a/.B --ei speed 60.5"}
            << "am broadcast -n a/.B --ei speed 60.5" << QByteArray()
            << QByteArray("Exception occurred while executing 'broadcast':\n"
                          "java.lang.NumberFormatException: For input string: \"60.5\"\n")
            << 255;
    QTest::newRow("unknown program")
            << QStringList {"shell", "foo", "bar"} << "foo bar" << QByteArray()
            << QByteArray("/system/bin/sh: foo: not found\n") << 127;
}

void tst_SimDevice::shellAnswers()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, command);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);

    QVERIFY2(device.start(), qPrintable(device.errorString()));
    const Run run = adb(arguments, device.environment());
    QVERIFY(run.finished);
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);

    const QList<SimulatedDevice::Record> all = device.records();
    QStringList services;
    for (const SimulatedDevice::Record &record : all)
        services << record.service;
    QCOMPARE(services,
             QStringList({"host:version", "host:features", "host:tport:any",
                          "shell,v2,TERM=xterm,raw:" + command}));
    QCOMPARE(device.shellCommands(), QStringList(command));
    QCOMPARE(all.last().exitCode, exitCode);
}

void tst_SimDevice::launchReachesDeviceAsOneLine()
{
    // Five arguments and one argument holding the same line reach the device identically.
    QVERIFY(device.start());
    adb({"shell", "am", "start", "-n", "org.quelbo.rovadel/.MainActivity"}, device.environment());
    adb({"shell", "am start -n org.quelbo.rovadel/.MainActivity"}, device.environment());
    QCOMPARE(device.shellCommands(),
             QStringList({"am start -n org.quelbo.rovadel/.MainActivity",
                          "am start -n org.quelbo.rovadel/.MainActivity"}));
}

namespace {
const QString grant = QStringLiteral("appops set com.android.shell android:mock_location allow");
const QString addGps = QStringLiteral("cmd location providers add-test-provider gps");
QByteArray exception(const char *text)
{
    return QByteArray("\nException occurred while executing 'providers':\n") + text + '\n';
}
} // namespace

void tst_SimDevice::platformShell_data()
{
    // Commands run one adb shell each: the ones before must succeed, the last is checked. Its
    // standard error must begin with err (Android adds stack lines after the exception).
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    const QString setGps =
            QStringLiteral("cmd location providers set-test-provider-location gps --location ");
    const QByteArray refused = exception("java.lang.SecurityException: com.android.shell from "
                                         "uid 2000 not allowed to perform MOCK_LOCATION");
    QTest::newRow("never granted")
            << QStringList() << QStringList() << addGps << QByteArray() << refused << 255;
    QTest::newRow("grant read back") << QStringList() << QStringList(grant)
                                     << "appops get com.android.shell android:mock_location"
                                     << QByteArray("MOCK_LOCATION: allow\n") << QByteArray() << 0;
    QTest::newRow("nothing set") << QStringList() << QStringList()
                                 << "appops get com.android.shell android:mock_location"
                                 << QByteArray("No operations.\n") << QByteArray() << 0;
    QTest::newRow("uid form grants")
            << QStringList() << QStringList("appops set 2000 android:mock_location allow")
            << addGps + " --supportsAltitude --powerRequirement 1" << QByteArray() << QByteArray()
            << 0;
    QTest::newRow("denied again")
            << QStringList()
            << QStringList({grant, "appops set com.android.shell android:mock_location deny"})
            << addGps << QByteArray() << refused << 255;
    QTest::newRow("unknown flag")
            << QStringList() << QStringList(grant) << addGps + " --supportsFlying" << QByteArray()
            << exception("java.lang.IllegalArgumentException: Received unexpected option: "
                         "--supportsFlying")
            << 255;
    QTest::newRow("never added")
            << QStringList() << QStringList(grant) << setGps + "52.5,13.4" << QByteArray()
            << exception("java.lang.IllegalArgumentException: gps provider is not a test provider")
            << 255;
    QTest::newRow("removed")
            << QStringList()
            << QStringList({grant, addGps, "cmd location providers remove-test-provider gps"})
            << setGps + "52.5,13.4" << QByteArray()
            << exception("java.lang.IllegalArgumentException: gps provider is not a test provider")
            << 255;
    QTest::newRow("unknown provider")
            << QStringList() << QStringList(grant)
            << "cmd location providers set-test-provider-enabled foo true" << QByteArray()
            << exception("java.lang.IllegalArgumentException: provider doesn't exist: foo") << 255;
    QTest::newRow("three numbers")
            << QStringList() << QStringList({grant, addGps}) << setGps + "1,2,3" << QByteArray()
            << exception("java.lang.IllegalArgumentException: Unexpected location format: "
                         "[1, 2, 3]")
            << 255;
    QTest::newRow("not a double")
            << QStringList() << QStringList({grant, addGps}) << setGps + "52.5,13.4x"
            << QByteArray()
            << exception("java.lang.NumberFormatException: For input string: \"13.4x\"") << 255;
    QTest::newRow("speed is no option")
            << QStringList() << QStringList({grant, addGps}) << setGps + "52.5,13.4 --speed 5"
            << QByteArray()
            << exception("java.lang.IllegalArgumentException: Received unexpected option: --speed")
            << 255;
    QTest::newRow("android 11") << QStringList({"--android", "11"}) << QStringList(grant) << addGps
                                << QByteArray("Unknown command: providers\n") << QByteArray()
                                << 255;
    QTest::newRow("refused vendor grant")
            << QStringList("--refuse-grant") << QStringList() << grant << QByteArray()
            << QByteArray("\nException occurred while executing 'set':\njava.lang."
                          "SecurityException: uid 2000 does not have "
                          "android.permission.MANAGE_APP_OPS_MODES.\n")
            << 255;
    QTest::newRow("refused provider")
            << QStringList({"--refuse-provider", "fused"}) << QStringList(grant)
            << "cmd location providers add-test-provider fused" << QByteArray()
            << exception("java.lang.IllegalArgumentException: provider fused may not be "
                         "replaced by a test provider on this device")
            << 255;
    // The companion app not installed, and the phone's level.
    const QString launch = QStringLiteral("am start -n org.quelbo.rovadel/.MainActivity");
    QTest::newRow("launch without the app")
            << QStringList("--no-app") << QStringList() << launch
            << QByteArray("Starting: Intent { cmp=org.quelbo.rovadel/.MainActivity }\n")
            << QByteArray("Error type 3\nError: Activity class "
                          "{org.quelbo.rovadel/org.quelbo.rovadel.MainActivity} does not exist.\n")
            << 0;
    const QString selectApp =
            QStringLiteral("appops set org.quelbo.rovadel android:mock_location allow");
    QTest::newRow("app selected") << QStringList() << QStringList() << selectApp << QByteArray()
                                  << QByteArray() << 0;
    QTest::newRow("no app to select")
            << QStringList("--no-app") << QStringList() << selectApp << QByteArray()
            << QByteArray("Error: No UID for org.quelbo.rovadel in user 0\n") << 255;
    QTest::newRow("API level") << QStringList({"--android", "11"}) << QStringList()
                               << "getprop ro.build.version.sdk" << QByteArray("30\n")
                               << QByteArray() << 0;
    QTest::newRow("API level of Android 12")
            << QStringList({"--android", "12"}) << QStringList()
            << "getprop ro.build.version.sdk; getprop ro.build.version.release; getprop x"
            << QByteArray("31\n12\n\n") << QByteArray() << 0;
    QTest::newRow("; runs all, last status")
            << QStringList() << QStringList() << "echo a; false; echo 'b;c'"
            << QByteArray("a\nb;c\n") << QByteArray() << 0;
    QTest::newRow("&& stops at a failure")
            << QStringList() << QStringList() << "echo a && false && echo b; false"
            << QByteArray("a\n") << QByteArray() << 1;
    QTest::newRow("quotes group") << QStringList() << QStringList() << "echo \"a  &&  b\" 'c|d'"
                                  << QByteArray("a  &&  b c|d\n") << QByteArray() << 0;
    QTest::newRow("pipe not simulated")
            << QStringList() << QStringList() << "echo a | cat" << QByteArray()
            << QByteArray("/system/bin/sh: '|' is not supported by the simulated shell\n") << 2;
    QTest::newRow("empty command")
            << QStringList() << QStringList() << "echo a;; echo b" << QByteArray()
            << QByteArray("/system/bin/sh: syntax error: ';;' unexpected\n") << 1;
}

void tst_SimDevice::platformShell()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, before);
    QFETCH(QString, command);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);

    QVERIFY2(device.start(options), qPrintable(device.errorString()));
    for (const QString &line : before) {
        const Run run = adb({"shell", line}, device.environment());
        QVERIFY2(run.exitCode == 0, run.out + run.err);
    }
    const Run run = adb({"shell", command}, device.environment());
    QVERIFY(run.finished);
    QCOMPARE(run.out, out);
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), run.err);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(device.locations().isEmpty());
}

void tst_SimDevice::providersRecordLocations()
{
    QVERIFY(device.start());
    const QString prepare = grant + "; " + addGps + " --supportsSpeed && " + addGps.chopped(3)
            + "network; cmd location providers set-test-provider-enabled gps true";
    QCOMPARE(adb({"shell", prepare}, device.environment()).exitCode, 0);
    SimulatedDevice::State state = device.state();
    QVERIFY(state.mockLocationAllowed);
    QCOMPARE(state.providers, (QMap<QString, bool> {{"gps", true}, {"network", false}}));
    QCOMPARE(state.providerFlags.value("gps"), QStringList("--supportsSpeed"));

    // Both providers in one adb run, as a command list; network is still disabled.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString set = QStringLiteral("cmd location providers set-test-provider-location ");
    const Run run = adb({"shell",
                         set + "gps --location -33.856784,-179.999999 --accuracy 5; " + set
                                 + "network --location 52.516688,13.379914 --time 1700000000000"},
                        device.environment());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out + run.err, QByteArray());
    QVERIFY(device.waitForLocations(2));
    const QList<SimulatedDevice::Location> locations = device.locations();
    QCOMPARE(locations.size(), 2);
    QCOMPARE(locations.at(0).provider, QStringLiteral("gps"));
    QCOMPARE(locations.at(0).latitude, -33.856784);
    QCOMPARE(locations.at(0).longitude, -179.999999);
    QCOMPARE(locations.at(0).accuracy, 5.0);
    QVERIFY(locations.at(0).enabled);
    QVERIFY(locations.at(0).timeMs >= before);
    QCOMPARE(locations.at(0).serial, QStringLiteral("rovadel-sim"));
    QVERIFY(locations.at(0).command.startsWith(set + "gps"));
    QCOMPARE(locations.at(1).provider, QStringLiteral("network"));
    QCOMPARE(locations.at(1).accuracy, 100.0);
    QCOMPARE(locations.at(1).timeMs, Q_INT64_C(1700000000000));
    QVERIFY(!locations.at(1).enabled);

    // A reboot drops the test providers and keeps the grant.
    QVERIFY(device.reboot());
    state = device.state();
    QVERIFY(state.providers.isEmpty());
    QVERIFY(state.mockLocationAllowed);
    QCOMPARE(adb({"shell", set + "gps --location 1,2"}, device.environment()).exitCode, 255);
    QCOMPARE(device.locations().size(), 2);
}

void tst_SimDevice::companionAppRecordsBroadcasts()
{
    // What the app's receiver got, and whether it was the mock location app then.
    QVERIFY(device.start());
    const QString receiver =
            QStringLiteral("am broadcast -n org.quelbo.rovadel/.MockLocationReceiver -a ");
    const QString set = receiver
            + QStringLiteral("org.quelbo.rovadel.ACTION_SET_LOCATION -d geo:-0.000000,13.405000 "
                             "--ei speed 57");
    QCOMPARE(adb({"shell", set}, device.environment()).exitCode, 0);
    QCOMPARE(adb({"shell", "appops set org.quelbo.rovadel android:mock_location allow"},
                 device.environment())
                     .exitCode,
             0);
    QVERIFY(device.state().appMockLocationAllowed);
    QVERIFY(!device.state().mockLocationAllowed);
    QCOMPARE(adb({"shell", set}, device.environment()).exitCode, 0);
    QCOMPARE(adb({"shell", receiver + "org.quelbo.rovadel.ACTION_RESTORE_LOCATION"},
                 device.environment())
                     .exitCode,
             0);
    // Another receiver's broadcast is nobody's.
    QCOMPARE(adb({"shell", "am broadcast -n a/.B -a x"}, device.environment()).exitCode, 0);
    QVERIFY(device.waitForAppBroadcasts(3));
    QTRY_COMPARE(device.shellCommands().size(), 5);
    const QList<SimulatedDevice::AppBroadcast> received = device.appBroadcasts();
    QCOMPARE(received.size(), 3);
    QCOMPARE(received.at(0).action, QStringLiteral("set-location"));
    QVERIFY(!received.at(0).allowed);
    QVERIFY(received.at(1).allowed);
    QVERIFY(received.at(1).hasLocation);
    QCOMPARE(received.at(1).latitude, 0.0);
    QCOMPARE(received.at(1).longitude, 13.405);
    QVERIFY(received.at(1).hasSpeed);
    QCOMPARE(received.at(1).speed, 57);
    QCOMPARE(received.at(1).serial, QStringLiteral("rovadel-sim"));
    QCOMPARE(received.at(2).action, QStringLiteral("restore"));
    QVERIFY(!received.at(2).hasSpeed);
    QVERIFY(!received.at(2).hasLocation);
    QVERIFY(device.locations().isEmpty());

    // Without the app nothing receives them.
    QVERIFY(device.setAppInstalled(false));
    device.clearRecords();
    QCOMPARE(adb({"shell", set}, device.environment()).exitCode, 0);
    QVERIFY(device.waitForShellCommands(1));
    QVERIFY(device.appBroadcasts().isEmpty());
}

void tst_SimDevice::twoDevices()
{
    QVERIFY(device.start({"--serial", "phone-a", "--serial", "phone-b"}));
    QCOMPARE(device.serials(), QStringList({"phone-a", "phone-b"}));
    QProcessEnvironment environment = device.environment();
    Run run = adb({"devices"}, environment);
    QCOMPARE(run.out, QByteArray("List of devices attached\nphone-a\tdevice\nphone-b\tdevice\n\n"));
    run = adb({"shell", "echo"}, environment);
    QCOMPARE(run.err, QByteArray("error: more than one device/emulator\n"));
    QCOMPARE(run.exitCode, 1);

    const QString prepare = grant + "; " + addGps
            + " && cmd location providers set-test-provider-enabled gps true"
              " && cmd location providers set-test-provider-location gps --location 1.5,2.5";
    QCOMPARE(adb({"-s", "phone-a", "shell", prepare}, environment).exitCode, 0);
    // The other phone has a state of its own; ANDROID_SERIAL selects it as -s does.
    environment.insert(QStringLiteral("ANDROID_SERIAL"), QStringLiteral("phone-b"));
    run = adb({"shell", addGps}, environment);
    QCOMPARE(run.exitCode, 255);
    QVERIFY2(run.err.contains("SecurityException"), run.err);
    environment.remove(QStringLiteral("ANDROID_SERIAL"));
    run = adb({"-t", "2", "shell", "echo", "second"}, environment);
    QCOMPARE(run.out, QByteArray("second\n"));

    QVERIFY(device.state("phone-a").providers.value("gps"));
    QVERIFY(device.state("phone-b").providers.isEmpty());
    QVERIFY(!device.state("phone-b").mockLocationAllowed);
    QCOMPARE(device.locations("phone-a").size(), 1);
    QVERIFY(device.locations("phone-b").isEmpty());
    QStringList services;
    QStringList serials;
    for (const SimulatedDevice::Record &record : device.records()) {
        if (!record.serial.isEmpty()) {
            services << record.service;
            serials << record.serial;
        }
    }
    // What the real client asks for -s / ANDROID_SERIAL and -t.
    QVERIFY2(services.contains("host-serial:phone-a:features")
                     && services.contains("host:tport:serial:phone-b")
                     && services.contains("host:transport-id:2"),
             qPrintable(services.join('\n')));
    QCOMPARE(serials.count("phone-a"), 3);
}

void tst_SimDevice::listsOneDevice()
{
    QVERIFY(device.start({"--serial", "sim-42"}));
    Run run = adb({"devices"}, device.environment());
    QCOMPARE(run.out, QByteArray("List of devices attached\nsim-42\tdevice\n\n"));
    run = adb({"devices", "-l"}, device.environment());
    QVERIFY2(run.out.contains("sim-42 ") && run.out.contains(" device "), run.out);
    run = adb({"-s", "sim-42", "shell", "am", "start", "-n", "a/.B"}, device.environment());
    QCOMPARE(run.exitCode, 0);
    run = adb({"-s", "other", "shell", "am"}, device.environment());
    QCOMPARE(run.err, QByteArray("error: device 'other' not found\n"));
}

void tst_SimDevice::noDevice()
{
    QVERIFY(device.start({"--no-device"}));
    Run run = adb({"shell", "am", "start", "-n", "a/.B"}, device.environment());
    QCOMPARE(run.err, QByteArray("error: no devices/emulators found\n"));
    QCOMPARE(run.exitCode, 1);
    QVERIFY(device.shellCommands().isEmpty());
    run = adb({"devices"}, device.environment());
    QCOMPARE(run.out, QByteArray("List of devices attached\n\n"));
}

void tst_SimDevice::dropMidAnswer()
{
    QVERIFY(device.start({"--drop"}));
    const Run run = adb({"shell", "am", "start", "-n", "org.quelbo.rovadel/.MainActivity"},
                        device.environment());
    QVERIFY(run.finished);
    // The client shows the half that arrived whole and ends; it reports no error of its own.
    QCOMPARE(run.out, QByteArray("Starting: Intent { cmp=org.qu"));
    QCOMPARE(device.shellRecords().value(0).answer, QStringLiteral("dropped"));
}

void tst_SimDevice::legacyShell()
{
    QVERIFY(device.start({"--legacy"}));
    const Run run = adb({"shell", "am", "start", "-n", "a/.B"}, device.environment());
    QCOMPARE(run.out, QByteArray("Starting: Intent { cmp=a/.B }\n"));
    QCOMPARE(device.shellRecords().value(0).service, QStringLiteral("shell:am start -n a/.B"));
    QCOMPARE(device.shellRecords().value(0).protocol, QStringLiteral("shell"));
}

void tst_SimDevice::delayedAnswer()
{
    QVERIFY(device.start({"--delay", "150"}));
    const qint64 before = SimulatedDevice::monotonicMs();
    const Run run = adb({"shell", "am", "start", "-n", "a/.B"}, device.environment());
    const qint64 after = SimulatedDevice::monotonicMs();
    QCOMPARE(run.exitCode, 0);
    const SimulatedDevice::Record record = device.shellRecords().value(0);
    // Both clocks are the same monotonic clock: the record lies inside the test's own span.
    QVERIFY(record.receivedMs >= before);
    QVERIFY(record.answeredMs <= after);
    QVERIFY2(record.answeredMs - record.receivedMs >= 150,
             qPrintable(QString::number(record.answeredMs - record.receivedMs)));
}

void tst_SimDevice::largeAndBinaryOutput()
{
    QVERIFY(device.start({"--output-bytes", "10000000"}));
    Run run = adb({"shell", "am"}, device.environment());
    QCOMPARE(run.out.size(), 10000000);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("rovadel-simdevice filler output"));

    QVERIFY(device.setOutputBytes(-1));
    QVERIFY(device.setBinary(true));
    run = adb({"shell", "am"}, device.environment());
    QByteArray expected("binary:");
    for (int value = 0; value < 256; ++value)
        expected += char(value);
    QCOMPARE(run.out, expected);

    const QString file = testHome() + QLatin1String("/answer.bin");
    QFile answer(file);
    QVERIFY(answer.open(QIODevice::WriteOnly));
    answer.write(QByteArray("before\0after\n", 13));
    answer.close();
    QVERIFY(device.control(QStringLiteral("stdout-file ") + file));
    run = adb({"shell", "am"}, device.environment());
    QCOMPARE(run.out, QByteArray("before\0after\n", 13));
}

void tst_SimDevice::modeChangesAtRunTime()
{
    QVERIFY(device.start());
    QVERIFY(device.setNoDevice(true));
    QCOMPARE(adb({"shell", "am"}, device.environment()).exitCode, 1);
    QVERIFY(device.setNormal());
    QCOMPARE(adb({"shell", "am", "start", "-n", "a/.B"}, device.environment()).exitCode, 0);
    QVERIFY(!device.control(QStringLiteral("delay soon")));
    QCOMPARE(device.shellCommands(), QStringList(QStringLiteral("am start -n a/.B")));
}

void tst_SimDevice::rawRequests_data()
{
    // Requests as bytes on one connection and the bytes the device sends back until it closes.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("version") << QByteArray("000chost:version") << QByteArray("OKAY00040029");
    QTest::newRow("devices") << QByteArray("000chost:devices")
                             << QByteArray("OKAY0013rovadel-sim\tdevice\n");
    QTest::newRow("older transport, raw shell")
            << QByteArray("0012host:transport-any0016shell:am start -n a/.B")
            << QByteArray("OKAYOKAYStarting: Intent { cmp=a/.B }\n");
    QTest::newRow("transport by serial")
            << QByteArray("001ahost:transport:rovadel-sim0009shell:foo")
            << QByteArray("OKAYOKAY/system/bin/sh: foo: not found\n");
    QTest::newRow("unknown serial") << QByteArray("0014host:transport:other")
                                    << QByteArray("FAIL0018device 'other' not found");
    QTest::newRow("v2 packets")
            << QByteArray("000ehost:tport:any0013shell,v2,raw:am foo")
            << QByteArray("OKAY\x01\0\0\0\0\0\0\0OKAY\x02\x15\0\0\0Unknown command: foo\n"
                          "\x03\x01\0\0\0\xff",
                          48);
    QTest::newRow("bad length") << QByteArray("zzzzhost:version")
                                << QByteArray("FAIL000einvalid length");
}

void tst_SimDevice::rawRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    QVERIFY(device.start());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, device.port());
    QVERIFY(socket.waitForConnected(10000));
    socket.write(request);
    QByteArray received;
    QDeadlineTimer deadline(20000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    received += socket.readAll();
    QCOMPARE(received, reply);
}

void tst_SimDevice::readerFallingBehind()
{
    // More records than a pipe holds, none read meanwhile: the device must go on answering
    // (a test blocked in adb reads nothing) and lose none of them.
    QVERIFY(device.start());
    const int requests = 10000;
    for (int i = 0; i < requests; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, device.port());
        QVERIFY(socket.waitForConnected(10000));
        socket.write("000chost:version");
        QByteArray received;
        while (received.size() < 12 && socket.waitForReadyRead(10000))
            received += socket.readAll();
        QCOMPARE(received, QByteArray("OKAY00040029"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(device.records().size(), requests, 30000);
}

void tst_SimDevice::killServerEndsDevice()
{
    QVERIFY(device.start());
    const Run run = adb({"kill-server"}, device.environment());
    QCOMPARE(run.exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!device.isRunning(), 20000);
}

void tst_SimDevice::nothingListeningForksNoServer()
{
    // After the device has gone, the client gives up instead of starting its own server.
    QVERIFY(device.start());
    const QProcessEnvironment environment = device.environment();
    device.stop();
    const Run run = adb({"shell", "am"}, environment);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cannot start server on remote host"), run.err);
    QVERIFY(!run.err.contains("daemon started"));
}

ROVADEL_TEST_MAIN(tst_SimDevice)
#include "tst_simdevice.moc"
