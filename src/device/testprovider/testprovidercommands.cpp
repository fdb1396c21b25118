/*
 * Sorts the words given to adb into requests, builds the shell scripts that carry them out on the
 * phone, and reads back what the phone prints. splitAdbInvocation() separates adb's options from
 * the command, which classifyBridgeRequest() then compares with the window's own launch and
 * broadcast lines. The scripts echo marker lines, and readLaunchAnswer() and readPrepareAnswer()
 * look for these in the output to tell which steps succeeded. writeBridgeState() and
 * readBridgeState() turn the state into key=value lines and back, and bridgeStateName() derives a
 * name from server and device. Nothing here starts a process or touches a file: the functions work
 * on the values they are given.
 */
#include "testprovidercommands.h"

#include "device/adbcommands.h"
#include "track/coordinates.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <cmath>

namespace {
// The scripts echo these words and the readers look for them, so both sides must share them. The
// two that end in "-" are followed by a provider's name.
const QLatin1String shellMarker("rovadel-shell");
const QLatin1String grantedMarker("rovadel-granted");
const QLatin1String readyMarker("rovadel-ready-");
const QLatin1String locatedMarker("rovadel-located-");
const QLatin1String launchMarker("rovadel-launch");
// The echo of every marker has to begin like this, or shownDeviceCommands() would list it as a
// real command.
const QLatin1String markerPrefix("echo rovadel-");
const QLatin1String companionPackage("org.quelbo.rovadel");

// A window command's device part: what follows "shell ".
QString deviceLine(const QString &windowCommand)
{
    // Without a blank, indexOf() gives -1 and the text comes back whole, from position 0.
    return windowCommand.mid(windowCommand.indexOf(QLatin1Char(' ')) + 1);
}

// The words the device's shell finds in what adb hands it: adb joins its arguments with
// blanks, so only blanks separate here. Any other white space stays inside a word, where it
// matches none of the fixed words and the command passes through.
QStringList deviceWords(const QStringList &arguments)
{
    QStringList words;
    // How the words were grouped is lost on purpose: "am start" as one argument and "am", "start"
    // as two give the same list.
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

// Takes a whole number in its plain form and leaves *value alone when it refuses.
bool parseSpeed(const QString &text, int *value)
{
    static const QRegularExpression form(QStringLiteral("^-?[0-9]{1,10}$"));
    if (!form.match(text).hasMatch())
        return false;
    bool ok = false;
    const int speed = text.toInt(&ok);
    // Writing the number out again refuses other spellings of it, such as "007" or "-0". Ten
    // digits can exceed an int, which toInt() reports through ok.
    if (!ok || QString::number(speed) != text)
        return false;
    *value = speed;
    return true;
}

// Needs exactly two coordinates: "geo:1.000000,2.000000" is read, a third part is refused.
// *latitude may already be written when the longitude fails, so a caller must not use either value
// after false.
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
    // Keeps the caller's order and drops repeats: {"gps", "x", "gps"} becomes {"gps"}. The result
    // can be empty.
    QStringList known;
    for (const QString &provider : providers) {
        if (testProviderNames().contains(provider) && !known.contains(provider))
            known.append(provider);
    }
    return known;
}
} // namespace

// Reads adb's options up to the first word that is not one; that word and all after it become the
// command. The options are also kept word for word, in order, so that they can be handed on
// unchanged.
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
            // A plain word such as "shell" ends the options normally. An unknown option, or a lone
            // "-", ends them too but marks the line as not understood.
            invocation.understood = !word.startsWith(QLatin1Char('-'));
            break;
        }
        QString value = word.mid(2);
        invocation.options.append(word);
        // "-s0123" carries its value, while a bare "-s" takes the next word, even one that begins
        // with "-". With no next word the line is not understood.
        if (value.isEmpty()) {
            if (index + 1 == arguments.size()) {
                invocation.understood = false;
                break;
            }
            value = arguments.at(++index);
            invocation.options.append(value);
        }
        // The order must match the letters of "stHPL": P has index 3 and so fills the port. When
        // an option is repeated, its last value wins.
        QString *field[] = {&invocation.serial, &invocation.transportId, &invocation.host,
                            &invocation.port, &invocation.socket};
        *field[QStringLiteral("stHPL").indexOf(word.at(1))] = value;
    }
    invocation.command = arguments.mid(index);
    return invocation;
}

