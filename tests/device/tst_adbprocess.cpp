#include "device/adbprocess.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

// How adb is started: what the child finds when it begins, what comes back, and that it goes
// with a program that is killed.
class tst_AdbProcess : public QObject
{
    Q_OBJECT

private slots:
    void childStartsAsQProcessWouldStartIt();
    void outputAndEnd_data();
    void outputAndEnd();
    void missingProgramFailsToStart();
    void stopGroupEndsWhatAdbStarted();
    void killedProgramTakesAdbAlong();

private:
    // Runs a program as adb would run; the answer, or a failure to start.
    static QString run(const QString &program, const QStringList &arguments,
                       bool *started = nullptr);
    static QString runScript(const QString &script, bool *started = nullptr)
    {
        return run(QStringLiteral("sh"), {QStringLiteral("-c"), script}, started);
    }
};

QString tst_AdbProcess::run(const QString &program, const QStringList &arguments, bool *started)
{
    AdbProcess process;
    bool ended = false, failed = false;
    connect(&process, &AdbProcess::finished, [&] { ended = true; });
    connect(&process, &AdbProcess::failedToStart, [&] { failed = true; });
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return ended || failed; }, 30000))
        qWarning("the script did not end");
    if (started)
        *started = ended && !failed;
    return ended ? process.text() : QString();
}

void tst_AdbProcess::childStartsAsQProcessWouldStartIt()
{
    sigset_t before, after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    // The program itself reads them: its stat (field 5 the process group), its status (the
    // signal masks in hexadecimal) and what its fd 0 is.
    const QString stat = run(QStringLiteral("cat"), {QStringLiteral("/proc/self/stat")});
    const QString status = run(QStringLiteral("cat"), {QStringLiteral("/proc/self/status")});
    const QString input =
            run(QStringLiteral("readlink"), {QStringLiteral("/proc/self/fd/0")}).trimmed();
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);

    const QStringList fields =
            stat.section(QLatin1Char(')'), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVERIFY2(fields.size() > 3, qPrintable(stat));
    QCOMPARE(fields.at(2), stat.section(QLatin1Char(' '), 0, 0)); // leads a group of its own
    const auto mask = [&](const char *name) {
        const QRegularExpression line(
                QStringLiteral("^%1:\\s*([0-9a-f]+)$").arg(QLatin1String(name)),
                QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(status);
        return match.hasMatch() ? match.captured(1).toULongLong(nullptr, 16) : ~0ull;
    };
    QCOMPARE(mask("SigBlk"), 0ull);
    // SIGPIPE not ignored, whatever this process does with it.
    QVERIFY2(!(mask("SigIgn") & (1ull << (SIGPIPE - 1))), qPrintable(status));
    // A pipe held open (a read of it would wait), as QProcess gives it.
    QVERIFY2(input.startsWith(QLatin1String("pipe:")), qPrintable(input));
    // The signals this thread blocked for the start are given back.
    for (int signal = 1; signal < NSIG; ++signal)
        QCOMPARE(::sigismember(&after, signal), ::sigismember(&before, signal));
}

void tst_AdbProcess::outputAndEnd_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing") << QStringLiteral("true") << QString();
    QTest::newRow("error output first")
            << QStringLiteral("echo out; echo err >&2; exit 3") << QStringLiteral("err\nout\n");
    // More than a pipe holds and more than one read takes, from both channels at once.
    QTest::newRow("a megabyte from each")
            << QStringLiteral("head -c 1048576 /dev/zero | tr '\\0' e >&2 &"
                              " head -c 1048576 /dev/zero | tr '\\0' o; wait")
            << QString(1048576, QLatin1Char('e')) + QString(1048576, QLatin1Char('o'));
    // A process adb leaves behind holding the pipes does not hold up the end.
    QTest::newRow("a child left holding the pipes")
            << QStringLiteral("echo done; (sleep 30 &) ") << QStringLiteral("done\n");
}

void tst_AdbProcess::outputAndEnd()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    QElapsedTimer clock;
    clock.start();
    bool started = false;
    const QString answer = runScript(script, &started);
    QVERIFY(started);
    QCOMPARE(answer.size(), expected.size());
    QVERIFY(answer == expected);
    QVERIFY2(clock.elapsed() < 25000, "the end waited for the child left behind");
}

void tst_AdbProcess::missingProgramFailsToStart()
{
    for (const QString &program :
         {QStringLiteral("/nonexistent/adb"), QStringLiteral("rovadel-no-such-program")}) {
        AdbProcess process;
        bool ended = false, failed = false;
        connect(&process, &AdbProcess::finished, [&] { ended = true; });
        connect(&process, &AdbProcess::failedToStart, [&] { failed = true; });
        process.start(program, {});
        QVERIFY(!failed); // reported from the event loop, as QProcess reports it
        QTRY_VERIFY_WITH_TIMEOUT(failed, 10000);
        QTest::qWait(100);
        QVERIFY(!ended);
    }
}

void tst_AdbProcess::stopGroupEndsWhatAdbStarted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pids = dir.filePath(QStringLiteral("pids"));
    AdbProcess process;
    bool ended = false;
    connect(&process, &AdbProcess::finished, [&] { ended = true; });
    process.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(pids)});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pids).size() > 0, 10000);
    QFile file(pids);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t sleeper = pid_t(file.readAll().trimmed().toLongLong());
    QVERIFY(sleeper > 0);
    process.stopGroup();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(sleeper, 0) != 0, 10000);
}

void tst_AdbProcess::killedProgramTakesAdbAlong()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pids = dir.filePath(QStringLiteral("pids"));
    // This test's program again, as a program that starts adb and is then killed.
    QProcess starter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ROVADEL_ADBPROCESS_STARTER"), pids);
    starter.setProcessEnvironment(environment);
    starter.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(starter.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pids).size() > 0, 20000);
    QFile file(pids);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t adb = pid_t(file.readAll().trimmed().toLongLong());
    QVERIFY(adb > 0);
    QCOMPARE(::kill(adb, 0), 0);
    ::kill(pid_t(starter.processId()), SIGKILL);
    QVERIFY(starter.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(adb, 0) != 0, 10000);
}

// The starter: adb as a shell that writes its own process id and waits.
static int runStarter(int argc, char **argv, const QString &pids)
{
    QCoreApplication app(argc, argv);
    AdbProcess process;
    process.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pids)});
    return app.exec();
}

int main(int argc, char **argv)
{
    const QString pids = qEnvironmentVariable("ROVADEL_ADBPROCESS_STARTER");
    if (!pids.isEmpty())
        return runStarter(argc, argv, pids);
    QCoreApplication app(argc, argv);
    tst_AdbProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_adbprocess.moc"
