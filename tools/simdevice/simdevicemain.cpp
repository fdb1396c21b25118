// rovadel-simdevice: simulated Android devices behind a loopback adb server, so that the real
// adb client (Debian's 1:29.0.6) sees them attached and runs shell commands on them.
//
// Usage: rovadel-simdevice [options]
//   --port N             listen on 127.0.0.1:N (default 0: a free port, reported on start)
//   --serial S           a device's serial number (default rovadel-sim); repeat it for several
//                        devices, each with its own state ("adb devices" lists them in order)
//   --android N          the devices' Android version (default 14); below 12 "cmd location"
//                        has no "providers" command
//   --refuse-grant       "appops set" is refused, as on some vendor builds
//   --refuse-provider P  add-test-provider P is refused (repeatable)
//   --refuse-location    set-test-provider-location is refused for every provider
//   --no-app             the companion app is not installed: "am start" of its activity
//                        answers Android's "Error type 3", "appops" for it "No UID"
//   --delay MS           answer each shell command MS milliseconds after it arrived
//   --no-device          no device attached: "no devices/emulators found", as a real server
//   --drop               cut the connection halfway through each shell command's answer
//   --output-bytes N     answer each shell command with N bytes of filler text on stdout
//   --binary             answer with "binary:" and the byte values 0 to 255 (NULs included)
//   --stdout-file PATH   answer with the bytes of PATH on stdout
//   --legacy             offer no shell_v2 feature (the client falls back to raw "shell:")
//   --exit-on-stdin-eof  end when standard input closes (for a parent that may die)
//
// The device's shell runs command lists joined by ";", "&&" and new lines, and knows "am start"
// and "am broadcast" (as a phone with the companion app answers them, or without it with
// --no-app), "appops set|get", "getprop ro.build.version.sdk" and "cmd location providers
// add-test-provider | remove-test-provider | set-test-provider-enabled |
// set-test-provider-location" with Android's answers and errors: deviceshell.h lists them.
// Any other program gives "/system/bin/sh: NAME: not found" on stderr, exit 127. The answer
// modes above (--drop to --stdout-file) replace the normal answer (exit 0, nothing on stderr).
//
// Devices are chosen as a real server chooses them: by serial (host:transport:S,
// host:tport:serial:S, host-serial:S:...), by transport id (counted from 1), or as the only
// one (host:tport:any and friends), which with two devices fails with "more than one
// device/emulator".
//
// Standard output carries one JSON object per line:
//   {"event":"listening","port":N,"serial":S,"serials":[...]}  once, when the server is ready
//   {"event":"mode",...}                         the modes, at start and after each change
//   {"event":"state","serial":S,"mockLocation":M,"mockLocationAllowed":B,
//    "providers":[{"name":P,"enabled":B,"flags":[...]},...]}
//                                                a device's state, at start and whenever a
//                                                command or a reboot changed it
//   {"event":"location","serial":S,"provider":P,"latitude":LAT,"longitude":LON,"accuracy":A,
//    "timeMs":T,"enabled":B,"receivedMs":T1,"receivedEpochMs":E1,"service":..,"protocol":..,
//    "command":C}                                one per location a test provider took, before
//                                                the request record of its command; enabled
//                                                tells whether apps saw it
//   {"event":"app","serial":S,"action":A,"data":D,"latitude":LAT,"longitude":LON,"speed":N,
//    "allowed":B,"receivedMs":T1,"receivedEpochMs":E1,"command":C}
//                                                one per broadcast the companion app's receiver
//                                                got, before the request record; A is
//                                                "set-location", "restore" or the action given;
//                                                latitude, longitude and speed when the data and
//                                                extra carry them; allowed tells whether the app
//                                                was the selected mock location app
//   {"event":"request","service":S,"protocol":P,"command":C,"answer":A,"serial":D,
//    "receivedMs":T1,"answeredMs":T2,"receivedEpochMs":E1,"answeredEpochMs":E2,"exitCode":X,...}
//                                                one per request, once it has been answered
// P is "host", "shell_v2", "shell" or "device"; A is "okay", "fail" (with "failure") or
// "dropped"; C is the shell command line as the device received it; D the device's serial
// once the request named one. T1/T2 are milliseconds of the monotonic clock that
// QElapsedTimer::msecsSinceReference() reads in any process, E1/E2 milliseconds since the
// epoch; a location's T1 is when the provider took it. A record is written before its answer
// is sent, so a client that has ended always finds its command recorded.
//
// Standard input takes one control line at a time, answered with a "mode" line:
//   delay MS | no-device on|off | drop on|off | output-bytes N|off | binary on|off |
//   stdout-file PATH|off | legacy on|off | android N | refuse-grant on|off | app on|off |
//   refuse-provider P|off | refuse-location on|off | reboot [SERIAL] (the device, or every device,
//   forgets its test providers; app-op modes stay) | normal (the answer modes back to their
//   defaults; devices and what they are stay)
// "adb kill-server" ends the simulated device, as it ends a real server.
//
// Point adb at it with ANDROID_ADB_SERVER_ADDRESS=127.0.0.1 and ANDROID_ADB_SERVER_PORT=N:
// with that address the client never forks a server of its own, even when nothing listens.