// Compares words, not text, and passes on whatever differs in a single one. *location is written
// for LocationBroadcast and LocationOutOfRange and left alone otherwise; a null location is
// allowed.
BridgeRequest classifyBridgeRequest(const QStringList &command, BroadcastLocation *location)
{
    // The word must stand alone: with any further argument the command passes through.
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
    // The place of the geo: word comes from a sample broadcast, so it follows locationBroadcast()
    // when that changes. Were no such word found, every broadcast would pass through.
    static const int geo = broadcastWords.indexOf(QRegularExpression(QStringLiteral("geo:.*")));
    // The speed has to stay the last word of the broadcast. With geo at 6 of 10 words, speed is 9,
    // and the comparison below covers words 0 to 5, then 7 and 8.
    const int speed = broadcastWords.size() - 1;
    // Parsed into a local first, so that a broadcast refused halfway leaves the caller's location
    // untouched.
    BroadcastLocation parsed;
    if (geo < 0 || words.size() != broadcastWords.size()
        || words.mid(0, geo) != broadcastWords.mid(0, geo)
        || words.mid(geo + 1, speed - geo - 1) != broadcastWords.mid(geo + 1, speed - geo - 1)
        || !parseGeo(words.at(geo), &parsed.latitude, &parsed.longitude)
        || !parseSpeed(words.at(speed), &parsed.speedKmh))
        return BridgeRequest::PassThrough;
    if (location)
        *location = parsed;
    // A well-formed latitude such as 95.000000 gets its own answer instead of passing through, so
    // the caller can tell it from a foreign command.
    return coordinatesInRange(parsed.latitude, parsed.longitude)
            ? BridgeRequest::LocationBroadcast
            : BridgeRequest::LocationOutOfRange;
}

// Exactly six decimals are needed: "1.5" is refused, "1.500000" gives 1.5. *value is written on
// success only.
bool parseFixedCoordinate(const QString &text, double *value)
{
    // No leading zeros and at most three digits: the texts that fixedCoordinate() writes for
    // a coordinate, and "-0.000000" for one just west or south of zero.
    static const QRegularExpression form(QStringLiteral("^-?(0|[1-9][0-9]{0,2})\\.[0-9]{6}$"));
    if (!form.match(text).hasMatch())
        return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    *value = number;
    return true;
}

// The limits themselves are in range. A NaN fails both comparisons and counts as outside.
bool coordinatesInRange(double latitude, double longitude)
{
    return std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180;
}

// knownProviders() filters by this list. The names go unquoted into shell scripts and are joined
// with commas in the state, so a new one must be a plain word without either kind of separator.
QStringList testProviderNames()
{
    return {QStringLiteral("gps"), QStringLiteral("network"), QStringLiteral("fused")};
}

// Builds the script whose output readPrepareAnswer() reads. The grant comes before the providers,
// because Android refuses test provider commands from a caller without the mock location
// permission. A null location leaves out the part that sets one.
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
        // Adding is a part of its own, so the enabling that follows runs whatever the phone
        // answered to it.
        parts.append(providerCommand(QStringLiteral("add-test-provider"), provider)
                     + QStringLiteral(" --supportsAltitude --supportsSpeed --supportsBearing"));
        // For gps this gives "cmd location providers set-test-provider-enabled gps true && echo
        // rovadel-ready-gps".
        QString enable = providerCommand(QStringLiteral("set-test-provider-enabled"), provider)
                + QStringLiteral(" true && echo %1%2").arg(readyMarker, provider);
        // The location hangs on the same "&&" chain, so the located marker implies the ready one.
        // A single provider is passed because a list would bring in "; " and break that chain.
        if (location)
            enable += QStringLiteral(" && ") + setLocationScript({provider}, *location)
                    + QStringLiteral(" && echo %1%2").arg(locatedMarker, provider);
        parts.append(enable);
    }
    return parts.join(QStringLiteral("; "));
}

// Gives one command per known provider and an empty text when there is none. It prints no markers,
// and the speed in location is not sent.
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

// The parts are joined by ";", so the companion app is still told to restore when the phone
// refuses to remove a provider.
QString removeProvidersScript(const QStringList &providers, bool companionApp)
{
    QStringList parts {QStringLiteral("echo %1").arg(shellMarker)};
    for (const QString &provider : knownProviders(providers))
        parts.append(providerCommand(QStringLiteral("remove-test-provider"), provider));
    if (companionApp)
        parts.append(deviceLine(restoreLocationBroadcast()));
    return parts.join(QStringLiteral("; "));
}

