/*
 * Works out what a simulated phone prints and which exit code it gives for one shell command line.
 * The line is first split completely into chains of commands, so a line that is refused changes
 * nothing. The commands then run in order, picked by their first word, and their output, locations
 * and broadcasts are gathered into one answer. They share one device state: the app-op commands
 * write the modes that the location commands consult before touching a test provider, and that
 * decide whether a broadcast to the app counts as allowed. Errors in the location commands travel
 * as C++ exceptions and become an ordinary answer before they leave that command.
 */
#include "deviceshell.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtNumeric>

namespace {
// The parts of an intent that parseIntent collects. Extras of three kinds set hasExtras, but the
// values are kept just for integer extras, since the broadcast answer reads nothing else from
// them.
struct Intent
{
    QString action;
    QString data;
    QString component;
    QStringList categories;
    QMap<QString, QString> intExtras;
    bool hasExtras = false;

    // Joins the parts that are present in a fixed order. The flags come from the caller because
    // parseIntent has no option for them: "start" passes none and "broadcast" passes 0x400000. An
    // action "a" with data "geo:1,2" and no flags gives "Intent { act=a dat=geo:1,2 }".
    QString shortString(const QString &flags) const
    {
        QStringList parts;
        if (!action.isEmpty())
            parts << QStringLiteral("act=") + action;
        if (!categories.isEmpty())
            parts << QStringLiteral("cat=[") + categories.join(QLatin1Char(',')) + QLatin1Char(']');
        if (!data.isEmpty())
            parts << QStringLiteral("dat=") + data;
        if (!flags.isEmpty())
            parts << QStringLiteral("flg=") + flags;
        if (!component.isEmpty())
            parts << QStringLiteral("cmp=") + component;
        if (hasExtras)
            parts << QStringLiteral("(has extras)");
        return QStringLiteral("Intent { ") + parts.join(QLatin1Char(' ')) + QStringLiteral(" }");
    }
};

// Java's Integer.parseInt: an optional sign, then decimal digits, within 32 bits.
bool parseJavaInt(const QString &text)
{
    int start = 0;
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')))
        start = 1;
    // Refuses an empty text as well as a lone sign, where start is 1 and the size is 1 too.
    if (text.size() == start)
        return false;
    // The digits are checked by hand because toInt alone would also accept blanks around the
    // number. What is left for toInt is the range: 2147483647 passes and 2147483648 does not.
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    text.toInt(&ok);
    return ok;
}

// Carries no stack frames, unlike exceptionAnswer. Both strings go into a single arg call, so a
// "%1" typed by the user inside the exception text is not replaced a second time.
ShellAnswer amException(const QString &subcommand, const QString &exception)
{
    ShellAnswer answer;
    answer.standardError = QStringLiteral("Exception occurred while executing '%1':\n%2\n")
                                   .arg(subcommand, exception)
                                   .toUtf8();
    answer.exitCode = 255;
    return answer;
}

// Reads the intent options that follow "am start" or "am broadcast"; on a bad option the
// error is set and the intent is incomplete.
Intent parseIntent(const QStringList &words, int first, QString *error)
{
    Intent intent;
    for (int i = first; i < words.size(); ++i) {
        const QString option = words.at(i);
        // Reads the word after the current option and moves the loop's own index past it, so the
        // value is not taken for an option in the next round. A value may itself start with "-".
        // At the end of the words it sets the error and leaves the index alone.
        auto next = [&](QString *value) {
            if (i + 1 >= words.size()) {
                *error = QStringLiteral("java.lang.IllegalArgumentException: "
                                        "Argument expected after \"%1\"")
                                 .arg(option);
                return false;
            }
            *value = words.at(++i);
            return true;
        };
        QString value;
        if (option == QLatin1String("-a")) {
            if (!next(&intent.action))
                return intent;
        } else if (option == QLatin1String("-d")) {
            if (!next(&intent.data))
                return intent;
        } else if (option == QLatin1String("-n")) {
            if (!next(&intent.component))
                return intent;
        } else if (option == QLatin1String("-c")) {
            if (!next(&value))
                return intent;
            // Categories add up when the option is repeated, whereas a repeated action, data or
            // component replaces the earlier one.
            intent.categories << value;
        } else if (option == QLatin1String("--es") || option == QLatin1String("--ei")
                   || option == QLatin1String("--ez")) {
            QString key;
            // Key and value are both read before the value is checked, so a missing word is
            // reported as a missing argument and not as a bad number.
            if (!next(&key) || !next(&value))
                return intent;
            if (option == QLatin1String("--ei") && !parseJavaInt(value)) {
                *error = QStringLiteral("java.lang.NumberFormatException: For input string: "
                                        "\"%1\"")
                                 .arg(value);
                return intent;
            }
            // Set after the checks, for string and boolean extras too. A "speed" sent with --es
            // therefore shows up as "(has extras)" but never reaches intExtras.
            intent.hasExtras = true;
            if (option == QLatin1String("--ei"))
                intent.intExtras.insert(key, value);
        } else {
            *error = QStringLiteral("java.lang.IllegalArgumentException: Unknown option: %1")
                             .arg(option);
            return intent;
        }
    }
    return intent;
}

const QString appPackage = QStringLiteral("org.quelbo.rovadel");
const QString appUid = QStringLiteral("10234");
// Broadcasts are matched against this exact text, so the receiver has to be named in the short
// form with the leading dot to be recorded.
const QString appReceiver = QStringLiteral("org.quelbo.rovadel/.MockLocationReceiver");

// "pkg/.Cls" as Android's ComponentName.toShortString() writes it: "{pkg/pkg.Cls}".
QString shortComponent(const QString &component)
{
    // The package ends at the first slash and the rest is the class name. "a.b/.C" becomes
    // "{a.b/a.b.C}", while "a.b/x.C" keeps its name because it has no leading dot.
    const QString package = component.section(QLatin1Char('/'), 0, 0);
    QString name = component.section(QLatin1Char('/'), 1);
    if (name.startsWith(QLatin1Char('.')))
        name.prepend(package);
    return QLatin1Char('{') + package + QLatin1Char('/') + name + QLatin1Char('}');
}

// Expects the subcommand at index 1 and its options from index 2. runCommand rebuilds the words of
// "cmd activity ..." with "am" in front so that the same positions hold for both spellings.
ShellAnswer answerActivityManager(const QStringList &words, const DeviceState &state,
                                  const Platform &platform)
{
    ShellAnswer answer;
    const QString subcommand = words.value(1);
    if (subcommand != QLatin1String("start") && subcommand != QLatin1String("broadcast")) {
        answer.standardError = subcommand.isEmpty()
                ? QByteArray("Activity manager (activity) commands:\n  help\n")
                : QStringLiteral("Unknown command: %1\n").arg(subcommand).toUtf8();
        answer.exitCode = 255;
        return answer;
    }
    QString error;
    const Intent intent = parseIntent(words, 2, &error);
    // An intent with an error is incomplete, so it must not be printed or delivered; the answer
    // ends here.
    if (!error.isEmpty())
        return amException(subcommand, error);
    // The slash belongs to the comparison: without it, a package whose name merely begins with the
    // app's name would count as the app.
    const bool toApp = intent.component.startsWith(appPackage + QLatin1Char('/'));
    if (subcommand == QLatin1String("start")) {
        // The "Starting" line is printed even if the activity turns out not to exist. That failure
        // is reported in standard error alone, with the exit code left at its default, so a caller
        // has to read the text to notice it.
        answer.standardOutput =
                QStringLiteral("Starting: %1\n").arg(intent.shortString(QString())).toUtf8();
        if (toApp && !platform.appInstalled)
            answer.standardError = QStringLiteral("Error type 3\nError: Activity class %1 does "
                                                  "not exist.\n")
                                           .arg(shortComponent(intent.component))
                                           .toUtf8();
    } else {
        // The broadcast is recorded for the app just when the app is installed and the component
        // names its receiver. The printed answer is the same either way, so the sender cannot tell
        // from it whether anyone received the broadcast.
        if (platform.appInstalled && intent.component == appReceiver) {
            AppBroadcast received;
            // Starts with the action as sent, so an unknown action still reaches the record under
            // its own name; the two known ones are then replaced by short names.
            received.action = intent.action;
            if (intent.action == QLatin1String("org.quelbo.rovadel.ACTION_SET_LOCATION"))
                received.action = QStringLiteral("set-location");
            else if (intent.action == QLatin1String("org.quelbo.rovadel.ACTION_RESTORE_LOCATION"))
                received.action = QStringLiteral("restore");
            received.data = intent.data;
            // Keeps a missing speed apart from a speed of 0, as both give 0 in the next field. The
            // conversion there cannot fail on a present value, because parseIntent has already
            // refused --ei values that are not 32-bit integers.
            received.hasSpeed = intent.intExtras.contains(QStringLiteral("speed"));
            received.speed = intent.intExtras.value(QStringLiteral("speed")).toInt();
            // This is the app's mode, not the shell's, read at the moment of the broadcast. A
            // broadcast that is not allowed is still recorded, with allowed set to false.
            const QString mode = state.appMockLocationMode();
            received.allowed =
                    mode == QLatin1String("allow") || mode == QLatin1String("foreground");
            answer.appBroadcasts.append(received);
        }
        answer.standardOutput = QStringLiteral("Broadcasting: %1\nBroadcast completed: result=0\n")
                                        .arg(intent.shortString(QStringLiteral("0x400000")))
                                        .toUtf8();
    }
    return answer;
}

// An exception thrown by the platform code the shell command runs; printed as Android's
// shell command prints an uncaught one.
struct JavaException
{
    QString text;   // e.g. "java.lang.IllegalArgumentException: provider doesn't exist: x"
    QString origin; // the stack frame it came from
};

// The type is the class name without "java.lang.". The one catch is in answerLocation, so code
// that calls this has to run inside its try block. The noreturn mark tells the compiler that a
// caller's path ends here.
[[noreturn]] void throwJava(const char *type, const QString &message, const QString &origin)
{
    throw JavaException {QStringLiteral("java.lang.%1: %2").arg(QLatin1String(type), message),
                         origin};
}

// The frame named for errors in reading the arguments. Errors raised by the location service
// itself name serviceFrame instead, so the trace shows which of the two stages refused the
// command.
const QString shellCommandFrame = QStringLiteral("com.android.server.location.LocationShellCommand."
                                                 "onCommand(LocationShellCommand.java)");

// The command is the top-level one, such as "providers", not the verb after it. The origin is
// written after a single "\tat ", so an origin with several frames has to bring its own
// separators, as noteMockLocation does.
ShellAnswer exceptionAnswer(const QString &command, const JavaException &exception)
{
    ShellAnswer answer;
    answer.standardError = QStringLiteral("\nException occurred while executing '%1':\n%2\n"
                                          "\tat %3\n"
                                          "\tat com.android.modules.utils.BasicShellCommandHandler."
                                          "exec(BasicShellCommandHandler.java)\n")
                                   .arg(command, exception.text, exception.origin)
                                   .toUtf8();
    answer.exitCode = 255;
    return answer;
}

// BasicShellCommandHandler's reading of arguments, which the location command uses.
class ShellArguments
{
public:
    // The position is the index of the first unread word; answerLocation starts at 2 to pass over
    // "cmd" and "location".
    ShellArguments(const QStringList &words, int first) : args(words), position(first) { }

