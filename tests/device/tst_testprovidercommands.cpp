/*
 * Feeds literal command lines, device output and file contents to the bridge's text functions and
 * compares what they return, so the expected values here fix the exact wording of the scripts and
 * markers. Tests with a table come as a pair of slots: the one ending in _data adds columns and
 * named rows, and Qt Test then runs its partner once for each row, which fetches the columns by
 * name. The script and state name tests have no table and compare directly. The tests share no
 * state beyond two constant helpers for the broadcast command, so they can run alone or in any
 * order. Scripts and readers are tied by their echo markers: a changed marker has to change in the
 * script texts and in the sample outputs.
 */
#include "device/testprovider/testprovidercommands.h"

#include <QtTest>

// Lets the enum be a column type, as prepareAnswer_data() needs for its two outcome columns. The
// macro has to stand outside any namespace and before the first use of the type there.
Q_DECLARE_METATYPE(PrepareOutcome)

namespace {
// Ends in a blank after -d, so that the coordinate text can be appended directly.
const QString broadcastHead =
        QStringLiteral("am broadcast -n org.quelbo.rovadel/.MockLocationReceiver -a "
                       "org.quelbo.rovadel.ACTION_SET_LOCATION -d ");

// Builds the two-argument form, with the whole device command in one string after "shell". The
// speed is text, not a number, so that rows can also pass values such as "60.5" that no int could
// hold.
QStringList broadcast(const QString &geo, const QString &speed = QStringLiteral("60"))
{
    return {QStringLiteral("shell"), broadcastHead + geo + QStringLiteral(" --ei speed ") + speed};
}
} // namespace

// The bridge's pure parts: which commands it takes over, what it reads from them and the
// device command lines it builds from what it read.
class tst_TestProviderCommands : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds a table by name: classify_data() fills the rows for classify(). Renaming one
    // slot without the other leaves the test without its data.
    void classify_data();
    void classify();
    void leadingOptions_data();
    void leadingOptions();
    void deviceScripts();
    void prepareAnswer_data();
    void prepareAnswer();
    void asksForPrepare_data();
    void asksForPrepare();
    void stateNames();
    void stateFile_data();
    void stateFile();
    void launchAnswer_data();
    void launchAnswer();
    void processStat_data();
    void processStat();
};

