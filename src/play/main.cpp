// rovadel-play: the window's playback from the command line, to one phone or several.

#include "device/adbcommands.h"
#include "player.h"
#include "track/gpxreader.h"
#include "track/route.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Read end first, write end second. They sit at file scope because a signal handler is passed
// nothing but the signal's number, and hold -1 until main() opens the pipe.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where few functions may be called and Qt is not among them; write() is.
// The number goes out as one byte, and the notifier in main() picks it up on the event loop.
void onSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    // A handler has nobody to report a failed write to, so the result is dropped.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Goes to standard error, so that standard output carries just the status or JSON lines a caller
// may parse.
void printError(const QString &text)
{
    const QByteArray bytes = (QStringLiteral("rovadel-play: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// Whether program names something that can be run: a path, or a name on the search path.
bool canRun(const QString &program)
{
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

// Refuses bad options, a bad file or an unusable adb, in that order, before a phone is touched;
// these three have exit codes of their own. After that the Player runs on the event loop, and the
// code its done() carries becomes the program's.
int main(int argc, char *argv[])
{
    // The core's per-point debug lines are the window's diagnostics; QT_LOGGING_RULES, read
    // after these rules, still turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rovadel-play"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROVADEL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Plays a GPX track to Android phones through adb, as Rovadel's window "
                           "does."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The default is text and goes through the same conversion and range check as a typed speed.
    const QCommandLineOption speed(QStringLiteral("speed"),
                                   QStringLiteral("Speed in km/h, 1 to 1000 (default 60)."),
                                   QStringLiteral("KMH"), QStringLiteral("60"));
    const QCommandLineOption adb(QStringLiteral("adb"),
                                 QStringLiteral("The adb to run (default: the window's choice, "
                                                "else adb on the search path)."),
                                 QStringLiteral("PATH"));
    // Without this option the list of serials is empty, and the Player then runs adb without -s.
    const QCommandLineOption serial(QStringLiteral("serial"),
                                    QStringLiteral("A phone's serial; repeat it for several "
                                                   "(default: ANDROID_SERIAL or adb's choice)."),
                                    QStringLiteral("SERIAL"));
    const QCommandLineOption loop(QStringLiteral("loop"),
                                  QStringLiteral("Start again at the first point after the last, "
                                                 "until stopped."));
    const QCommandLineOption noLaunch(QStringLiteral("no-launch"),
                                      QStringLiteral("Do not send the launch command first."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object per line for each step and "
                                                 "send."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Every adb command and its answer to standard "
                                                    "error."));
    parser.addOptions({speed, adb, serial, loop, noLaunch, json, verbose});
    parser.addPositionalArgument(QStringLiteral("FILE.gpx"), QStringLiteral("The track to play."));

    // parse() reports errors and leaves the exit to the caller, where process() would end the
    // program with its own code instead of PlayBadOptions. The price is that help and version must
    // be handled by hand below; showHelp() and showVersion() do not return.
    if (!parser.parse(QCoreApplication::arguments())) {
        printError(parser.errorText());
        return PlayBadOptions;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    PlayOptions options;
    bool speedValid = false;
    options.speedKmh = parser.value(speed).toDouble(&speedValid);
    if (!speedValid || !(options.speedKmh >= 1 && options.speedKmh <= 1000)) {
        printError(QStringLiteral("--speed takes a speed from 1 to 1000 km/h, not \"%1\".")
                           .arg(parser.value(speed)));
        return PlayBadOptions;
    }
    options.serials = parser.values(serial);
    for (const QString &value : qAsConst(options.serials)) {
        // Each serial reaches adb as one argument of its own; one that looks like an option
        // would change what adb does instead of choosing a phone.
        if (value.isEmpty() || value.startsWith(QLatin1Char('-'))) {
            printError(QStringLiteral("--serial takes a phone's serial, not \"%1\".").arg(value));
            return PlayBadOptions;
        }
    }
    // Each serial gets a runner of its own, so a repeated one would send to the same phone twice.
    // The first of each stays in its place: A, B, A becomes A, B.
    options.serials.removeDuplicates();
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) {
        printError(files.isEmpty() ? QStringLiteral("no GPX file given.")
                                   : QStringLiteral("one GPX file at a time."));
        return PlayBadOptions;
    }
    options.loop = parser.isSet(loop);
    options.launch = !parser.isSet(noLaunch);
    options.json = parser.isSet(json);
    options.verbose = parser.isSet(verbose);
    // Decides between one status line redrawn in place and plain lines at longer intervals, as a
    // log or a pipe needs.
    options.terminal = ::isatty(STDOUT_FILENO) == 1;

    // The window's stored choice, read only, from where the window keeps it.
    const QSettings settings(QStringLiteral("Quelbo"), QStringLiteral("Rovadel"));
    // A given --adb wins outright; otherwise effectiveAdbProgram() settles it from the stored
    // text, which is empty when nothing was stored.
    options.adbProgram = parser.isSet(adb)
            ? parser.value(adb)
            : effectiveAdbProgram(settings.value(QStringLiteral("adb_path")).toString());

    QVector<TrackPoint> trackPoints;
    const GpxFileLoad load = loadGpxFile(files.first(), trackPoints);
    // A refusal takes precedence over an XML error, and either one ends the run below. Skipped
    // content is reported but does not stop the playback.
    const QString refusal = !load.refusal.isEmpty() ? load.refusal : load.xmlError;
    if (!load.skipped.isEmpty())
        printError(load.skipped);
    // A window would play what came before a broken part; a test run must not pass on half a
    // track, so a file the window warns about as broken is refused here.
    if (!refusal.isEmpty()) {
        printError(refusal);
        return PlayBadFile;
    }
    if (trackPoints.isEmpty()) {
        printError(noTrackPointsText());
        return PlayBadFile;
    }
    QVector<TrackPoint> route;
    const RouteBuild built = buildRoute(trackPoints, route);
    if (!built.built) {
        printError(routeTooLongText(built.size));
        return PlayBadFile;
    }
    // The route is what gets played, so the loaded points are let go before a playback that may
    // last hours.
    trackPoints = QVector<TrackPoint>();

    // Tested up front so that a wrong path fails at once, before signals and phones are set up. An
    // adb that passes here and still fails to start is reported by the Player.
    if (!canRun(options.adbProgram)) {
        printError(QStringLiteral("adb cannot be run: %1").arg(options.adbProgram));
        return PlayAdbCannotRun;
    }

    // Must come before the handlers are installed, since onSignal() writes to this pipe. O_CLOEXEC
    // keeps both ends out of the adb processes started later.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        printError(QStringLiteral("cannot watch for signals."));
        return 1;
    }
    // Turns a byte in the pipe into an event, so the reaction to a signal runs as ordinary code
    // between two steps of the playback.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    // No other signal is held back while the handler runs. Should SIGTERM interrupt the handling
    // of SIGINT, each still writes its own byte.
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    Player player(options, route);
    route = QVector<TrackPoint>();
    int exitCode = 0;
    // Connected before start(), so no ending can be missed. The code is kept for the return below,
    // and exit() ends app.exec().
    QObject::connect(&player, &Player::done, &app, [&exitCode](int code) {
        exitCode = code;
        QCoreApplication::exit(code);
    });
    // Takes one byte per activation; a second signal's byte activates the notifier again, and
    // stop() ignores it once the playback has concluded.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &player, [&player] {
        unsigned char number = 0;
        if (::read(signalPipe[0], &number, 1) == 1)
            player.stop(number == SIGINT ? PlayInterrupted : PlayTerminated);
    });
    // Gets things going and returns; the steps themselves run inside app.exec().
    player.start();
    app.exec();
    return exitCode;
}