// The order is what readLaunchAnswer() relies on: the API level is printed between the two
// markers, and the launch comes last, so that its output follows the second.
QString launchProbeScript()
{
    return QStringLiteral("echo %1; getprop ro.build.version.sdk; echo %2; %3")
            .arg(shellMarker, launchMarker, deviceLine(launchCommand()));
}

// Uses the same two markers as prepareProvidersScript(), with the granted one printed only if
// appops succeeds.
QString selectAppScript()
{
    return QStringLiteral("echo %1; appops set %2 android:mock_location allow && echo %3")
            .arg(shellMarker, companionPackage, grantedMarker);
}

QStringList shownDeviceCommands(const QString &script)
{
    // The scripts are built here from fixed words and numbers: their separators are exactly
    // these.
    QStringList commands;
    // Undoes the joining: "echo rovadel-shell; appops set X allow && echo rovadel-granted" leaves
    // just the appops command. A script part that itself held "; " or " && " would be cut in two
    // here.
    for (const QString &list : script.split(QStringLiteral("; "), Qt::SkipEmptyParts)) {
        for (const QString &command : list.split(QStringLiteral(" && "), Qt::SkipEmptyParts)) {
            if (!command.startsWith(markerPrefix))
                commands.append(command);
        }
    }
    return commands;
}

// Takes the markers and the API level out of the output and returns the remaining lines as they
// came, which can then be shown as the launch's own output.
LaunchAnswer readLaunchAnswer(const QByteArray &standardOutput, const QByteArray &standardError)
{
    LaunchAnswer answer;
    // True between the shell marker and the launch marker, the one stretch where a number is taken
    // for the API level.
    bool inSdk = false;
    bool launched = false;
    QByteArray rest;
    const QList<QByteArray> lines = standardOutput.split('\n');
    static const QRegularExpression level(QStringLiteral("^[1-9][0-9]{0,2}$"));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        if (line == shellMarker) {
            answer.shellRan = inSdk = true;
            continue;
        }
        if (line == launchMarker) {
            // A launch marker counts only after the shell marker.
            launched = answer.shellRan;
            inSdk = false;
            continue;
        }
        // The first number from 1 to 999 wins; a later one stays in the remaining output. Without
        // a match, sdk keeps its initial value.
        if (inSdk && answer.sdk == 0 && level.match(line).hasMatch()) {
            answer.sdk = line.toInt();
            continue;
        }
        // Output that ends in a newline splits into a last, empty piece, which is no line and is
        // skipped. A last line without a newline is kept without one. The untrimmed bytes are
        // used, so a "\r" survives.
        if (i + 1 < lines.size() || !lines.at(i).isEmpty()) {
            rest += lines.at(i);
            if (i + 1 < lines.size())
                rest += '\n';
        }
    }
    // Android's "Error type 3" and "Error: Activity class {...} does not exist." for an
    // activity that is not installed.
    const QByteArray all = standardOutput + '\n' + standardError;
    // Installed means that the launch was reached and neither error text appeared. Both streams
    // are searched, so it does not matter which one carries the error.
    answer.appInstalled =
            launched && !all.contains("does not exist") && !all.contains("Error type 3");
    answer.standardOutput = rest;
    return answer;
}

// Reports on the providers asked for, not on those printed: a marker for any other name has no
// effect, and an asked provider without a marker is refused. Empty output therefore refuses them
// all.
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
            // "rovadel-ready-gps" leaves "gps".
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
        // Located is kept a subset of ready, whatever the output says.
        if (ready.contains(provider) && located.contains(provider))
            answer.located.append(provider);
    }
    answer.standardOutput = rest;
    return answer;
}

// The checks follow the order of the script, and the first step that failed names the outcome. One
// ready provider, or one located, is enough. withLocation must say whether the script was built
// with a location, since without one no located marker can appear.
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
    // The search is case sensitive, so these must stay exactly as the phone spells them.
    for (const char *sign : {"not allowed to perform MOCK_LOCATION", "provider doesn't exist",
                             "is not a test provider", "Unknown command: providers"}) {
        if (text.contains(sign))
            return true;
    }
    return false;
}