void tst_TestProviderCommands::classify_data()
{
    // The values streamed into a row must match these columns in order and exact type, hence 0.0
    // for the doubles and an int for the enum. Qt Test asserts on a mismatch at run time, not at
    // compile time.
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("request");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<int>("speed");

    const int pass = int(BridgeRequest::PassThrough);
    const int launch = int(BridgeRequest::Launch);
    const int located = int(BridgeRequest::LocationBroadcast);
    const QString component = QStringLiteral("org.quelbo.rovadel/.MainActivity");
    QTest::newRow("launch as five arguments")
            << QStringList {"shell", "am", "start", "-n", component} << launch << 0.0 << 0.0 << 0;
    QTest::newRow("launch as one argument")
            << QStringList {"shell", "am start -n " + component} << launch << 0.0 << 0.0 << 0;
    // Words are what counts, not how they are spread over the arguments: these two strings still
    // hold the four words am, start, -n and the component.
    QTest::newRow("launch with extra blanks")
            << QStringList {"shell", " am  start", "-n " + component + " "} << launch << 0.0 << 0.0
            << 0;
    QTest::newRow("launch of another activity")
            << QStringList {"shell", "am", "start", "-n", "org.quelbo.rovadel/.Other"} << pass
            << 0.0 << 0.0 << 0;
    // A tab does not count as a blank between words, so this line is not recognised as the launch.
    QTest::newRow("launch with a tab")
            << QStringList {"shell", "am\tstart -n " + component} << pass << 0.0 << 0.0 << 0;
    // An option between "shell" and the command also makes it a different command line, which is
    // left to adb.
    QTest::newRow("launch with a shell option")
            << QStringList {"shell", "-T", "am start -n " + component} << pass << 0.0 << 0.0 << 0;

    QTest::newRow("broadcast") << broadcast("geo:52.520000,13.405000") << located << 52.52 << 13.405
                               << 60;
    // Splitting gives eleven words, so with "shell" the command has twelve arguments. It must be
    // read like the two-argument form above.
    QTest::newRow("broadcast as separate words")
            << (QStringList {"shell"}
                + (broadcastHead + "geo:52.520000,13.405000 --ei speed 60")
                          .split(' ', Qt::SkipEmptyParts))
            << located << 52.52 << 13.405 << 60;
    QTest::newRow("negative") << broadcast("geo:-33.868800,-70.669300", "0") << located << -33.8688
                              << -70.6693 << 0;
    QTest::newRow("antimeridian west")
            << broadcast("geo:-16.800000,-179.999999") << located << -16.8 << -179.999999 << 60;
    // The limits themselves belong to the range: 180.000000 is a location, while 180.000001
    // further down is not.
    QTest::newRow("antimeridian east")
            << broadcast("geo:-16.800000,180.000000") << located << -16.8 << 180.0 << 60;
    QTest::newRow("six decimals") << broadcast("geo:48.858371,2.294481", "130") << located
                                  << 48.858371 << 2.294481 << 130;
    // Zero is a real result here. classify() presets the coordinates to -1, so this row fails if
    // the function recognises the command but does not store what it read.
    QTest::newRow("origin") << broadcast("geo:0.000000,0.000000") << located << 0.0 << 0.0 << 60;
    // The window's text for a coordinate in (-0.0000005, 0).
    QTest::newRow("minus zero") << broadcast("geo:-0.000000,-0.000000") << located << 0.0 << 0.0
                                << 60;
    QTest::newRow("poles") << broadcast("geo:-90.000000,-180.000000") << located << -90.0 << -180.0
                           << 60;

    // The window's form, but no place on Earth: read, and never a location command.
    const int outside = int(BridgeRequest::LocationOutOfRange);
    QTest::newRow("latitude 91") << broadcast("geo:91.000000,0.000000") << outside << 91.0 << 0.0
                                 << 60;
    // One step of the sixth decimal past the limit, the smallest excess this notation can express.
    // It fails if the value is rounded before the range check.
    QTest::newRow("latitude just below -90")
            << broadcast("geo:-90.000001,0.000000") << outside << -90.000001 << 0.0 << 60;
    QTest::newRow("longitude just over 180")
            << broadcast("geo:0.000000,180.000001") << outside << 0.0 << 180.000001 << 60;
    // Three digits before the point still have the window's form, so -999.000000 is read and found
    // out of range. 1000.000000, in the list below, has four and is not taken as a coordinate at
    // all.
    QTest::newRow("longitude -999")
            << broadcast("geo:0.000000,-999.000000") << outside << 0.0 << -999.0 << 60;

    // Anything else passes through unchanged: it never reaches a location command.
    const QStringList malformed {
            "geo:52.52,13.405",
            "geo:52.5200000,13.405000",
            "geo:nan,13.405000",
            "geo:inf,13.405000",
            "geo:1e2,13.405000",
            "geo:+52.520000,13.405000",
            "geo:52.520000,13.405000,0.000000",
            "geo:52.520000;reboot,13.405000",
            "geo:52.520000,13.405000;reboot",
            "geo:52.520000,$(reboot)",
            "geo:52,520000,13.405000",
            "geo:52.520000",
            "geo: 52.520000,13.405000",
            "geo:99999999999999999999.000000,0.000000",
            "geo:1000.000000,0.000000",
            "geo:052.520000,13.405000",
            "geo:-.000000,13.405000",
            "geo:--1.000000,13.405000",
            "52.520000,13.405000",
    };
    // The text itself names the row, so a failure shows which form was accepted. The list varies
    // one thing at a time: two or seven decimals instead of six, a plus sign, a leading zero, no
    // digit before the point, a comma as decimal point, a third coordinate, or characters such as
    // ';' and '$(' that mean something to a shell.
    for (const QString &geo : malformed)
        QTest::newRow(qPrintable(geo)) << broadcast(geo) << pass << 0.0 << 0.0 << 0;
    QTest::newRow("speed with decimals")
            << broadcast("geo:52.520000,13.405000", "60.5") << pass << 0.0 << 0.0 << 0;
    // 99999999999 is made of digits alone but does not fit a 32-bit int, so the conversion has to
    // be checked as well as the form.
    QTest::newRow("speed too large")
            << broadcast("geo:52.520000,13.405000", "99999999999") << pass << 0.0 << 0.0 << 0;
    // The command must match to its end: a correct beginning followed by one more word is not
    // enough.
    QTest::newRow("a word more") << QStringList {"shell",
                                                 broadcastHead
                                                         + "geo:1.000000,2.000000 --ei speed 60 x"}
                                 << pass << 0.0 << 0.0 << 0;
    // replace() changes the string it is called on, so it works on a copy of the constant.
    QTest::newRow("another receiver")
            << QStringList {"shell",
                            QString(broadcastHead).replace("MockLocationReceiver", "Other")
                                    + "geo:1.000000,2.000000 --ei speed 60"}
            << pass << 0.0 << 0.0 << 0;

    QTest::newRow("restore-location") << QStringList {"restore-location"}
                                      << int(BridgeRequest::RestoreLocation) << 0.0 << 0.0 << 0;
    // The bridge's own command takes no arguments. With one it is no longer recognised and goes to
    // adb like other unknown commands.
    QTest::newRow("restore-location with a word")
            << QStringList {"restore-location", "gps"} << pass << 0.0 << 0.0 << 0;
    QTest::newRow("devices") << QStringList {"devices"} << pass << 0.0 << 0.0 << 0;
    QTest::newRow("shell alone") << QStringList {"shell"} << pass << 0.0 << 0.0 << 0;
    // An empty list must be classified too, so the function cannot look at a first word without
    // checking that there is one.
    QTest::newRow("nothing") << QStringList() << pass << 0.0 << 0.0 << 0;
}

