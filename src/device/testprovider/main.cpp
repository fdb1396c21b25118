// An adb that makes the phone follow the window's two commands: with the companion app on the
// phone it selects the app and hands it every broadcast; without it the launch command
// prepares Android's own test location providers and each location broadcast becomes their
// new location. Every other command goes to the real adb unchanged. Chosen in the window with
// "ADB" like any adb. When the window that ran it ends, a small watcher it left gives the
// phone its real location back.

#include "testprovidercommands.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {
// Below the window's 10 s, so that the window always hears why a command failed.
constexpr int budgetMs = bridgeBudgetMs;
// How often a watcher looks whether its window is still there.
constexpr int watchIntervalMs = 200;

// A bridge started by a bridge (two copies on the search path) must not find its caller.
const char chainVariable[] = "ROVADEL_TESTPROVIDER_CHAIN";
// The first argument of the bridge re-run as a watcher; no adb command starts with it.
const char watchArgument[] = "--rovadel-restore-watch";

#ifdef Q_OS_UNIX
pid_t bridgePid = 0;
#endif

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The bridge's own lines and the device's answers all go to standard output, in the order
// they happened: the window shows a command's error output before its standard output.
void sayLine(const QString &text)
{
    writeOut(text.toUtf8() + '\n');
}

// Only before any command ran: nothing to keep in order with.
void complain(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString programName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("adb.exe");
#else
    return QStringLiteral("adb");
#endif
}

QString findRealAdb(QStringList *chain, QString *problem)
{
    QStringList skipped =
            qEnvironmentVariable(chainVariable).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    skipped.append(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    *chain = skipped;
    const auto usable = [&](const QFileInfo &file) {
        return file.isFile() && file.isExecutable() && !skipped.contains(file.canonicalFilePath());
    };

    const QString chosen = qEnvironmentVariable("ROVADEL_ADB");
    if (!chosen.isEmpty()) {
        const QFileInfo file(chosen);
        if (usable(file))
            return file.absoluteFilePath();
        *problem = QStringLiteral("ROVADEL_ADB names %1, which is not an adb the bridge can run.")
                           .arg(QDir::toNativeSeparators(chosen));
        return QString();
    }
    // An empty entry would mean the working directory: not a place to take programs from.
    const QStringList folders =
            qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        const QFileInfo file(QDir(folder).filePath(programName()));
        if (usable(file))
            return file.absoluteFilePath();
    }
    return QString();
}

// A private folder of this user's for the bridge's memory of each phone: $XDG_RUNTIME_DIR's
// when it is the user's own, else /tmp/rovadel-UID, made 0700 and refused if anyone else
// owns it or can write to it. Empty when there is none.
QString runtimeFolder()
{
#ifdef Q_OS_UNIX
    const auto privateFolder = [](const QByteArray &path, bool make) {
        if (make && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat info;
        return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)
                && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
    };
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && privateFolder(runtime, false)
        && privateFolder(runtime + "/rovadel", true))
        return QFile::decodeName(runtime + "/rovadel");
    const QByteArray fallback = "/tmp/rovadel-" + QByteArray::number(::getuid());
    if (privateFolder(fallback, true))
        return QFile::decodeName(fallback);
#endif
    return QString();
}

// Whether the process that had this start time still runs (a zombie has ended): a process id
// used again by a later process is not it.
bool processRuns(qint64 pid, quint64 startTime)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    char state = 0;
    quint64 start = 0;
    if (pid <= 1 || !file.open(QIODevice::ReadOnly)
        || !readProcessStat(file.read(4096), &state, &start))
        return false;
    return state != 'Z' && state != 'X' && start == startTime;
}

bool processStartTime(qint64 pid, quint64 *startTime)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    char state = 0;
    return pid > 1 && file.open(QIODevice::ReadOnly)
            && readProcessStat(file.read(4096), &state, startTime);
}