    bool next(QString *arg)
    {
        // A value attached to an option comes before the next word: after "-x5" was read as "-x",
        // this returns "5". Clearing the flag makes sure it is handed out once.
        if (hasArgData) {
            *arg = argData;
            hasArgData = false;
            return true;
        }
        if (position >= args.size())
            return false;
        *arg = args.at(position++);
        return true;
    }

    // Takes the next word whatever it looks like, even one that starts with "-". That is what lets
    // "--location -33.9,18.4" work: the negative latitude is read as a value and not as an option.
    // The error message names the last word read.
    QString nextRequired()
    {
        QString arg;
        if (!next(&arg)) {
            throwJava("IllegalArgumentException",
                      QStringLiteral("Argument expected after \"%1\"").arg(args.value(position - 1)),
                      shellCommandFrame);
        }
        return arg;
    }

    // An option is a word starting with "-"; "--" ends the options; "-xVALUE" is "-x" with
    // its value attached.
    bool nextOption(QString *option)
    {
        // An attached value that nobody has read means that the previous option takes none, so
        // going on would silently lose it.
        if (hasArgData) {
            throwJava("IllegalArgumentException",
                      QStringLiteral("No argument expected after \"%1\"")
                              .arg(args.value(position - 1)),
                      shellCommandFrame);
        }
        // A word that is not an option stays unread, so a following next or nextRequired still
        // finds it.
        if (position >= args.size() || !args.at(position).startsWith(QLatin1Char('-')))
            return false;
        const QString arg = args.at(position++);
        // The "--" itself has been consumed by now, so reading goes on with the word after it.
        if (arg == QLatin1String("--"))
            return false;
        // Long options are kept whole because their second character is "-". "-abc" is split into
        // the option "-a" and the waiting value "bc", while "-a" alone is too short to carry one.
        if (arg.size() > 2 && arg.at(1) != QLatin1Char('-')) {
            argData = arg.mid(2);
            hasArgData = true;
            *option = arg.left(2);
            return true;
        }
        *option = arg;
        return true;
    }

private:
    QStringList args;
    int position;
    QString argData;
    // Says whether argData is waiting to be read. next clears it, and nextOption refuses to go on
    // while it is set.
    bool hasArgData = false;
};

QString forInputString(const QString &text)
{
    return QStringLiteral("For input string: \"%1\"").arg(text);
}

// Java's String.trim: every character up to U+0020 counts as blank.
QString javaTrim(const QString &text)
{
    // QString::trimmed is no substitute, since it also removes Unicode spaces such as U+00A0,
    // which Java's trim keeps.
    int start = 0;
    int end = text.size();
    while (start < end && text.at(start).unicode() <= ' ')
        ++start;
    while (end > start && text.at(end - 1).unicode() <= ' ')
        --end;
    return text.mid(start, end - start);
}

// Double.parseDouble for decimal texts ("1.5", "-.5e3", "2d", "NaN", "-Infinity"); Java's hex
// floats are left out.
double javaParseDouble(const QString &text, const QString &origin)
{
    const QString trimmed = javaTrim(text);
    if (trimmed.isEmpty())
        throwJava("NumberFormatException", QStringLiteral("empty String"), origin);
    static const QRegularExpression grammar(QStringLiteral(
            "^([+-]?)(?:(NaN)|(Infinity)|((?:\\d+\\.?\\d*|\\.\\d+)(?:[eE]([+-]?\\d+))?)[fFdD]?)$"));
    const QRegularExpressionMatch match = grammar.match(trimmed);
    if (!match.hasMatch())
        throwJava("NumberFormatException", forInputString(trimmed), origin);
    const double sign = match.captured(1) == QLatin1String("-") ? -1 : 1;
    // The sign has no effect on NaN, so "-NaN" gives the same result as "NaN".
    if (!match.captured(2).isEmpty())
        return qQNaN();
    if (!match.captured(3).isEmpty())
        return sign * qInf();
    bool ok = false;
    const double value = match.captured(4).toDouble(&ok);
    if (ok)
        return sign * value;
    // Out of range: Java rounds to infinity or zero where toDouble gives up.
    const bool large = !match.captured(5).startsWith(QLatin1Char('-'));
    // The sign of the exponent tells the two cases apart: "1e400" becomes infinity and "-1e-400"
    // becomes negative zero. A number without an exponent counts as too large.
    return sign * (large ? qInf() : 0.0);
}

qint64 javaParseLong(const QString &text, const QString &origin)
{
    static const QRegularExpression grammar(QStringLiteral("^[+-]?\\d+$"));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Both tests are needed. The pattern refuses " 5", which toLongLong would accept, and the flag
    // refuses digits beyond 64 bits, such as 9223372036854775808.
    if (!grammar.match(text).hasMatch() || !ok)
        throwJava("NumberFormatException", forInputString(text), origin);
    return value;
}

int javaParseIntOrThrow(const QString &text, const QString &origin)
{
    if (!parseJavaInt(text))
        throwJava("NumberFormatException", forInputString(text), origin);
    return text.toInt();
}

// String.split(",") as Java does it: no separator gives the whole text, trailing empty parts go.
QStringList javaSplit(const QString &text, QChar separator)
{
    if (!text.contains(separator))
        return QStringList(text);
    // "1,2," gives two parts and "," gives none, because trailing empty parts are dropped. Leading
    // ones stay: ",5" gives an empty part and "5", so the caller sees two parts and fails later,
    // on parsing the empty one.
    QStringList parts = text.split(separator);
    while (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

const QString shellPackage = QStringLiteral("com.android.shell");
const QString shellUid = QStringLiteral("2000");
// Also the second half of the keys in the mode maps, as in "2000/MOCK_LOCATION". appOpName turns
// the other spellings into this one so that all of them reach the same entry.
const QString mockLocationOp = QStringLiteral("MOCK_LOCATION");
// The phone's own providers: they exist without being added, but are not test providers.
const QStringList platformProviders = {QStringLiteral("passive"), QStringLiteral("network"),
                                       QStringLiteral("fused"), QStringLiteral("gps")};

QString serviceFrame(const QString &method)
{
    return QStringLiteral("com.android.server.location.LocationManagerService.%1("
                          "LocationManagerService.java)")
            .arg(method);
}

// AppOpsManager.noteOp for the shell's MOCK_LOCATION: false when the op is ignored, a
// SecurityException when it is denied (its default).
bool noteMockLocation(const DeviceState &state, const QString &method)
{
    // On false the callers return an untouched answer: the command looks successful but changes
    // nothing. On "deny" and "default" it ends with an exception instead.
    const QString mode = state.mockLocationMode();
    if (mode == QLatin1String("allow") || mode == QLatin1String("foreground"))
        return true;
    if (mode == QLatin1String("ignore"))
        return false;
    // Built directly rather than with throwJava because the exception's class is part of the text
    // here. The origin holds two frames joined by "\n\tat ", since exceptionAnswer writes that
    // prefix just before the first.
    throw JavaException {QStringLiteral("java.lang.SecurityException: %1 from uid %2 not allowed "
                                        "to perform %3")
                                 .arg(shellPackage, shellUid, mockLocationOp),
                         QStringLiteral("android.app.AppOpsManager.noteOp(AppOpsManager.java)\n"
                                        "\tat ")
                                 + serviceFrame(method)};
}

// Returns normally just for a provider that was added before. Otherwise the message depends on the
// name: "gps" is reported as not being a test provider, a made-up name as not existing. Callers
// need this check before they index the map, because operator[] would create the missing entry.
void requireTestProvider(const DeviceState &state, const QString &provider, const QString &method)
{
    if (state.testProviders.contains(provider))
        return;
    if (platformProviders.contains(provider)) {
        throwJava("IllegalArgumentException",
                  QStringLiteral("%1 provider is not a test provider").arg(provider),
                  serviceFrame(method));
    }
    throwJava("IllegalArgumentException",
              QStringLiteral("provider doesn't exist: %1").arg(provider), serviceFrame(method));
}

// Returns the options as they were typed, for the state record. An option with a number takes two
// entries, its name and then its value, and the number is checked but kept as text.
QStringList addTestProviderFlags(ShellArguments &args)
{
    static const QStringList switches = {
            QStringLiteral("--requiresNetwork"),  QStringLiteral("--requiresSatellite"),
            QStringLiteral("--requiresCell"),     QStringLiteral("--hasMonetaryCost"),
            QStringLiteral("--supportsAltitude"), QStringLiteral("--supportsSpeed"),
            QStringLiteral("--supportsBearing")};
    QStringList flags;
    QString option;
    while (args.nextOption(&option)) {
        if (switches.contains(option)) {
            flags << option;
        } else if (option == QLatin1String("--powerRequirement")
                   || option == QLatin1String("--accuracy")) {
            const QString value = args.nextRequired();
            javaParseIntOrThrow(value, shellCommandFrame);
            flags << option << value;
        } else {
            throwJava("IllegalArgumentException",
                      QStringLiteral("Received unexpected option: %1").arg(option),
                      shellCommandFrame);
        }
    }
    return flags;
}

ProviderLocation parseTestProviderLocation(ShellArguments &args, const QString &provider)
{
    ProviderLocation location;
    location.provider = provider;
    // The time of parsing is the default and stays when no --time is given.
    location.timeMs = QDateTime::currentMSecsSinceEpoch();
    QString option;
    while (args.nextOption(&option)) {
        if (option == QLatin1String("--location")) {
            const QStringList parts = javaSplit(args.nextRequired(), QLatin1Char(','));
            // "1,2,3" fails here with "[1, 2, 3]" in the message. A missing --location is not an
            // error in this function; the coordinates then keep the defaults of ProviderLocation.
            if (parts.size() != 2) {
                throwJava("IllegalArgumentException",
                          QStringLiteral("Unexpected location format: [%1]")
                                  .arg(parts.join(QStringLiteral(", "))),
                          shellCommandFrame);
            }
            location.latitude = javaParseDouble(parts.at(0), shellCommandFrame);
            location.longitude = javaParseDouble(parts.at(1), shellCommandFrame);
        } else if (option == QLatin1String("--accuracy")) {
            // Float.parseFloat: the same grammar, kept in single precision.
            location.accuracy =
                    double(float(javaParseDouble(args.nextRequired(), shellCommandFrame)));
        } else if (option == QLatin1String("--time")) {
            location.timeMs = javaParseLong(args.nextRequired(), shellCommandFrame);
        } else {
            throwJava("IllegalArgumentException",
                      QStringLiteral("Received unexpected option: %1").arg(option),
                      shellCommandFrame);
        }
    }
    return location;
}

// Goes to standard output, whereas an unknown "am" subcommand is reported on standard error.
ShellAnswer unknownCommand(const QString &command)
{
    ShellAnswer answer;
    answer.standardOutput = QStringLiteral("Unknown command: %1\n").arg(command).toUtf8();
    answer.exitCode = 255;
    return answer;
}

// The verbs that change or use a test provider keep one order: read the arguments, ask for the
// mock location op, then check the provider. Malformed arguments are thus reported even when the
// op is denied. The state is written after the last step that can throw, so an exception leaves it
// as it was.
ShellAnswer answerProviders(ShellArguments &args, DeviceState &state, const Platform &platform)
{
    ShellAnswer answer;
    const QString verb = args.nextRequired();
    if (verb == QLatin1String("add-test-provider")) {
        const QString provider = args.nextRequired();
        TestProvider added;
        added.flags = addTestProviderFlags(args);
        if (!noteMockLocation(state, QStringLiteral("addTestProvider")))
            return answer;
        if (platform.refusedProviders.contains(provider)) {
            throwJava("IllegalArgumentException",
                      QStringLiteral("provider %1 may not be replaced by a test provider on this "
                                     "device")
                              .arg(provider),
                      serviceFrame(QStringLiteral("addTestProvider")));
        }
        // Adding a name again replaces the earlier provider, so its flags are the new ones and its
        // enabled setting starts over from the default.
        state.testProviders.insert(provider, added);
    } else if (verb == QLatin1String("remove-test-provider")) {
        const QString provider = args.nextRequired();
        // Removing a provider that was not added is no error: the map simply has nothing to
        // remove.
        if (noteMockLocation(state, QStringLiteral("removeTestProvider")))
            state.testProviders.remove(provider);
    } else if (verb == QLatin1String("set-test-provider-enabled")) {
        const QString provider = args.nextRequired();
        // Anything other than "true" in upper or lower case means false, so "TRUE" enables the
        // provider while "1" and "yes" disable it.
        const bool enabled =
                args.nextRequired().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        if (!noteMockLocation(state, QStringLiteral("setTestProviderEnabled")))
            return answer;
        requireTestProvider(state, provider, QStringLiteral("setTestProviderEnabled"));
        state.testProviders[provider].enabled = enabled;
    } else if (verb == QLatin1String("set-test-provider-location")) {
        const QString provider = args.nextRequired();
        ProviderLocation location = parseTestProviderLocation(args, provider);
        if (!noteMockLocation(state, QStringLiteral("setTestProviderLocation")))
            return answer;
        requireTestProvider(state, provider, QStringLiteral("setTestProviderLocation"));
        if (platform.locationRefused) {
            throwJava("IllegalArgumentException",
                      QStringLiteral("the simulated device refuses locations for %1").arg(provider),
                      serviceFrame(QStringLiteral("setTestProviderLocation")));
        }
        // Copies the setting as it is now, so a later change does not alter this location. A
        // disabled provider still yields a location, marked as such. The location travels in the
        // answer and is not kept in the device state.
        location.enabled = state.testProviders.value(provider).enabled;
        answer.locations << location;
    } else if (verb == QLatin1String("send-extra-command")) {
        // Both words are read just to check that they are there; a missing one raises the
        // exception for a missing argument.
        args.nextRequired();
        args.nextRequired();
    } else {
        return unknownCommand(verb);
    }
    return answer;
}

ShellAnswer answerLocation(const QStringList &words, DeviceState &state, const Platform &platform)
{
    ShellArguments args(words, 2);
    QString command;
    // next leaves the command empty when there is no further word, and that counts as a request
    // for help. Nothing before the try block can throw.
    if (!args.next(&command) || command == QLatin1String("help") || command == QLatin1String("-h")) {
        ShellAnswer answer;
        // The help follows the version: the provider commands are listed from Android 12 on, which
        // matches the test further down that makes them available.
        answer.standardOutput = platform.androidVersion >= 12
                ? "Location service commands:\n  help or -h\n  is-location-enabled [--user "
                  "<USER_ID>]\n  set-location-enabled [--user <USER_ID>] true|false\n  "
                  "providers\n    add-test-provider <PROVIDER> ...\n    remove-test-provider "
                  "<PROVIDER>\n    set-test-provider-enabled <PROVIDER> true|false\n    "
                  "set-test-provider-location <PROVIDER> [--location <LATITUDE>,<LONGITUDE>]\n"
                  "      [--accuracy <ACCURACY>] [--time <TIME>]\n    send-extra-command "
                  "<PROVIDER> <COMMAND>\n"
                : "Location service commands:\n  help or -h\n  is-location-enabled [--user "
                  "<USER_ID>]\n  set-location-enabled [--user <USER_ID>] true|false\n  "
                  "send-extra-command <PROVIDER> <COMMAND>\n";
        answer.exitCode = 255;
        return answer;
    }
    try {
        if (command == QLatin1String("is-location-enabled")
            || command == QLatin1String("set-location-enabled")) {
            QString option;
            if (args.nextOption(&option)) {
                if (option != QLatin1String("--user")) {
                    throwJava("IllegalArgumentException",
                              QStringLiteral("Expected \"--user\" option, but got \"%1\" instead")
                                      .arg(option),
                              shellCommandFrame);
                }
                // The user id has to be present but is not used, as the device has one shared
                // state.
                args.nextRequired();
            }
            // Location is reported as switched on in all cases. "set-location-enabled" insists on
            // its argument but changes nothing, so a later query still prints "true".
            ShellAnswer answer;
            if (command == QLatin1String("is-location-enabled"))
                answer.standardOutput = "true\n";
            else
                args.nextRequired();
            return answer;
        }
        // Before version 12 "providers" is not a command, so control falls through to the "Unknown
        // command" answer at the end.
        if (command == QLatin1String("providers") && platform.androidVersion >= 12)
            return answerProviders(args, state, platform);
        if (command == QLatin1String("send-extra-command")) {
            args.nextRequired();
            args.nextRequired();
            return ShellAnswer();
        }
        return unknownCommand(command);
    } catch (const JavaException &exception) {
        return exceptionAnswer(command, exception);
    }
}

ShellAnswer errorAnswer(const QString &message)
{
    ShellAnswer answer;
    answer.standardError = message.toUtf8() + '\n';
    answer.exitCode = 255;
    return answer;
}

// The op's name: "android:mock_location", "MOCK_LOCATION" and its number 58 all name one op.
bool appOpName(const QString &text, QString *name)
{
    // "android:" has 8 characters, so the size test asks for at least one more. In this form other
    // ops are accepted too, "android:camera" becoming "CAMERA"; without the prefix only the mock
    // location op is known.
    if (text.startsWith(QLatin1String("android:")) && text.size() > 8) {
        *name = text.mid(8).toUpper();
        return true;
    }
    if (text == QLatin1String("58") || text == mockLocationOp) {
        *name = mockLocationOp;
        return true;
    }
    return false;
}

ShellAnswer answerAppOps(const QStringList &words, int first, DeviceState &state,
                         const Platform &platform)
{
    // The caller gives the index of the subcommand: 1 for "appops set ..." and 2 for "cmd appops
    // set ...".
    const QString command = words.value(first);
    if (command != QLatin1String("set") && command != QLatin1String("get")) {
        if (command.isEmpty() || command == QLatin1String("help")) {
            ShellAnswer help;
            help.standardOutput = "AppOps service (appops) commands:\n  help\n  set [--user "
                                  "<USER_ID>] <PACKAGE | UID> <OP> <MODE>\n  get [--user "
                                  "<USER_ID>] <PACKAGE | UID> [<OP>]\n";
            help.exitCode = 255;
            return help;
        }
        return unknownCommand(command);
    }
    // Once the --user pairs are gone, the target is at index 0, the op at 1 and the mode at 2. The
    // user id is dropped without being looked at.
    QStringList rest = words.mid(first + 1);
    while (rest.size() >= 2 && rest.first() == QLatin1String("--user"))
        rest = rest.mid(2);
    if (rest.isEmpty())
        return errorAnswer(QStringLiteral("Error: Package name not specified."));
    const QString target = rest.at(0);
    bool isUid = false;
    // A target that reads as a number is a uid and is accepted as it is; a name has to be one of
    // the packages known below.
    target.toInt(&isUid);
    QString uid = target;
    if (!isUid) {
        if (target == shellPackage)
            uid = shellUid;
        else if (target == appPackage && platform.appInstalled)
            uid = appUid;
        else if (target == QLatin1String("android"))
            uid = QStringLiteral("1000");
        else
            return errorAnswer(QStringLiteral("Error: No UID for %1 in user 0").arg(target));
    }
    QString op;
    // The op may be missing at this point: "get" then lists every op of the target, while "set"
    // refuses it below.
    if (rest.size() >= 2 && !appOpName(rest.at(1), &op))
        return errorAnswer(QStringLiteral("Error: Unknown operation string: %1").arg(rest.at(1)));

    if (command == QLatin1String("set")) {
        if (op.isEmpty())
            return errorAnswer(QStringLiteral("Error: Operation not specified."));
        if (rest.size() < 3)
            return errorAnswer(QStringLiteral("Error: Mode not specified."));
        const QString mode = rest.at(2);
        static const QStringList modes = {QStringLiteral("allow"), QStringLiteral("deny"),
                                          QStringLiteral("ignore"), QStringLiteral("default"),
                                          QStringLiteral("foreground")};
        if (!modes.contains(mode))
            return errorAnswer(QStringLiteral("Error: Mode %1 is not valid").arg(mode));
        // Comes after the argument checks, so a malformed command gets its own error even on a
        // device that refuses the change. The answer is built directly because nothing here would
        // catch a thrown exception.
        if (platform.grantRefused) {
            return exceptionAnswer(
                    command,
                    JavaException {QStringLiteral("java.lang.SecurityException: uid %1 does not "
                                                  "have android.permission.MANAGE_APP_OPS_MODES.")
                                           .arg(shellUid),
                                   QStringLiteral("com.android.server.appop.AppOpsService."
                                                  "setMode(AppOpsService.java)")});
        }
        // How the target was written decides where the mode goes. "set com.android.shell 58 allow"
        // fills packageModes under "com.android.shell/MOCK_LOCATION", and "set 2000 58 deny" fills
        // uidModes under "2000/MOCK_LOCATION". With both present the uid's entry wins, so the
        // shell is denied.
        QMap<QString, QString> &modesOf = isUid ? state.uidModes : state.packageModes;
        const QString key = (isUid ? uid : target) + QLatin1Char('/') + op;
        // "default" is stored as the absence of an entry. For a uid this matters: once its entry
        // is gone, the mode of the package applies again.
        if (mode == QLatin1String("default"))
            modesOf.remove(key);
        else
            modesOf.insert(key, mode);
        return ShellAnswer();
    }

    QStringList lines;
    // Splits each key at its slash into owner and op and keeps those that match; an empty op
    // matches them all. The lines follow the order of the map's keys.
    auto collect = [&](const QMap<QString, QString> &modes, const QString &owner,
                       const QString &prefix) {
        for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
            const QString itemOp = it.key().section(QLatin1Char('/'), 1);
            if (it.key().section(QLatin1Char('/'), 0, 0) == owner && (op.isEmpty() || op == itemOp))
                lines << prefix + itemOp + QStringLiteral(": ") + it.value();
        }
    };
    collect(state.uidModes, uid, QStringLiteral("Uid mode: "));
    // Package modes are listed when the target was given by name. A query by number shows the
    // uid's modes alone.
    if (!isUid)
        collect(state.packageModes, target, QString());
    ShellAnswer answer;
    answer.standardOutput = lines.isEmpty() ? QByteArray("No operations.\n")
                                            : (lines.join(QLatin1Char('\n')) + '\n').toUtf8();
    return answer;
}

ShellAnswer notFound(const QString &program)
{
    ShellAnswer answer;
    answer.standardError = QStringLiteral("/system/bin/sh: %1: not found\n").arg(program).toUtf8();
    answer.exitCode = 127;
    return answer;
}

// The words must not be empty, because the first one is read unchecked. parseCommandList keeps
// this rule: it refuses or skips an empty command instead of storing it.
ShellAnswer runCommand(const QStringList &words, DeviceState &state, const Platform &platform)
{
    const QString program = words.first();
    ShellAnswer answer;
    if (program == QLatin1String("true") || program == QLatin1String("false")) {
        answer.exitCode = program == QLatin1String("false") ? 1 : 0;
        return answer;
    }
    if (program == QLatin1String("echo")) {
        // "-n" counts just as the first argument, so "echo a -n" prints it as text.
        const bool newline = words.value(1) != QLatin1String("-n");
        answer.standardOutput = words.mid(newline ? 1 : 2).join(QLatin1Char(' ')).toUtf8();
        if (newline)
            answer.standardOutput += '\n';
        return answer;
    }
    if (program == QLatin1String("am"))
        return answerActivityManager(words, state, platform);
    if (program == QLatin1String("getprop")) {
        const QString name = words.value(1);
        if (name == QLatin1String("ro.build.version.sdk"))
            answer.standardOutput = QByteArray::number(sdkLevel(platform.androidVersion));
        else if (name == QLatin1String("ro.build.version.release"))
            answer.standardOutput = QByteArray::number(platform.androidVersion);
        // An unknown property prints an empty line and is not an error.
        answer.standardOutput += '\n';
        return answer;
    }
    if (program == QLatin1String("appops"))
        return answerAppOps(words, 1, state, platform);
    if (program != QLatin1String("cmd"))
        return notFound(program);
    const QString service = words.value(1);
    if (service == QLatin1String("location"))
        return answerLocation(words, state, platform);
    if (service == QLatin1String("appops"))
        return answerAppOps(words, 2, state, platform);
    if (service == QLatin1String("activity"))
        return answerActivityManager(QStringList(QStringLiteral("am")) + words.mid(2), state,
                                     platform);
    answer.standardError = service.isEmpty()
            ? QByteArray("cmd: No service specified; use -l to list all running services.\n")
            : QStringLiteral("cmd: Can't find service: %1\n").arg(service).toUtf8();
    answer.exitCode = 20;
    return answer;
}

// Operators get tokens of their own so that a quoted one stays plain text: in "echo ';'" the
// semicolon arrives as a Word.
enum class Token { Word, Semicolon, DoubleSemicolon, And, Newline };
} // namespace

int sdkLevel(int androidVersion)
{
    // Android 8 and 9 took two levels each (8.1 is 27); 12L is 32.
    static const QMap<int, int> levels = {{6, 23},  {7, 24},  {8, 26},  {9, 28},  {10, 29},
                                          {11, 30}, {12, 31}, {13, 33}, {14, 34}, {15, 35}};
    if (levels.contains(androidVersion))
        return levels.value(androidVersion);
    // Android 16 gives 35 + 16 - 15 = 36, continuing the table by one level per version. Versions
    // below the table share level 22.
    return androidVersion < 6 ? 22 : 35 + androidVersion - 15;
}

// As Android decides it: the uid's mode when one is set, otherwise the package's.
QString DeviceState::mockLocationModeOf(const QString &uid, const QString &package) const
{
    // An entry for the uid decides even when it is stricter than the package's, so "deny" for the
    // uid beats "allow" for the package. Without either entry the mode is "default", which
    // noteMockLocation treats as denied.
    const QString uidKey = uid + QLatin1Char('/') + mockLocationOp;
    if (uidModes.contains(uidKey))
        return uidModes.value(uidKey);
    return packageModes.value(package + QLatin1Char('/') + mockLocationOp,
                              QStringLiteral("default"));
}

QString DeviceState::appMockLocationMode() const
{
    return mockLocationModeOf(appUid, appPackage);
}

QString DeviceState::mockLocationMode() const
{
    return mockLocationModeOf(shellUid, shellPackage);
}

QJsonObject DeviceState::toJson() const
{
    QJsonObject object;
    // The shell's mode is written in full and as a yes or no, the app's just as a yes or no
    // further down. "foreground" counts as allowed for both, in line with noteMockLocation and the
    // broadcasts.
    const QString mode = mockLocationMode();
    object.insert(QStringLiteral("mockLocation"), mode);
    object.insert(QStringLiteral("mockLocationAllowed"),
                  mode == QLatin1String("allow") || mode == QLatin1String("foreground"));
    QJsonArray providers;
    // The map is sorted by name, so the list does not depend on the order in which the providers
    // were added.
    for (auto it = testProviders.cbegin(); it != testProviders.cend(); ++it) {
        QJsonObject provider;
        provider.insert(QStringLiteral("name"), it.key());
        provider.insert(QStringLiteral("enabled"), it.value().enabled);
        provider.insert(QStringLiteral("flags"), QJsonArray::fromStringList(it.value().flags));
        providers.append(provider);
    }
    object.insert(QStringLiteral("providers"), providers);
    const QString appMode = appMockLocationMode();
    object.insert(QStringLiteral("appMockLocationAllowed"),
                  appMode == QLatin1String("allow") || appMode == QLatin1String("foreground"));
    return object;
}

CommandList parseCommandList(const QString &commandLine)
{
    CommandList list;
    // Drops the commands found so far, so a result with an error holds nothing to run. Syntax
    // errors use exit code 1 and features that are not simulated use 2.
    auto refuse = [&list](const QString &message, int exitCode) {
        list.andLists.clear();
        list.error = message;
        list.exitCode = exitCode;
        return list;
    };
    auto unsupported = [&refuse](const QString &what) {
        return refuse(QStringLiteral("'%1' is not supported by the simulated shell").arg(what), 2);
    };

    QList<QPair<Token, QString>> tokens;
    QString word;
    // Tells an empty word from no word at all: after a pair of quotes with nothing between them,
    // word is empty but the argument still counts.
    bool inWord = false;
    auto endWord = [&] {
        if (inWord)
            tokens.append({Token::Word, word});
        word.clear();
        inWord = false;
    };
    const int size = commandLine.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = commandLine.at(i);
        const QChar next = i + 1 < size ? commandLine.at(i + 1) : QChar();
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            endWord();
        } else if (c == QLatin1Char('\n')) {
            endWord();
            tokens.append({Token::Newline, QString()});
        } else if (c == QLatin1Char(';')) {
            endWord();
            if (next == QLatin1Char(';')) {
                tokens.append({Token::DoubleSemicolon, QString()});
                ++i;
            } else {
                tokens.append({Token::Semicolon, QString()});
            }
        } else if (c == QLatin1Char('&')) {
            // A single "&" would start a background job, which is not simulated.
            if (next != QLatin1Char('&'))
                return unsupported(QStringLiteral("&"));
            endWord();
            tokens.append({Token::And, QString()});
            ++i;
        } else if (c == QLatin1Char('|')) {
            return unsupported(next == QLatin1Char('|') ? QStringLiteral("||")
                                                        : QStringLiteral("|"));
        } else if (QStringLiteral("<>()`$").contains(c)) {
            // Reached outside quotes. Single quotes make these characters plain text; inside
            // double quotes "$" and the backquote are still refused unless escaped.
            return unsupported(c);
        } else if (c == QLatin1Char('#') && !inWord) {
            // Stops before the line break, which the main loop then reads as the end of the
            // command. A "#" inside a word, as in "a#b", is an ordinary character.
            while (i + 1 < size && commandLine.at(i + 1) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\'')) {
            const int close = commandLine.indexOf(QLatin1Char('\''), i + 1);
            if (close < 0)
                return refuse(QStringLiteral("syntax error: no closing quote"), 1);
            // Adds to the current word rather than starting a new one, so a'b c'd is the single
            // word "ab cd". Nothing inside single quotes is special, not even a backslash.
            word += commandLine.mid(i + 1, close - i - 1);
            inWord = true;
            i = close;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            int j = i + 1;
            for (; j < size && commandLine.at(j) != QLatin1Char('"'); ++j) {
                const QChar d = commandLine.at(j);
                const QChar after = j + 1 < size ? commandLine.at(j + 1) : QChar();
                if (d == QLatin1Char('$') || d == QLatin1Char('`'))
                    return unsupported(d);
                // Inside double quotes a backslash escapes just these five characters; before
                // another one it stays in the text, so "a\b" keeps its backslash. An escaped line
                // break vanishes together with the backslash.
                if (d == QLatin1Char('\\') && QStringLiteral("$`\"\\\n").contains(after)
                    && !after.isNull()) {
                    if (after != QLatin1Char('\n'))
                        word += after;
                    ++j;
                } else {
                    word += d;
                }
            }
            if (j >= size)
                return refuse(QStringLiteral("syntax error: no closing quote"), 1);
            i = j;
        } else if (c == QLatin1Char('\\') && !next.isNull()) {
            // Outside quotes the next character is taken as it is, even a space or an operator. A
            // backslash before a line break joins the two lines without starting a word. One at
            // the very end of the text is kept as an ordinary character.
            ++i;
            if (next != QLatin1Char('\n')) {
                word += next;
                inWord = true;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    endWord();

    // Keywords and assignments would change what the words mean: not simulated either.
    static const QStringList keywords = {"if",    "then", "else",  "elif", "fi",       "for",
                                         "while", "do",   "done",  "case", "esac",     "until",
                                         "{",     "}",    "!",     "[[",   "function", "select",
                                         "time",  "in",   "coproc"};
    // Just the first word of a command is tested, so "echo A=1" is fine while "A=1 echo" is
    // refused.
    static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
    // words collects the current command and andList the commands joined to it by "&&". "a && b;
    // c" ends up as two lists, the first with a and b, the second with c.
    QList<QStringList> andList;
    QStringList words;
    for (const auto &token : qAsConst(tokens)) {
        switch (token.first) {
        case Token::Word:
            if (words.isEmpty()
                && (keywords.contains(token.second) || assignment.match(token.second).hasMatch()))
                return unsupported(token.second);
            words << token.second;
            break;
        case Token::And:
            if (words.isEmpty())
                return refuse(QStringLiteral("syntax error: '&&' unexpected"), 1);
            andList << words;
            words.clear();
            break;
        case Token::DoubleSemicolon:
            return refuse(QStringLiteral("syntax error: ';;' unexpected"), 1);
        case Token::Semicolon:
        case Token::Newline:
            if (words.isEmpty()) {
                // A blank line is nothing; a new line may also follow "&&".
                if (token.first == Token::Newline)
                    break;
                return refuse(QStringLiteral("syntax error: ';' unexpected"), 1);
            }
            // A separator closes the command and its chain together, so what follows runs whatever
            // the outcome of this chain.
            andList << words;
            list.andLists << andList;
            andList.clear();
            words.clear();
            break;
        }
    }
    // The last command usually has no separator after it and is stored here. If there is no
    // command but the chain is open, the text ended right after "&&".
    if (!words.isEmpty()) {
        andList << words;
        list.andLists << andList;
    } else if (!andList.isEmpty()) {
        return refuse(QStringLiteral("syntax error: unexpected EOF"), 1);
    }
    return list;
}

ShellAnswer answerShellCommand(const QString &commandLine, DeviceState &state,
                               const Platform &platform)
{
    const CommandList list = parseCommandList(commandLine);
    ShellAnswer total;
    if (!list.error.isEmpty()) {
        total.standardError = QStringLiteral("/system/bin/sh: %1\n").arg(list.error).toUtf8();
        total.exitCode = list.exitCode;
        return total;
    }
    for (const QList<QStringList> &andList : list.andLists) {
        for (const QStringList &words : andList) {
            // The state is passed on from command to command, so a mode set by the first is
            // already in force for the second.
            const ShellAnswer one = runCommand(words, state, platform);
            total.standardOutput += one.standardOutput;
            total.standardError += one.standardError;
            total.locations += one.locations;
            total.appBroadcasts += one.appBroadcasts;
            // The answer ends with the exit code of the last command that ran, while the output of
            // earlier ones is kept, even of those that failed.
            total.exitCode = one.exitCode;
            // Leaves the current "&&" chain but not the whole line: "false && echo a; echo b"
            // skips the first echo and still prints "b".
            if (one.exitCode != 0)
                break;
        }
    }
    return total;
}