void tst_TestProviderCommands::classify()
{
    QFETCH(QStringList, command);
    QFETCH(int, request);
    BroadcastLocation location;
    // -1 differs from the coordinates in the rows that are compared below, so a value that was
    // never written cannot pass for a result.
    location.latitude = location.longitude = -1;
    QCOMPARE(int(classifyBridgeRequest(command, &location)), request);
    // The coordinates and speed are compared for these two answers alone. In the other rows the
    // zeros merely fill the columns and say nothing about what the function leaves in location.
    if (request == int(BridgeRequest::LocationBroadcast)
        || request == int(BridgeRequest::LocationOutOfRange)) {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(int, speed);
        // QCOMPARE allows doubles a relative difference of about 1e-12, far less than a millionth
        // of a degree at 180. Where 0.0 is expected nothing but zero passes, though -0.0 counts as
        // equal, which is why the sign is checked on script text in deviceScripts().
        QCOMPARE(location.latitude, latitude);
        QCOMPARE(location.longitude, longitude);
        QCOMPARE(location.speedKmh, speed);
    }
}

void tst_TestProviderCommands::leadingOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("understood");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("serial");

    QTest::newRow("none") << QStringList {"shell", "ls"} << true << QStringList()
                          << QStringList {"shell", "ls"} << QString();
    // Qt Test stores a plain literal as a QString, so "A1" fits the serial column without a
    // conversion.
    QTest::newRow("-s") << QStringList {"-s", "A1", "shell", "ls"} << true
                        << QStringList {"-s", "A1"} << QStringList {"shell", "ls"} << "A1";
    // A value written onto its option stays one argument in the options, "-s0123", while the
    // serial is taken out as "0123".
    QTest::newRow("-s written on") << QStringList {"-s0123", "devices"} << true
                                   << QStringList {"-s0123"} << QStringList {"devices"} << "0123";
    // Here -t, -H, -P and -L take the argument after them, and -d, -e and -a stand alone. If one
    // of them were put in the wrong group, the command would begin too early or too late. Without
    // -s the serial stays empty.
    QTest::newRow("all of them") << QStringList {"-d",   "-e", "-a",         "-t",
                                                 "3",    "-H", "h",          "-P",
                                                 "5038", "-L", "tcp:h:5038", "restore-location"}
                                 << true
                                 << QStringList {"-d", "-e", "-a",   "-t", "3",         "-H",
                                                 "h",  "-P", "5038", "-L", "tcp:h:5038"}
                                 << QStringList {"restore-location"} << QString();
    // The lone -s is expected in both lists, so when understood is false, options and command
    // joined together need not give the arguments back.
    QTest::newRow("value missing")
            << QStringList {"-s"} << false << QStringList {"-s"} << QStringList {"-s"} << QString();
    QTest::newRow("unknown option") << QStringList {"--version"} << false << QStringList()
                                    << QStringList {"--version"} << QString();
    // Reading stops at the first unknown option. What was understood before it stays in options,
    // and the command begins with the unknown word itself.
    QTest::newRow("unknown after known")
            << QStringList {"-d", "-x", "devices"} << false << QStringList {"-d"}
            << QStringList {"-x", "devices"} << QString();
}