// Gives the same name for every command line that selects the same server and device in the same
// way, so that their state is shared.
QString bridgeStateName(const AdbInvocation &invocation, const QString &androidSerial,
                        const QString &serverAddress, const QString &serverPort,
                        const QString &serverSocket)
{
    // The options win over the variables, as they do for adb.
    QString server;
    // The socket option comes first, then host or port, then the socket variable. A host or port
    // given alone takes its other half from the variables: "-P 5038" with the address "localhost"
    // gives "localhost:5038", even if serverSocket is set.
    if (!invocation.socket.isEmpty())
        server = invocation.socket;
    else if (!invocation.host.isEmpty() || !invocation.port.isEmpty() || serverSocket.isEmpty())
        server = (invocation.host.isEmpty() ? serverAddress : invocation.host) + QLatin1Char(':')
                + (invocation.port.isEmpty() ? serverPort : invocation.port);
    else
        server = serverSocket;
    QString device;
    // The prefixes keep serial "5" apart from transport "5". A serial from the variable gives the
    // same text as one from -s, but it counts only when no option selects a device.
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
    // The newline keeps server and device from running together. The hash serves as a name of 40
    // hex digits, free of the colons and slashes that the texts may hold.
    const QByteArray key = (server + QLatin1Char('\n') + device).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
}

// Providers compare in order, so the same names in another order are unequal. A new field has to
// be added here and in both readBridgeState() and writeBridgeState().
bool BridgeState::operator==(const BridgeState &other) const
{
    return providers == other.providers && companionApp == other.companionApp && sdk == other.sdk
            && grantRefused == other.grantRefused && ownerPid == other.ownerPid
            && ownerStart == other.ownerStart && generation == other.generation;
}

namespace {
bool readNumber(const QString &text, quint64 *value, quint64 largest)
{
    // Nineteen digits always fit in a quint64. The pattern also refuses signs and blanks that
    // toULongLong() would accept.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    bool ok = false;
    const quint64 number = text.toULongLong(&ok);
    if (!digits.match(text).hasMatch() || !ok || number > largest)
        return false;
    *value = number;
    return true;
}
} // namespace

// Never fails: unknown keys and malformed values are skipped and leave the field as it was. When a
// key is repeated, the last valid line counts.
BridgeState readBridgeState(const QByteArray &contents)
{
    BridgeState state;
    for (const QString &line :
         QString::fromUtf8(contents).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line such as "gps,network" has no "=", so equals is -1, the key becomes "providers"
        // and mid(0) takes the whole line as the value.
        const int equals = line.indexOf(QLatin1Char('='));
        // An earlier bridge's file: the providers alone.
        const QString key = equals < 0 ? QStringLiteral("providers") : line.left(equals);
        const QString value = line.mid(equals + 1).trimmed();
        quint64 number = 0;
        if (key == QLatin1String("providers")) {
            state.providers = knownProviders(value.split(QLatin1Char(',')));
        } else if (key == QLatin1String("app")) {
            state.companionApp = value == QLatin1String("1");
        } else if (key == QLatin1String("grant-refused")) {
            state.grantRefused = value == QLatin1String("1");
        } else if (key == QLatin1String("sdk") && readNumber(value, &number, 999)) {
            state.sdk = int(number);
        } else if (key == QLatin1String("generation") && readNumber(value, &number, ~quint64(0))) {
            state.generation = number;
        } else if (key == QLatin1String("owner")) {
            const QStringList parts = value.split(QLatin1Char(' '));
            quint64 pid = 0;
            quint64 start = 0;
            // Process number and start time are taken together or not at all, since the number
            // alone may later belong to another process. "owner=1 500" is ignored because the
            // number must exceed 1.
            if (parts.size() == 2 && readNumber(parts.at(0), &pid, 0x7fffffff)
                && readNumber(parts.at(1), &start, ~quint64(0)) && pid > 1) {
                state.ownerPid = qint64(pid);
                state.ownerStart = start;
            }
        }
    }
    return state;
}

// Writes what readBridgeState() reads. Unknown or repeated provider names are dropped on the way
// out, so the comma-separated line can be split again without doubt.
QByteArray writeBridgeState(const BridgeState &state)
{
    QByteArray text =
            "providers=" + knownProviders(state.providers).join(QLatin1Char(',')).toUtf8() + '\n';
    text += "app=" + QByteArray(state.companionApp ? "1" : "0") + '\n';
    text += "sdk=" + QByteArray::number(state.sdk) + '\n';
    text += "grant-refused=" + QByteArray(state.grantRefused ? "1" : "0") + '\n';
    // Without an owner the line is left out, and reading then keeps the initial values.
    if (state.ownerPid > 1)
        text += "owner=" + QByteArray::number(state.ownerPid) + ' '
                + QByteArray::number(state.ownerStart) + '\n';
    text += "generation=" + QByteArray::number(state.generation) + '\n';
    return text;
}

