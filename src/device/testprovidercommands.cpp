#include "testprovidercommands.h"

#include "adbcommands.h"
#include "track/coordinates.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <cmath>

namespace {
const QLatin1String shellMarker("rovadel-shell");
const QLatin1String grantedMarker("rovadel-granted");
const QLatin1String readyMarker("rovadel-ready-");
const QLatin1String locatedMarker("rovadel-located-");

// The words the device's shell finds in what adb hands it: adb joins its arguments with
// blanks, so only blanks separate here. Any other white space stays inside a word, where it
// matches none of the fixed words and the command passes through.
QStringList deviceWords(const QStringList &arguments)
{
    QStringList words;
    for (const QString &argument : arguments)
        words += argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words;
}

// The words the device gets from one of the window's own commands, after "shell": the bridge
// recognises exactly what the window sends.
QStringList windowDeviceWords(const QString &commandLine)
{
    QString line = commandLine;
    return deviceWords({line.remove(QLatin1Char('"'))}).mid(1);
}

bool parseSpeed(const QString &text, int *value)
{
    static const QRegularExpression form(QStringLiteral("^-?[0-9]{1,10}$"));
    if (!form.match(text).hasMatch())
        return false;
    bool ok = false;
    const int speed = text.toInt(&ok);
    if (!ok || QString::number(speed) != text)
        return false;
    *value = speed;
    return true;
}

bool parseGeo(const QString &text, double *latitude, double *longitude)
{
    if (!text.startsWith(QLatin1String("geo:")))
        return false;
    const QStringList parts = text.mid(4).split(QLatin1Char(','));
    return parts.size() == 2 && parseFixedCoordinate(parts.at(0), latitude)
            && parseFixedCoordinate(parts.at(1), longitude);
}

QString providerCommand(const QString &verb, const QString &provider)
{
    return QStringLiteral("cmd location providers %1 %2").arg(verb, provider);
}

// Only names of the fixed list reach a device command.
QStringList knownProviders(const QStringList &providers)
{
    QStringList known;
    for (const QString &provider : providers) {
        if (testProviderNames().contains(provider) && !known.contains(provider))
            known.append(provider);
    }
    return known;
}
} // namespace

AdbInvocation splitAdbInvocation(const QStringList &arguments)
{
    AdbInvocation invocation;
    int index = 0;
    for (; index < arguments.size(); ++index) {
        const QString &word = arguments.at(index);
        if (word == QLatin1String("-d") || word == QLatin1String("-e")
            || word == QLatin1String("-a")) {
            invocation.usb = invocation.usb || word == QLatin1String("-d");
            invocation.emulator = invocation.emulator || word == QLatin1String("-e");
            invocation.options.append(word);
            continue;
        }
        // -s SERIAL, -t ID, -H HOST, -P PORT, -L SOCKET, the value also written on (-s0123).
        if (word.size() < 2 || word.at(0) != QLatin1Char('-')
            || !QStringLiteral("stHPL").contains(word.at(1))) {
            invocation.understood = !word.startsWith(QLatin1Char('-'));
            break;
        }
        QString value = word.mid(2);
        invocation.options.append(word);
        if (value.isEmpty()) {
            if (index + 1 == arguments.size()) {
                invocation.understood = false;
                break;
            }
            value = arguments.at(++index);
            invocation.options.append(value);
        }
        QString *field[] = {&invocation.serial, &invocation.transportId, &invocation.host,
                            &invocation.port, &invocation.socket};
        *field[QStringLiteral("stHPL").indexOf(word.at(1))] = value;
    }
    invocation.command = arguments.mid(index);
    return invocation;
}