void tst_TestProviderCommands::leadingOptions()
{
    QFETCH(QStringList, arguments);
    const AdbInvocation invocation = splitAdbInvocation(arguments);
    // QTEST fetches the column named in its second argument and compares it with the value, so
    // just the input needs a QFETCH.
    QTEST(invocation.understood, "understood");
    QTEST(invocation.options, "options");
    QTEST(invocation.command, "command");
    QTEST(invocation.serial, "serial");
}

// Compares whole scripts, since the order of the commands and the choice between ';' and '&&'
// decide what runs after a failure. The steps share one location that is changed on the way, so
// moving a step can change the text it should expect.
void tst_TestProviderCommands::deviceScripts()
{
    BroadcastLocation location;
    location.latitude = -16.8;
    location.longitude = -179.999999;
    // The commands are joined by ';', so the network provider gets the location even if gps
    // refuses it. Coordinates are written with six decimals: with five, -179.999999 would become
    // -180.00000.
    QCOMPARE(setLocationScript({"gps", "network"}, location),
             QStringLiteral("cmd location providers set-test-provider-location gps --location "
                            "-16.800000,-179.999999 --accuracy 5; cmd location providers "
                            "set-test-provider-location network --location -16.800000,-179.999999 "
                            "--accuracy 5"));
    // Only known names reach a device command, whatever a state file held.
    QCOMPARE(setLocationScript({"gps;reboot", "fused"}, location),
             QStringLiteral("cmd location providers set-test-provider-location fused --location "
                            "-16.800000,-179.999999 --accuracy 5"));
    // The first echo proves that a shell on the device ran at all. The ';' lets the later removals
    // run when an earlier provider was not there to remove.
    QCOMPARE(removeProvidersScript(testProviderNames()),
             QStringLiteral("echo rovadel-shell; cmd location providers remove-test-provider gps; "
                            "cmd location providers remove-test-provider network; cmd location "
                            "providers remove-test-provider fused"));
    // A marker after '&&' is printed only if the command before it succeeded. The add command is
    // followed by ';' instead, so enabling is tried even when adding fails, and the ready marker
    // depends on enabling alone.
    QCOMPARE(prepareProvidersScript({"gps"}),
             QStringLiteral("echo rovadel-shell; appops set com.android.shell "
                            "android:mock_location allow && echo rovadel-granted; cmd location "
                            "providers add-test-provider gps --supportsAltitude --supportsSpeed "
                            "--supportsBearing; cmd location providers set-test-provider-enabled "
                            "gps true && echo rovadel-ready-gps"));
    // With true as second argument the restore broadcast follows the removals, again after ';', so
    // a failed removal does not hold it back.
    QCOMPARE(removeProvidersScript({"gps"}, true),
             QStringLiteral("echo rovadel-shell; cmd location providers remove-test-provider gps; "
                            "am broadcast -n org.quelbo.rovadel/.MockLocationReceiver -a "
                            "org.quelbo.rovadel.ACTION_RESTORE_LOCATION"));
    // The SDK level is printed between two markers, which is how readLaunchAnswer() can tell it
    // from the output of am start.
    QCOMPARE(launchProbeScript(),
             QStringLiteral("echo rovadel-shell; getprop ro.build.version.sdk; echo "
                            "rovadel-launch; am start -n org.quelbo.rovadel/.MainActivity"));
    QCOMPARE(selectAppScript(),
             QStringLiteral("echo rovadel-shell; appops set org.quelbo.rovadel "
                            "android:mock_location allow && echo rovadel-granted"));
    // What the log shows: one device command a line, no markers.
    QCOMPARE(shownDeviceCommands(launchProbeScript()),
             QStringList({"getprop ro.build.version.sdk",
                          "am start -n org.quelbo.rovadel/.MainActivity"}));
    // A command loses its "&& echo" marker, and commands joined by '&&' are shown apart: the
    // enable and set commands are one chain in the script and two lines here.
    QCOMPARE(shownDeviceCommands(prepareProvidersScript({"gps"}, &location)),
             QStringList({"appops set com.android.shell android:mock_location allow",
                          "cmd location providers add-test-provider gps --supportsAltitude "
                          "--supportsSpeed --supportsBearing",
                          "cmd location providers set-test-provider-enabled gps true",
                          "cmd location providers set-test-provider-location gps --location "
                          "-16.800000,-179.999999 --accuracy 5"}));
    // "-0.000000" as the window wrote it, read back.
    double zero = 1;
    // Starting at 1 shows that the function really stores a value. The script below must then say
    // 0.000000 without the minus sign, a difference that comparing the doubles would not reveal.
    QVERIFY(parseFixedCoordinate(QStringLiteral("-0.000000"), &zero));
    location.latitude = zero;
    QCOMPARE(shownDeviceCommands(setLocationScript({"gps"}, location)),
             QStringList("cmd location providers set-test-provider-location gps --location "
                         "0.000000,-179.999999 --accuracy 5"));
    // Puts back the latitude that the next expected text contains, after the zero used just above.
    location.latitude = -16.8;
    // With a location, the set command hangs on the ready marker by '&&'. The located marker
    // therefore implies that enabling succeeded too, a rule readPrepareAnswer() also applies when
    // it reads the output.
    QCOMPARE(prepareProvidersScript({"network"}, &location),
             QStringLiteral("echo rovadel-shell; appops set com.android.shell "
                            "android:mock_location allow && echo rovadel-granted; cmd location "
                            "providers add-test-provider network --supportsAltitude "
                            "--supportsSpeed --supportsBearing; cmd location providers "
                            "set-test-provider-enabled network true && echo "
                            "rovadel-ready-network && cmd location providers "
                            "set-test-provider-location network --location "
                            "-16.800000,-179.999999 --accuracy 5 && echo "
                            "rovadel-located-network"));
}