#include "adbserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {
bool readStdoutFile(DeviceMode &mode, const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    mode.stdoutFile = path;
    mode.stdoutFileBytes = file.readAll();
    mode.hasStdoutFile = true;
    return true;
}

bool parseSwitch(const QString &value, bool *on)
{
    if (value == QLatin1String("on"))
        *on = true;
    else if (value == QLatin1String("off"))
        *on = false;
    else
        return false;
    return true;
}

// Applies one control line; false with an error text when the line is not understood.
bool applyControl(DeviceMode &mode, const QString &line, QString *error)
{
    const QString name = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    const QString value = line.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
    bool ok = false;
    if (name == QLatin1String("delay")) {
        const int ms = value.toInt(&ok);
        if (ok && ms >= 0)
            mode.delayMs = ms;
        ok = ok && ms >= 0;
    } else if (name == QLatin1String("no-device")) {
        ok = parseSwitch(value, &mode.noDevice);
    } else if (name == QLatin1String("drop")) {
        ok = parseSwitch(value, &mode.drop);
    } else if (name == QLatin1String("binary")) {
        ok = parseSwitch(value, &mode.binary);
    } else if (name == QLatin1String("legacy")) {
        ok = parseSwitch(value, &mode.legacy);
    } else if (name == QLatin1String("output-bytes")) {
        if (value == QLatin1String("off")) {
            mode.outputBytes = -1;
            ok = true;
        } else {
            const qint64 bytes = value.toLongLong(&ok);
            ok = ok && bytes >= 0 && bytes < (qint64(1) << 30);
            if (ok)
                mode.outputBytes = bytes;
        }
    } else if (name == QLatin1String("stdout-file")) {
        if (value == QLatin1String("off")) {
            mode.hasStdoutFile = false;
            mode.stdoutFileBytes.clear();
            mode.stdoutFile.clear();
            return true;
        }
        return readStdoutFile(mode, value, error);
    } else if (name == QLatin1String("android")) {
        const int version = value.toInt(&ok);
        ok = ok && version >= 1;
        if (ok)
            mode.platform.androidVersion = version;
    } else if (name == QLatin1String("app")) {
        ok = parseSwitch(value, &mode.platform.appInstalled);
    } else if (name == QLatin1String("refuse-grant")) {
        ok = parseSwitch(value, &mode.platform.grantRefused);
    } else if (name == QLatin1String("refuse-location")) {
        ok = parseSwitch(value, &mode.platform.locationRefused);
    } else if (name == QLatin1String("refuse-provider")) {
        ok = !value.isEmpty() && !value.contains(QLatin1Char(' '));
        if (value == QLatin1String("off"))
            mode.platform.refusedProviders.clear();
        else if (ok && !mode.platform.refusedProviders.contains(value))
            mode.platform.refusedProviders << value;
    } else if (name == QLatin1String("normal")) {
        // The answer modes only: which phones are attached and what they are stays.
        const QStringList serials = mode.serials;
        const Platform platform = mode.platform;
        mode = DeviceMode();
        mode.serials = serials;
        mode.platform = platform;
        ok = true;
    }
    if (!ok)
        *error = QStringLiteral("cannot apply \"%1\"").arg(line);
    return ok;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rovadel-simdevice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("A simulated Android device behind a loopback adb server."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Listen on this port."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Answer shell commands after MS ms."),
                                   QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption noDevice(QStringLiteral("no-device"),
                                      QStringLiteral("Report no attached device."));
    const QCommandLineOption drop(QStringLiteral("drop"),
                                  QStringLiteral("Cut connections in the middle of answers."));
    const QCommandLineOption outputBytes(QStringLiteral("output-bytes"),
                                         QStringLiteral("Answer with N bytes of filler."),
                                         QStringLiteral("N"));
    const QCommandLineOption binary(QStringLiteral("binary"),
                                    QStringLiteral("Answer with all byte values."));
    const QCommandLineOption stdoutFile(QStringLiteral("stdout-file"),
                                        QStringLiteral("Answer with the bytes of a file."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption legacy(QStringLiteral("legacy"),
                                    QStringLiteral("Offer no shell protocol v2."));
    const QCommandLineOption serial(QStringLiteral("serial"),
                                    QStringLiteral("Serial number of a device (repeatable)."),
                                    QStringLiteral("S"), QStringLiteral("rovadel-sim"));
    const QCommandLineOption android(QStringLiteral("android"),
                                     QStringLiteral("Android version of the devices."),
                                     QStringLiteral("N"), QStringLiteral("14"));
    const QCommandLineOption refuseGrant(QStringLiteral("refuse-grant"),
                                         QStringLiteral("Refuse appops set."));
    const QCommandLineOption refuseProvider(QStringLiteral("refuse-provider"),
                                            QStringLiteral("Refuse this test provider."),
                                            QStringLiteral("P"));
    const QCommandLineOption refuseLocation(QStringLiteral("refuse-location"),
                                            QStringLiteral("Refuse every test location."));
    const QCommandLineOption noApp(QStringLiteral("no-app"),
                                   QStringLiteral("The companion app is not installed."));
    const QCommandLineOption exitOnEof(QStringLiteral("exit-on-stdin-eof"),
                                       QStringLiteral("End when standard input closes."));
    parser.addOptions({port, delay, noDevice, drop, outputBytes, binary, stdoutFile, legacy, serial,
                       android, refuseGrant, refuseProvider, refuseLocation, noApp, exitOnEof});
    parser.process(app);

    AdbServer::prepareRecordOutput();
    AdbServer server;
    DeviceMode &mode = server.mode;
    QString error;
    bool ok = true;
    mode.serials = parser.values(serial);
    mode.serials.removeDuplicates();
    mode.platform.grantRefused = parser.isSet(refuseGrant);
    mode.platform.locationRefused = parser.isSet(refuseLocation);
    mode.platform.appInstalled = !parser.isSet(noApp);
    for (const QString &provider : parser.values(refuseProvider)) {
        if (!applyControl(mode, QStringLiteral("refuse-provider ") + provider, &error))
            ok = false;
    }
    if (ok && !applyControl(mode, QStringLiteral("android ") + parser.value(android), &error))
        ok = false;
    mode.noDevice = parser.isSet(noDevice);
    mode.drop = parser.isSet(drop);
    mode.binary = parser.isSet(binary);
    mode.legacy = parser.isSet(legacy);
    if (!applyControl(mode, QStringLiteral("delay ") + parser.value(delay), &error))
        ok = false;
    if (ok && parser.isSet(outputBytes)
        && !applyControl(mode, QStringLiteral("output-bytes ") + parser.value(outputBytes), &error))
        ok = false;
    if (ok && parser.isSet(stdoutFile) && !readStdoutFile(mode, parser.value(stdoutFile), &error))
        ok = false;
    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    if (ok && (!portOk || portNumber > 65535)) {
        error = QStringLiteral("bad port %1").arg(parser.value(port));
        ok = false;
    }
    if (!ok) {
        fprintf(stderr, "rovadel-simdevice: %s\n", qPrintable(error));
        return 2;
    }
    if (!server.listen(quint16(portNumber))) {
        fprintf(stderr, "rovadel-simdevice: cannot listen on 127.0.0.1:%u: %s\n", portNumber,
                qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &AdbServer::killRequested, &app, &QCoreApplication::quit);

    QJsonObject listening;
    listening.insert(QStringLiteral("event"), QStringLiteral("listening"));
    listening.insert(QStringLiteral("port"), int(server.port()));
    listening.insert(QStringLiteral("serial"), mode.serials.value(0));
    listening.insert(QStringLiteral("serials"), QJsonArray::fromStringList(mode.serials));
    AdbServer::writeRecord(listening);
    AdbServer::writeRecord(mode.toJson());
    for (const QString &device : qAsConst(mode.serials))
        server.recordState(device, true);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    const bool exitOnStdinEof = parser.isSet(exitOnEof);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            if (exitOnStdinEof)
                app.quit();
            return;
        }
        pending.append(chunk, int(got));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (line.isEmpty())
                continue;
            QString controlError;
            QJsonObject answer = mode.toJson();
            if (line == QLatin1String("reboot") || line.startsWith(QLatin1String("reboot "))) {
                server.reboot(line.mid(7).trimmed());
                AdbServer::writeRecord(mode.toJson());
                continue;
            }
            if (applyControl(mode, line, &controlError))
                answer = mode.toJson();
            else
                answer.insert(QStringLiteral("error"), controlError);
            AdbServer::writeRecord(answer);
        }
    });
    const int code = app.exec();
    AdbServer::finishRecordOutput();
    return code;
}