BridgeRequest classifyBridgeRequest(const QStringList &command, BroadcastLocation *location)
{
    if (command == QStringList(QStringLiteral("restore-location")))
        return BridgeRequest::RestoreLocation;
    if (command.isEmpty() || command.first() != QLatin1String("shell"))
        return BridgeRequest::PassThrough;
    const QStringList words = deviceWords(command.mid(1));
    static const QStringList launchWords = windowDeviceWords(launchCommand());
    if (words == launchWords)
        return BridgeRequest::Launch;

    // Every word of a broadcast but its geo: URI and its speed, which are read.
    static const QStringList broadcastWords = windowDeviceWords(locationBroadcast(0, 0, 0));
    static const int geo = broadcastWords.indexOf(QRegularExpression(QStringLiteral("geo:.*")));
    const int speed = broadcastWords.size() - 1;
    BroadcastLocation parsed;
    if (geo < 0 || words.size() != broadcastWords.size()
        || words.mid(0, geo) != broadcastWords.mid(0, geo)
        || words.mid(geo + 1, speed - geo - 1) != broadcastWords.mid(geo + 1, speed - geo - 1)
        || !parseGeo(words.at(geo), &parsed.latitude, &parsed.longitude)
        || !parseSpeed(words.at(speed), &parsed.speedKmh))
        return BridgeRequest::PassThrough;
    if (location)
        *location = parsed;
    return BridgeRequest::LocationBroadcast;
}

bool parseFixedCoordinate(const QString &text, double *value)
{
    static const QRegularExpression form(QStringLiteral("^-?[0-9]+\\.[0-9]{6}$"));
    if (!form.match(text).hasMatch())
        return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    // Written back the same way, or it is not what the window sends (and a huge integer part
    // would not survive the number).
    if (!ok || !std::isfinite(number) || fixedCoordinate(number) != text)
        return false;
    *value = number;
    return true;
}

QStringList testProviderNames()
{
    return {QStringLiteral("gps"), QStringLiteral("network"), QStringLiteral("fused")};
}

QString prepareProvidersScript(const QStringList &providers, const BroadcastLocation *location)
{
    // ";" between the parts, so that one refused provider does not stop the others; "&&"
    // prints a provider's marker only when the device has enabled it.
    QStringList parts {
            QStringLiteral("echo %1").arg(shellMarker),
            QStringLiteral("appops set com.android.shell android:mock_location allow && echo %1")
                    .arg(grantedMarker),
    };
    for (const QString &provider : knownProviders(providers)) {
        parts.append(providerCommand(QStringLiteral("add-test-provider"), provider)
                     + QStringLiteral(" --supportsAltitude --supportsSpeed --supportsBearing"));
        QString enable = providerCommand(QStringLiteral("set-test-provider-enabled"), provider)
                + QStringLiteral(" true && echo %1%2").arg(readyMarker, provider);
        if (location)
            enable += QStringLiteral(" && ") + setLocationScript({provider}, *location)
                    + QStringLiteral(" && echo %1%2").arg(locatedMarker, provider);
        parts.append(enable);
    }
    return parts.join(QStringLiteral("; "));
}

QString setLocationScript(const QStringList &providers, const BroadcastLocation &location)
{
    QStringList parts;
    for (const QString &provider : knownProviders(providers))
        parts.append(providerCommand(QStringLiteral("set-test-provider-location"), provider)
                     + QStringLiteral(" --location %1,%2 --accuracy 5")
                               .arg(fixedCoordinate(location.latitude),
                                    fixedCoordinate(location.longitude)));
    return parts.join(QStringLiteral("; "));
}

QString removeProvidersScript(const QStringList &providers)
{
    QStringList parts {QStringLiteral("echo %1").arg(shellMarker)};
    for (const QString &provider : knownProviders(providers))
        parts.append(providerCommand(QStringLiteral("remove-test-provider"), provider));
    return parts.join(QStringLiteral("; "));
}

PrepareAnswer readPrepareAnswer(const QStringList &providers, const QByteArray &standardOutput)
{
    PrepareAnswer answer;
    QByteArray rest;
    QStringList ready;
    QStringList located;
    const QList<QByteArray> lines = standardOutput.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // A device's shell may end lines with \r\n.
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        if (line == shellMarker) {
            answer.shellRan = true;
        } else if (line == grantedMarker) {
            answer.granted = true;
        } else if (line.startsWith(readyMarker)) {
            ready.append(line.mid(readyMarker.size()));
        } else if (line.startsWith(locatedMarker)) {
            located.append(line.mid(locatedMarker.size()));
        } else if (i + 1 < lines.size() || !lines.at(i).isEmpty()) {
            rest += lines.at(i);
            if (i + 1 < lines.size())
                rest += '\n';
        }
    }
    for (const QString &provider : knownProviders(providers)) {
        (ready.contains(provider) ? answer.ready : answer.refused).append(provider);
        if (ready.contains(provider) && located.contains(provider))
            answer.located.append(provider);
    }
    answer.standardOutput = rest;
    return answer;
}