void tst_TestProviderCommands::prepareAnswer_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("shellRan");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QStringList>("ready");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("located");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<PrepareOutcome>("launched");  // the script run without a location
    QTest::addColumn<PrepareOutcome>("broadcast"); // and with one

    // One output is judged twice. All three providers are ready, which is enough without a
    // location, but no located marker was printed, so with a location the same answer means
    // LocationRefused.
    QTest::newRow("all ready") << QByteArray("rovadel-shell\nrovadel-granted\nrovadel-ready-gps\n"
                                             "rovadel-ready-network\nrovadel-ready-fused\n")
                               << true << true << QStringList {"gps", "network", "fused"}
                               << QStringList() << QStringList() << QByteArray()
                               << PrepareOutcome::Ready << PrepareOutcome::LocationRefused;
    // Markers are recognised with "\r\n" as well, and the text between them keeps its own line
    // ends. The output names network before gps, yet ready lists gps first: the order is that of
    // the names passed in, not of arrival.
    QTest::newRow("fused refused, device text kept")
            << QByteArray("rovadel-shell\r\nrovadel-granted\r\nrovadel-ready-network\r\nsome "
                          "text\r\nrovadel-ready-gps\r\n")
            << true << true << QStringList {"gps", "network"} << QStringList {"fused"}
            << QStringList() << QByteArray("some text\r\n") << PrepareOutcome::Ready
            << PrepareOutcome::LocationRefused;
    // A provider counts as located only after it is ready, as the script orders them.
    QTest::newRow("the location taken by network")
            << QByteArray("rovadel-shell\nrovadel-granted\nrovadel-ready-gps\n"
                          "rovadel-ready-network\nrovadel-located-network\nrovadel-located-fused\n")
            << true << true << QStringList {"gps", "network"} << QStringList {"fused"}
            << QStringList {"network"} << QByteArray() << PrepareOutcome::Ready
            << PrepareOutcome::Ready;
    // The grant worked but no provider became ready, which gives NoProviderCommands with or
    // without a location. The device's message is kept so that it can still be shown.
    QTest::newRow("no provider commands")
            << QByteArray("rovadel-shell\nrovadel-granted\nUnknown command: providers\n") << true
            << true << QStringList() << testProviderNames() << QStringList()
            << QByteArray("Unknown command: providers\n") << PrepareOutcome::NoProviderCommands
            << PrepareOutcome::NoProviderCommands;
    // The missing grant is judged before the missing providers, otherwise this row would give
    // NoProviderCommands.
    QTest::newRow("grant refused")
            << QByteArray("rovadel-shell\n") << true << false << QStringList()
            << testProviderNames() << QStringList() << QByteArray() << PrepareOutcome::GrantRefused
            << PrepareOutcome::GrantRefused;
    // Without the first marker nothing is known about the device, so the failure is put down to
    // adb and not to a refused grant.
    QTest::newRow("shell never ran") << QByteArray() << false << false << QStringList()
                                     << testProviderNames() << QStringList() << QByteArray()
                                     << PrepareOutcome::AdbFailed << PrepareOutcome::AdbFailed;
    // A marker for a name that was not asked for makes no provider ready, but it is still removed
    // from the remaining text. The last line has no line end, and none may be added to it.
    QTest::newRow("unknown provider marker")
            << QByteArray("rovadel-shell\nrovadel-ready-passive\nend") << true << false
            << QStringList() << testProviderNames() << QStringList() << QByteArray("end")
            << PrepareOutcome::GrantRefused << PrepareOutcome::GrantRefused;
}

