// An adb for phones without the companion app: the launch command prepares Android's own test
// location providers, each location broadcast becomes their new location, and every other
// command goes to the real adb unchanged. Chosen in the window with "ADB" like any adb.

#include "device/testprovidercommands.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {
// Below the window's 10 s, so that the window always hears why a command failed.
constexpr int budgetMs = bridgeBudgetMs;

// A bridge started by a bridge (two copies on the search path) must not find its caller.
const char chainVariable[] = "ROVADEL_TESTPROVIDER_CHAIN";

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErr(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void sayLine(const QString &text)
{
    writeOut(text.toUtf8() + '\n');
}

void complain(const QString &text)
{
    writeErr(text.toUtf8() + '\n');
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

struct AdbRun
{
    bool started = false;
    bool timedOut = false;
    int exitCode = 1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// One run of the real adb; its command line is printed first, as the window's log shows one.
AdbRun runRealAdb(const QString &program, const QStringList &arguments,
                  const QDeadlineTimer &deadline)
{
    sayLine(displayCommandLine(QDir::toNativeSeparators(program), arguments));
    AdbRun run;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        complain(QStringLiteral("%1 could not be started: %2")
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

class Bridge
{
public:
    Bridge(QString realAdb, AdbInvocation invocation)
        : realAdb(std::move(realAdb)), invocation(std::move(invocation))
    {
        const QString folder =
                QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                + QStringLiteral("/Quelbo/Rovadel/testprovider");
        statePath = folder + QLatin1Char('/')
                + bridgeStateName(this->invocation, qEnvironmentVariable("ANDROID_SERIAL"),
                                  qEnvironmentVariable("ANDROID_ADB_SERVER_ADDRESS"),
                                  qEnvironmentVariable("ANDROID_ADB_SERVER_PORT"),
                                  qEnvironmentVariable("ADB_SERVER_SOCKET"));
    }

    int launch() { return prepare(nullptr); }

    int broadcast(const BroadcastLocation &location)
    {
        // A phone this bridge never prepared (the launch went to another adb, or the state is
        // gone) would only refuse a location: prepare it with this one in the same run.
        const QStringList providers = readState();
        if (providers.isEmpty())
            return prepare(&location);
        AdbRun run;
        if (!shell(setLocationScript(providers, location), &run))
            return 1;
        writeErr(run.standardError);
        writeOut(run.standardOutput);
        if (!answerAsksForPrepare(run.standardError, run.standardOutput))
            return run.exitCode;
        // The phone lost the providers or the grant since the launch, or never had them.
        return prepare(&location);
    }

    int restoreLocation()
    {
        AdbRun run;
        if (!shell(removeProvidersScript(testProviderNames()), &run))
            return 1;
        const PrepareAnswer answer = readPrepareAnswer({}, run.standardOutput);
        writeErr(run.standardError);
        writeOut(answer.standardOutput);
        if (!answer.shellRan)
            return run.exitCode ? run.exitCode : 1;
        QFile::remove(statePath);
        sayLine(providersRemovedText());
        return 0;
    }

private:
    // One adb shell run of script. False when adb could not start (which runRealAdb said) or
    // did not finish in time: then what it wrote until it was stopped goes out with the reason.
    bool shell(const QString &script, AdbRun *run)
    {
        *run = runRealAdb(realAdb,
                          invocation.options + QStringList {QStringLiteral("shell"), script},
                          deadline);
        if (run->timedOut) {
            writeErr(run->standardError);
            writeOut(run->standardOutput);
            complain(QStringLiteral("adb did not finish within %1 s and was stopped.")
                             .arg(budgetMs / 1000));
        }
        return run->started && !run->timedOut;
    }

    int prepare(const BroadcastLocation *location)
    {
        const QStringList providers = testProviderNames();
        AdbRun run;
        if (!shell(prepareProvidersScript(providers, location), &run))
            return 1;
        const PrepareAnswer answer = readPrepareAnswer(providers, run.standardOutput);
        writeErr(run.standardError);
        writeOut(answer.standardOutput);
        const PrepareOutcome outcome = prepareOutcome(answer, location != nullptr);
        switch (outcome) {
        case PrepareOutcome::AdbFailed:
            return run.exitCode ? run.exitCode : 1;
        case PrepareOutcome::GrantRefused:
            complain(grantRefusedText());
            return 1;
        case PrepareOutcome::NoProviderCommands:
            complain(noProviderCommandsText());
            return 1;
        case PrepareOutcome::LocationRefused:
        case PrepareOutcome::Ready:
            break;
        }
        for (const QString &provider : answer.refused)
            sayLine(QStringLiteral("The phone refused the test location provider %1: skipped.")
                            .arg(provider));
        writeState(answer.ready);
        if (outcome == PrepareOutcome::LocationRefused) {
            complain(locationRefusedText(answer.ready));
            return run.exitCode ? run.exitCode : 1;
        }
        sayLine(providersReadyText(answer.ready));
        return 0;
    }

    QStringList readState() const
    {
        QFile file(statePath);
        return file.open(QIODevice::ReadOnly) ? readBridgeState(file.read(4096)) : QStringList();
    }

    void writeState(const QStringList &providers) const
    {
        // Without it the next broadcast tries every provider and prepares again.
        QDir().mkpath(QFileInfo(statePath).path());
        QSaveFile file(statePath);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(writeBridgeState(providers));
            file.commit();
        }
    }

    const QString realAdb;
    const AdbInvocation invocation;
    QString statePath;
    const QDeadlineTimer deadline {budgetMs};
};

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
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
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

    Bridge bridge(realAdb, invocation);
    switch (request) {
    case BridgeRequest::Launch:
        return bridge.launch();
    case BridgeRequest::LocationBroadcast:
        return bridge.broadcast(location);
    case BridgeRequest::RestoreLocation:
        return bridge.restoreLocation();
    case BridgeRequest::PassThrough:
        break;
    }
    return 1;
}