// What the bridge remembers of one phone, in the runtime folder; every change is written
// whole under a lock, so that a bridge and a watcher never mix their versions.
class StateStore
{
public:
    StateStore(const QString &folder, const QString &name)
        : path(folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name)
    {
    }

    bool usable() const { return !path.isEmpty(); }

    BridgeState read() const
    {
        QFile file(path);
        return usable() && file.open(QIODevice::ReadOnly) ? readBridgeState(file.read(4096))
                                                          : BridgeState();
    }

    BridgeState update(const std::function<void(BridgeState &)> &change)
    {
        if (!usable()) {
            BridgeState state;
            change(state);
            return state;
        }
        QLockFile lock(path + QStringLiteral(".lock"));
        // A lock that cannot be had in time is left alone: the change still goes in.
        const bool locked = lock.tryLock(2000);
        BridgeState state = read();
        change(state);
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(writeBridgeState(state));
            file.commit();
        }
        if (locked)
            lock.unlock();
        return state;
    }

private:
    QString path;
};

#ifdef Q_OS_UNIX
// Runs in the real adb's process between fork and exec: it ends with the bridge, so that no
// location of a killed bridge reaches the phone after a later one.
void prepareAdbChild()
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (::getppid() != bridgePid)
        ::_exit(127);
}
#endif

// The real adb, in the bridge's process group and ended with it.
class RealAdbProcess : public QProcess
{
public:
    RealAdbProcess()
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && defined(Q_OS_UNIX)
        setChildProcessModifier(prepareAdbChild);
#endif
    }

protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0) && defined(Q_OS_UNIX)
    void setupChildProcess() override
    {
        prepareAdbChild();
    }
#endif
};