void tst_TestProviderCommands::prepareAnswer()
{
    QFETCH(QByteArray, output);
    const PrepareAnswer answer = readPrepareAnswer(testProviderNames(), output);
    QTEST(answer.shellRan, "shellRan");
    QTEST(answer.granted, "granted");
    QTEST(answer.ready, "ready");
    QTEST(answer.refused, "refused");
    QTEST(answer.located, "located");
    QTEST(answer.standardOutput, "rest");
    QTEST(prepareOutcome(answer, false), "launched");
    // With a location a single located provider is enough for Ready: in the row where network
    // alone took it, gps is ready without it and fused is refused.
    QTEST(prepareOutcome(answer, true), "broadcast");
}

void tst_TestProviderCommands::asksForPrepare_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("asks");

    // Puts the exception on the second line, below a fixed first line, so the check has to look
    // beyond the start of the answer.
    const auto failed = [](const char *exception) {
        return "Exception occurred while executing 'set-test-provider-location':\n"
                + QByteArray(exception) + '\n';
    };
    QTest::newRow("nothing") << QByteArray() << false;
    // The class of the exception does not decide: the SecurityException about MOCK_LOCATION asks
    // for preparation, while the one about sending a broadcast further down does not. The same
    // holds for the IllegalArgumentException rows.
    QTest::newRow("no grant") << failed("java.lang.SecurityException: com.android.shell from uid "
                                        "2000 not allowed to perform MOCK_LOCATION")
                              << true;
    QTest::newRow("provider missing")
            << failed("java.lang.IllegalArgumentException: provider doesn't exist: gps") << true;
    QTest::newRow("the phone's own provider")
            << failed("java.lang.IllegalArgumentException: gps provider is not a test provider")
            << true;
    // The same text appears in prepareAnswer_data(), where it leads to NoProviderCommands.
    QTest::newRow("Android 11") << QByteArray("Unknown command: providers\n") << true;
    // Preparing again would not change these: each location would cost a second adb run.
    QTest::newRow("an option the phone does not take")
            << failed("java.lang.IllegalArgumentException: Received unexpected option: --speed")
            << false;
    QTest::newRow("another permission")
            << failed("java.lang.SecurityException: Permission Denial: not allowed to send "
                      "broadcast")
            << false;
    QTest::newRow("no device") << QByteArray("error: no devices/emulators found\n") << false;
    QTest::newRow("no cmd") << QByteArray("/system/bin/sh: cmd: not found\n") << false;
}

void tst_TestProviderCommands::asksForPrepare()
{
    QFETCH(QByteArray, answer);
    // The device's words come on either stream, depending on the shell protocol.
    QTEST(answerAsksForPrepare(answer, QByteArray()), "asks");
    QTEST(answerAsksForPrepare(QByteArray(), answer), "asks");
}