PrepareOutcome prepareOutcome(const PrepareAnswer &answer, bool withLocation)
{
    if (!answer.shellRan)
        return PrepareOutcome::AdbFailed;
    if (!answer.granted)
        return PrepareOutcome::GrantRefused;
    if (answer.ready.isEmpty())
        return PrepareOutcome::NoProviderCommands;
    if (withLocation && answer.located.isEmpty())
        return PrepareOutcome::LocationRefused;
    return PrepareOutcome::Ready;
}

bool answerAsksForPrepare(const QByteArray &standardError, const QByteArray &standardOutput)
{
    // Android's own words for a missing grant, a provider not added, and no providers command
    // at all (which the prepare reports as such); any other failure would only come back.
    const QByteArray text = standardError + '\n' + standardOutput;
    for (const char *sign : {"not allowed to perform MOCK_LOCATION", "provider doesn't exist",
                             "is not a test provider", "Unknown command: providers"}) {
        if (text.contains(sign))
            return true;
    }
    return false;
}

QString bridgeStateName(const AdbInvocation &invocation, const QString &androidSerial,
                        const QString &serverAddress, const QString &serverPort,
                        const QString &serverSocket)
{
    // The options win over the variables, as they do for adb.
    QString server;
    if (!invocation.socket.isEmpty())
        server = invocation.socket;
    else if (!invocation.host.isEmpty() || !invocation.port.isEmpty() || serverSocket.isEmpty())
        server = (invocation.host.isEmpty() ? serverAddress : invocation.host) + QLatin1Char(':')
                + (invocation.port.isEmpty() ? serverPort : invocation.port);
    else
        server = serverSocket;
    QString device;
    if (!invocation.serial.isEmpty())
        device = QStringLiteral("serial:") + invocation.serial;
    else if (!invocation.transportId.isEmpty())
        device = QStringLiteral("transport:") + invocation.transportId;
    else if (invocation.usb)
        device = QStringLiteral("usb");
    else if (invocation.emulator)
        device = QStringLiteral("emulator");
    else if (!androidSerial.isEmpty())
        device = QStringLiteral("serial:") + androidSerial;
    else
        device = QStringLiteral("any");
    const QByteArray key = (server + QLatin1Char('\n') + device).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
}

QStringList readBridgeState(const QByteArray &contents)
{
    return knownProviders(QString::fromUtf8(contents).trimmed().split(QLatin1Char(',')));
}

QByteArray writeBridgeState(const QStringList &providers)
{
    return knownProviders(providers).join(QLatin1Char(',')).toUtf8() + '\n';
}

QString displayCommandLine(const QString &program, const QStringList &arguments)
{
    QStringList words {program};
    for (const QString &argument : arguments)
        words.append(argument.contains(QLatin1Char(' ')) || argument.isEmpty()
                             ? QLatin1Char('"') + argument + QLatin1Char('"')
                             : argument);
    return words.join(QLatin1Char(' '));
}

QString providersReadyText(const QStringList &providers)
{
    return QStringLiteral("Test location providers %1 ready: the phone now follows Rovadel (no "
                          "companion app needed).")
            .arg(providers.join(QStringLiteral(", ")));
}

QString locationRefusedText(const QStringList &providers)
{
    return QStringLiteral("Test location providers %1 ready, but the phone did not take the "
                          "location: its answer is above.")
            .arg(providers.join(QStringLiteral(", ")));
}

QString providersRemovedText()
{
    return QStringLiteral("Test location providers removed: the phone has its real location "
                          "back.");
}

QString adbNotFoundText()
{
    return QStringLiteral("adb was not found: install Debian's package adb, or set ROVADEL_ADB");
}

QString noProviderCommandsText()
{
    return QStringLiteral("This phone has no test location provider commands: Android 12 or later "
                          "is needed. Install the companion app instead, or choose the real adb "
                          "with ADB.");
}

QString grantRefusedText()
{
    return QStringLiteral(
            "The phone refused the shell the mock location permission (appops set "
            "com.android.shell android:mock_location allow). Some vendor builds ask for a "
            "further switch in the developer options, such as \"USB debugging (Security "
            "settings)\": turn it on and connect again; otherwise install the companion app "
            "and choose it under \"Select mock location app\".");
}