struct AdbRun
{
    bool started = false;
    bool timedOut = false;
    int exitCode = 1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// One adb shell run of a script. Each device command is shown first on a line of its own, as
// a person would type it.
AdbRun runRealAdb(const QString &program, const QStringList &options, const QString &script,
                  const QDeadlineTimer &deadline, bool show = true)
{
    const QString shown = displayCommandLine(QDir::toNativeSeparators(program),
                                             options + QStringList(QStringLiteral("shell")));
    if (show) {
        for (const QString &command : shownDeviceCommands(script))
            sayLine(shown + QLatin1Char(' ') + command);
    }
    AdbRun run;
    RealAdbProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, options + QStringList {QStringLiteral("shell"), script});
    if (!process.waitForStarted(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        if (show)
            sayLine(QStringLiteral("%1 could not be started: %2")
                            .arg(QDir::toNativeSeparators(program), process.errorString()));
        return run;
    }
    run.started = true;
    if (!process.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        process.kill();
        process.waitForFinished(1000);
        run.timedOut = true;
    }
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    if (!run.timedOut)
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
    return run;
}

int passThrough(const QString &realAdb, char **argv)
{
#ifdef Q_OS_UNIX
    // The real adb in this process's place: its output, exit code, input and signals are
    // exactly its own.
    const QByteArray program = QFile::encodeName(realAdb);
    argv[0] = const_cast<char *>(program.constData());
    ::execv(program.constData(), argv);
    complain(QStringLiteral("%1 could not be started: %2")
                     .arg(realAdb, QString::fromLocal8Bit(std::strerror(errno))));
    return 1;
#else
    Q_UNUSED(argv)
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(realAdb, QCoreApplication::arguments().mid(1));
    if (!process.waitForStarted(-1)) {
        complain(QStringLiteral("%1 could not be started: %2")
                         .arg(QDir::toNativeSeparators(realAdb), process.errorString()));
        return 1;
    }
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
#endif
}

// Starts this program again as the phone's watcher, detached in a session of its own so that
// neither the window's group kill nor its end takes it along.
bool startWatcher(const QString &stateName, const BridgeState &state, const QStringList &options)
{
#ifdef Q_OS_UNIX
    QList<QByteArray> arguments {QFile::encodeName(QCoreApplication::applicationFilePath()),
                                 watchArgument,
                                 stateName.toLatin1(),
                                 QByteArray::number(state.generation),
                                 QByteArray::number(state.ownerPid),
                                 QByteArray::number(state.ownerStart)};
    for (const QString &option : options)
        arguments.append(option.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        ::execv(argv.front(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    Q_UNUSED(stateName)
    Q_UNUSED(state)
    Q_UNUSED(options)
    return false;
#endif
}

class Bridge
{
public:
    Bridge(QString realAdb, AdbInvocation invocation, char **argv)
        : realAdb(std::move(realAdb))
        , invocation(std::move(invocation))
        , stateName(bridgeStateName(this->invocation, qEnvironmentVariable("ANDROID_SERIAL"),
                                    qEnvironmentVariable("ANDROID_ADB_SERVER_ADDRESS"),
                                    qEnvironmentVariable("ANDROID_ADB_SERVER_PORT"),
                                    qEnvironmentVariable("ADB_SERVER_SOCKET")))
        , store(runtimeFolder(), stateName)
        , argv(argv)
    {
    }

    int launch()
    {
        AdbRun run;
        if (!shell(launchProbeScript(), &run))
            return 1;
        const LaunchAnswer answer = readLaunchAnswer(run.standardOutput, run.standardError);
        writeOut(run.standardError);
        writeOut(answer.standardOutput);
        if (!answer.shellRan)
            return run.exitCode ? run.exitCode : 1;
        if (answer.appInstalled)
            return selectApp(answer.sdk);
        if (answer.sdk > 0 && answer.sdk < firstProviderSdk) {
            store.update([&](BridgeState &state) {
                state = takenOver(state);
                state.sdk = answer.sdk;
            });
            sayLine(oldAndroidText(answer.sdk));
            return 1;
        }
        return prepare(nullptr, answer.sdk);
    }

    int broadcast(const BroadcastLocation &location)
    {
        const BridgeState state = store.read();
        // The phone takes broadcasts as they are (the companion app), or the bridge has
        // nothing to give it: one adb run each, as with the real adb.
        if (state.companionApp || (state.sdk > 0 && state.sdk < firstProviderSdk)
            || state.grantRefused)
            return passThrough(realAdb, argv);
        // A phone this bridge never prepared (the launch went to another adb, or the state is
        // gone) would only refuse a location: prepare it with this one in the same run.
        if (state.providers.isEmpty())
            return prepare(&location, state.sdk);
        AdbRun run;
        if (!shell(setLocationScript(state.providers, location), &run))
            return 1;
        writeOut(run.standardError);
        writeOut(run.standardOutput);
        if (!answerAsksForPrepare(run.standardError, run.standardOutput))
            return run.exitCode;
        // The phone lost the providers or the grant since the launch, or never had them.
        return prepare(&location, state.sdk);
    }

    int restoreLocation()
    {
        PrepareAnswer answer;
        int status = 0;
        if (!shellWithMarkers(removeProvidersScript(testProviderNames(), true), &answer, &status))
            return status;
        // Ends the phone's watcher: there is nothing left to give back.
        store.update([](BridgeState &state) {
            const BridgeState old = state;
            state = BridgeState();
            state.sdk = old.sdk;
            state.companionApp = old.companionApp;
            state.generation = old.generation + 1;
        });
        sayLine(providersRemovedText());
        return 0;
    }

private:
    // One adb shell run of script. False when adb could not start (which runRealAdb said) or
    // did not finish in time: then what it wrote until it was stopped goes out with the reason.
    bool shell(const QString &script, AdbRun *run)
    {
        *run = runRealAdb(realAdb, invocation.options, script, deadline);
        if (run->timedOut) {
            writeOut(run->standardError);
            writeOut(run->standardOutput);
            sayLine(QStringLiteral("adb did not finish within %1 s and was stopped.")
                            .arg(budgetMs / 1000));
        }
        return run->started && !run->timedOut;
    }

    // A script whose answer carries the prepare markers: passes on what it wrote without them.
    // False, with the status to end with, when adb failed or the phone's shell did not run it.
    bool shellWithMarkers(const QString &script, PrepareAnswer *answer, int *status)
    {
        AdbRun run;
        if (!shell(script, &run)) {
            *status = 1;
            return false;
        }
        *answer = readPrepareAnswer({}, run.standardOutput);
        writeOut(run.standardError);
        writeOut(answer->standardOutput);
        if (!answer->shellRan) {
            *status = run.exitCode ? run.exitCode : 1;
            return false;
        }
        return true;
    }

    // The state of a phone this window prepares now: an earlier window's watcher ends.
    BridgeState takenOver(const BridgeState &old) const
    {
        BridgeState state;
        state.sdk = old.sdk;
        state.generation = old.generation + 1;
        return state;
    }

    // Leaves the watcher that gives the phone back when the window ends; says until when the
    // phone follows Rovadel.
    Follows watch(BridgeState state)
    {
        if (qEnvironmentVariable("ROVADEL_KEEP_LOCATION") == QLatin1String("1") || !store.usable())
            return Follows::KeptAfterwards;
#ifdef Q_OS_UNIX
        state.ownerPid = ::getppid();
#endif
        if (!processStartTime(state.ownerPid, &state.ownerStart))
            return Follows::KeptAfterwards;
        const BridgeState owned = store.update([&](BridgeState &current) {
            if (current.generation == state.generation) {
                current.ownerPid = state.ownerPid;
                current.ownerStart = state.ownerStart;
            }
        });
        if (owned.generation != state.generation)
            return Follows::KeptAfterwards;
        return startWatcher(stateName, owned, invocation.options) ? Follows::UntilWindowEnds
                                                                  : Follows::KeptAfterwards;
    }

    int selectApp(int sdk)
    {
        PrepareAnswer answer;
        int status = 0;
        if (!shellWithMarkers(selectAppScript(), &answer, &status))
            return status;
        // Broadcasts go to the app even when it was not selected: chosen by hand on the phone,
        // it takes them without another launch.
        const BridgeState state = store.update([&](BridgeState &current) {
            const QStringList providers = current.providers;
            current = takenOver(current);
            current.sdk = sdk;
            current.companionApp = true;
            // Left by an earlier window that kept its location: given back with the app's.
            current.providers = providers;
        });
        const Follows follows = watch(state);
        if (!answer.granted) {
            sayLine(appNotSelectedText());
            return 1;
        }
        sayLine(appSelectedText(follows));
        return 0;
    }

    int prepare(const BroadcastLocation *location, int sdk)
    {
        const QStringList providers = testProviderNames();
        AdbRun run;
        if (!shell(prepareProvidersScript(providers, location), &run))
            return 1;
        const PrepareAnswer answer = readPrepareAnswer(providers, run.standardOutput);
        writeOut(run.standardError);
        writeOut(answer.standardOutput);
        const PrepareOutcome outcome = prepareOutcome(answer, location != nullptr);
        switch (outcome) {
        case PrepareOutcome::AdbFailed:
            return run.exitCode ? run.exitCode : 1;
        case PrepareOutcome::GrantRefused:
            store.update([&](BridgeState &state) {
                state = takenOver(state);
                state.sdk = sdk ? sdk : state.sdk;
                state.grantRefused = true;
            });
            sayLine(grantRefusedText());
            return 1;
        case PrepareOutcome::NoProviderCommands:
            // Remembered as a phone below Android 12, whatever its level.
            store.update([&](BridgeState &state) {
                state = takenOver(state);
                state.sdk = sdk > 0 && sdk < firstProviderSdk ? sdk : firstProviderSdk - 1;
            });
            sayLine(noProviderCommandsText());
            return 1;
        case PrepareOutcome::LocationRefused:
        case PrepareOutcome::Ready:
            break;
        }
        for (const QString &provider : answer.refused)
            sayLine(QStringLiteral("The phone refused the test location provider %1: skipped.")
                            .arg(provider));
        const BridgeState state = store.update([&](BridgeState &current) {
            current = takenOver(current);
            current.sdk = sdk ? sdk : current.sdk;
            current.providers = answer.ready;
        });
        const Follows follows = watch(state);
        if (outcome == PrepareOutcome::LocationRefused) {
            sayLine(locationRefusedText(answer.ready));
            return run.exitCode ? run.exitCode : 1;
        }
        sayLine(providersReadyText(answer.ready, follows));
        return 0;
    }

    const QString realAdb;
    const AdbInvocation invocation;
    const QString stateName;
    StateStore store;
    char **argv;
    const QDeadlineTimer deadline {budgetMs};
};

// The watcher: waits for the window that prepared the phone to end, then removes the test
// providers the bridge added for it and tells the companion app to restore. It ends at once
// when another launch or restore-location took the phone over.
int watchWindow(const QStringList &arguments)
{
    static const QRegularExpression name(QStringLiteral("^[0-9a-f]{40}$"));
    bool ok[3] = {false, false, false};
    if (arguments.size() < 4 || !name.match(arguments.at(0)).hasMatch())
        return 2;
    const quint64 generation = arguments.at(1).toULongLong(&ok[0]);
    const qint64 pid = arguments.at(2).toLongLong(&ok[1]);
    const quint64 start = arguments.at(3).toULongLong(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2])
        return 2;
    const QStringList options = arguments.mid(4);
    StateStore store(runtimeFolder(), arguments.at(0));
    if (!store.usable())
        return 1;
    while (processRuns(pid, start)) {
        if (store.read().generation != generation)
            return 0;
        QThread::msleep(watchIntervalMs);
    }
    const BridgeState state = store.read();
    if (state.generation != generation)
        return 0;

    QStringList chain;
    QString problem;
    const QString realAdb = findRealAdb(&chain, &problem);
    if (realAdb.isEmpty())
        return 1;
    qputenv(chainVariable, chain.join(QDir::listSeparator()).toLocal8Bit());
    runRealAdb(realAdb, options, removeProvidersScript(state.providers, state.companionApp),
               QDeadlineTimer(budgetMs), false);
    store.update([&](BridgeState &current) {
        if (current.generation != generation)
            return;
        current.providers.clear();
        current.ownerPid = 0;
        current.ownerStart = 0;
    });
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
#ifdef Q_OS_UNIX
    bridgePid = ::getpid();
#endif
    if (argc > 1 && std::strcmp(argv[1], watchArgument) == 0)
        return watchWindow(app.arguments().mid(2));

    QStringList chain;
    QString problem;
    const QString realAdb = findRealAdb(&chain, &problem);
    if (realAdb.isEmpty()) {
        if (!problem.isEmpty())
            complain(problem);
        complain(adbNotFoundText());
        return 1;
    }
    qputenv(chainVariable, chain.join(QDir::listSeparator()).toLocal8Bit());

    const AdbInvocation invocation = splitAdbInvocation(app.arguments().mid(1));
    BroadcastLocation location;
    const BridgeRequest request = invocation.understood
            ? classifyBridgeRequest(invocation.command, &location)
            : BridgeRequest::PassThrough;
    if (request == BridgeRequest::PassThrough)
        return passThrough(realAdb, argv);

    Bridge bridge(realAdb, invocation, argv);
    switch (request) {
    case BridgeRequest::Launch:
        return bridge.launch();
    case BridgeRequest::LocationBroadcast:
        return bridge.broadcast(location);
    case BridgeRequest::LocationOutOfRange:
        sayLine(outOfRangeText(location));
        return 1;
    case BridgeRequest::RestoreLocation:
        return bridge.restoreLocation();
    case BridgeRequest::PassThrough:
        break;
    }
    return 1;
}