void tst_TestProviderCommands::stateNames()
{
    // Keeps the host and the last argument fixed, so that a difference between two names can come
    // only from the options, the serial or the port. Names are compared with each other and never
    // with a literal, which leaves their format free to change.
    const auto name = [](const QStringList &arguments, const QString &androidSerial,
                         const QString &port) {
        return bridgeStateName(splitAdbInvocation(arguments), androidSerial,
                               QStringLiteral("127.0.0.1"), port, QString());
    };
    const QStringList shell {"shell", "ls"};
    // -s and ANDROID_SERIAL address the same phone; -s wins over the variable, as for adb.
    QCOMPARE(name(QStringList {"-s", "A"} + shell, QString(), "5037"), name(shell, "A", "5037"));
    QCOMPARE(name(QStringList {"-s", "A"} + shell, "B", "5037"), name(shell, "A", "5037"));
    // Two phones, or in the next line two server ports, must not share a name, or the state of one
    // would be taken for that of the other.
    QVERIFY(name(shell, "A", "5037") != name(shell, "B", "5037"));
    QVERIFY(name(shell, "A", "5037") != name(shell, "A", "5038"));
    // Neither side has a serial here, so the -d option itself has to enter the name.
    QVERIFY(name(shell, QString(), "5037") != name(QStringList {"-d"} + shell, QString(), "5037"));
    // -P wins over the port passed in, as -s wins over the variable: 5038 given either way leads
    // to the same name.
    QVERIFY(name(QStringList {"-P", "5038"} + shell, "A", "5037") == name(shell, "A", "5038"));
}

void tst_TestProviderCommands::stateFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("providers");
    QTest::addColumn<bool>("app");
    QTest::addColumn<int>("sdk");
    QTest::addColumn<qint64>("ownerPid");
    QTest::addColumn<quint64>("generation");

    QTest::newRow("empty") << QByteArray() << QStringList() << false << 0 << qint64(0)
                           << quint64(0);
    // This form is a bare list of names without a key. It must still be read, with the other
    // fields left at their zero values.
    QTest::newRow("an earlier bridge's")
            << QByteArray("gps,network\n") << QStringList {"gps", "network"} << false << 0
            << qint64(0) << quint64(0);
    // The providers keep the order of the file, network before gps. The owner line holds two
    // numbers, and the columns check the first, 4242; grant-refused has no column either.
    QTest::newRow("whole") << QByteArray(
            "providers=network,gps\napp=1\nsdk=34\ngrant-refused=0\nowner=4242 "
            "98765\ngeneration=7\n")
                           << QStringList {"network", "gps"} << true << 34 << qint64(4242)
                           << quint64(7);
    // Foreign or broken files: only names of the fixed list, only plain numbers.
    QTest::newRow("foreign provider")
            << QByteArray("providers=gps;reboot,fused,gps,x\n") << QStringList {"fused", "gps"}
            << false << 0 << qint64(0) << quint64(0);
    // Numbers are taken whole or not at all: "31x" gives 0, not 31, and "1e3" is not 1000. "1 5"
    // is two plain numbers, yet it is expected to leave no owner.
    QTest::newRow("bad numbers") << QByteArray(
            "sdk=-1\nowner=1 5\ngeneration=1e3\napp=yes\nsdk=31x\n")
                                 << QStringList() << false << 0 << qint64(0) << quint64(0);
    // An owner needs both numbers. The incomplete line is dropped by itself, and sdk on the next
    // line is still read.
    QTest::newRow("owner without start") << QByteArray("owner=4242\nsdk=30\n") << QStringList()
                                         << false << 30 << qint64(0) << quint64(0);
    // The length is given because the data begins with a zero byte, at which a plain literal would
    // end. The last line contains "app=1" but starts with '=', so it must not set the app flag.
    QTest::newRow("binary") << QByteArray("\0\xff\xfe=\n=\n\n==app=1", 15) << QStringList() << false
                            << 0 << qint64(0) << quint64(0);
}

void tst_TestProviderCommands::stateFile()
{
    QFETCH(QByteArray, contents);
    // The round trip below starts from this state, not from the file, so rejected entries need not
    // come back. Defaults such as no owner do have to survive being written and read.
    const BridgeState state = readBridgeState(contents);
    QTEST(state.providers, "providers");
    QTEST(state.companionApp, "app");
    QTEST(state.sdk, "sdk");
    QTEST(state.ownerPid, "ownerPid");
    QTEST(state.generation, "generation");
    // What is written reads back the same.
    QVERIFY(readBridgeState(writeBridgeState(state)) == state);
}

