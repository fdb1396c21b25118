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