// Reads the text of Linux's /proc/PID/stat. Both results are written only on success, and neither
// pointer may be null.
bool readProcessStat(const QByteArray &stat, char *state, quint64 *startTime)
{
    // "PID (COMMAND) S PPID ...": the command may hold blanks and parentheses, so the fields
    // are counted from the last ")"; the start time is field 22.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    // simplified() removes the leading blank; otherwise the first piece would be empty and every
    // index off by one. The list starts at field 3, the state, so field 22 has index 19 and at
    // least 20 pieces are needed.
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 20 || fields.at(0).size() != 1)
        return false;
    bool ok = false;
    const quint64 start = fields.at(19).toULongLong(&ok);
    if (!ok)
        return false;
    *state = fields.at(0).at(0);
    *startTime = start;
    return true;
}

// Quotes are put around an argument that is empty or holds a blank, to show where it begins and
// ends. Quotes inside an argument are not escaped, so the text is for reading, not for a shell.
QString displayCommandLine(const QString &program, const QStringList &arguments)
{
    QStringList words {program};
    for (const QString &argument : arguments)
        words.append(argument.contains(QLatin1Char(' ')) || argument.isEmpty()
                             ? QLatin1Char('"') + argument + QLatin1Char('"')
                             : argument);
    return words.join(QLatin1Char(' '));
}

namespace {
// Begins in lower case and has no full stop, because both callers place it inside their own
// sentence.
QString followsText(Follows follows)
{
    return follows == Follows::UntilWindowEnds
            ? QStringLiteral("the phone follows Rovadel until this Rovadel window ends")
            : QStringLiteral("the phone follows Rovadel and keeps its last location when this "
                             "window ends, until adb restore-location");
}
} // namespace

QString providersReadyText(const QStringList &providers, Follows follows)
{
    return QStringLiteral("Test location providers %1 ready: %2 (no companion app needed).")
            .arg(providers.join(QStringLiteral(", ")), followsText(follows));
}

QString appSelectedText(Follows follows)
{
    return QStringLiteral("Companion app selected as the mock location app: %1.")
            .arg(followsText(follows));
}

QString appNotSelectedText()
{
    return QStringLiteral("The phone did not select the companion app as its mock location app: "
                          "choose Rovadel under Developer options > Select mock location app.");
}

// The 31 is wording only; no comparison with sdk is made here.
QString oldAndroidText(int sdk)
{
    return QStringLiteral("This phone has API level %1: test location providers need Android 12 "
                          "or later (API level 31). Install the companion app, which works from "
                          "Android 6, or choose the real adb with ADB.")
            .arg(sdk);
}

// The limits in the words must agree with coordinatesInRange(). The coordinates are shown with six
// decimals, as in the broadcast.
QString outOfRangeText(const BroadcastLocation &location)
{
    return QStringLiteral("Not sent: %1,%2 is no place on Earth (latitude within 90 degrees "
                          "either side, longitude within 180).")
            .arg(fixedCoordinate(location.latitude), fixedCoordinate(location.longitude));
}

// The words "is above" hold only if the phone's output has been printed before this text.
QString locationRefusedText(const QStringList &providers)
{
    return QStringLiteral("Test location providers %1 ready, but the phone did not take the "
                          "location: its answer is above.")
            .arg(providers.join(QStringLiteral(", ")));
}

// Describes both steps of removeProvidersScript(), so it fits a script built with companionApp
// set.
QString providersRemovedText()
{
    return QStringLiteral("Test location providers removed and the companion app told to restore: "
                          "the phone has its real location back.");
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

// The appops command quoted here is the one prepareProvidersScript() sends; the two must stay
// alike.
QString grantRefusedText()
{
    return QStringLiteral(
            "The phone refused the shell the mock location permission (appops set "
            "com.android.shell android:mock_location allow). Some vendor builds ask for a "
            "further switch in the developer options, such as \"USB debugging (Security "
            "settings)\": turn it on and connect again; otherwise install the companion app "
            "and choose it under \"Select mock location app\". Until the next launch, locations go "
            "to "
            "the phone as they are.");
}