void tst_TestProviderCommands::launchAnswer_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<bool>("shellRan");
    QTest::addColumn<int>("sdk");
    QTest::addColumn<bool>("app");
    QTest::addColumn<QByteArray>("rest");

    const QByteArray starting("Starting: Intent { cmp=org.quelbo.rovadel/.MainActivity }\n");
    const QByteArray missing("Error type 3\nError: Activity class "
                             "{org.quelbo.rovadel/org.quelbo.rovadel.MainActivity} does not "
                             "exist.\n");
    QTest::newRow("Android 14 with the app") << "rovadel-shell\n34\nrovadel-launch\n" + starting
                                             << QByteArray() << true << 34 << true << starting;
    // am prints its "Starting" line even when the activity is missing, so that line proves
    // nothing. The error text decides, here on the error stream and in the next row on standard
    // output.
    QTest::newRow("Android 12 without the app")
            << "rovadel-shell\r\n31\r\nrovadel-launch\r\n" + starting << missing << true << 31
            << false << starting;
    QTest::newRow("the error on stdout")
            << "rovadel-shell\n30\nrovadel-launch\n" + starting + missing << QByteArray() << true
            << 30 << false << starting + missing;
    // An unreadable level costs nothing but the level: sdk is 0, the app still counts as
    // installed, and the line stays in the remaining text instead of being swallowed.
    QTest::newRow("no level") << "rovadel-shell\n\nrovadel-launch\n" + starting << QByteArray()
                              << true << 0 << true << "\n" + starting;
    // The level has to be the whole line. Reading just the leading digits would give 31 and lose
    // the rest of the text.
    QTest::newRow("a level that does not read")
            << "rovadel-shell\n31; reboot\nrovadel-launch\n" + starting << QByteArray() << true << 0
            << true << "31; reboot\n" + starting;
    QTest::newRow("no device") << QByteArray() << QByteArray("error: no devices/emulators found\n")
                               << false << 0 << false << QByteArray();
    // No error was printed, but the launch marker is missing too. The app counts as installed only
    // if the launch was reached, while the level read before that is kept.
    QTest::newRow("shell ended early") << QByteArray("rovadel-shell\n34\n") << QByteArray() << true
                                       << 34 << false << QByteArray();
}

void tst_TestProviderCommands::launchAnswer()
{
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, error);
    const LaunchAnswer answer = readLaunchAnswer(output, error);
    QTEST(answer.shellRan, "shellRan");
    QTEST(answer.sdk, "sdk");
    QTEST(answer.appInstalled, "app");
    QTEST(answer.standardOutput, "rest");
}

void tst_TestProviderCommands::processStat_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<char>("state");
    QTest::addColumn<quint64>("start");

    // Follows the state letter in Linux's /proc/<pid>/stat, where the state is field 3. The number
    // n here is therefore field n + 3: 18 is field 21, and 987654 falls on field 22, the start
    // time.
    const QByteArray tail(" 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 20 21\n");
    QTest::newRow("plain") << "4242 (rovadel) S" + tail << true << 'S' << quint64(987654);
    // The name may itself contain blanks and parentheses, so the fields have to be counted from
    // the last ')'. Counting from the first would take b for the state instead of Z.
    QTest::newRow("blanks and parentheses in the name")
            << "4242 (a) b (c) Z" + tail << true << 'Z' << quint64(987654);
    // The state letter can be read here but the start time is missing. That makes the whole read
    // fail, and the S must not be handed back.
    QTest::newRow("cut short") << QByteArray("4242 (rovadel) S 1 2") << false << char(0)
                               << quint64(0);
    QTest::newRow("no name") << QByteArray("4242 S 1 2 3") << false << char(0) << quint64(0);
    QTest::newRow("empty") << QByteArray() << false << char(0) << quint64(0);
}

void tst_TestProviderCommands::processStat()
{
    QFETCH(QByteArray, stat);
    // Both start at 0, the value the failing rows expect afterwards, so a failed read that leaves
    // half a result behind is noticed.
    char state = 0;
    quint64 start = 0;
    QTEST(readProcessStat(stat, &state, &start), "reads");
    QTEST(state, "state");
    QTEST(start, "start");
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_TestProviderCommands)
#include "tst_testprovidercommands.moc"
