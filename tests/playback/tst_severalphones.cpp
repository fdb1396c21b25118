#include "devicecommands.h"
#include "modalanswerer.h"
#include "playbackrig.h"
#include "simdevice.h"
#include "testenv.h"

#include <QtTest>

#include <QRegularExpression>
#include <QSocketNotifier>

#include <memory>
#include <unistd.h>

namespace {
const QString secondWindowOption = QStringLiteral("--second-window");
const int speed = 60;

// What a window writes to stderr when it shares a web profile with another one.
bool hasProfileLockError(const QByteArray &err)
{
    return err.contains("database is locked") || err.contains("sqlite error");
}

// The second window: this program again, in a process of its own and in the first window's
// home. It loads the track, says "ready", plays when told and ends when the playback has.
int runSecondWindow(const QString &gpxPath)
{
    ModalAnswerer answerer;
    PlaybackRig rig;
    if (!rig.ready())
        return 2;
    rig.probe.loadGpxFile(gpxPath);
    rig.setSpeed(speed);
    bool play = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        play = ::read(STDIN_FILENO, &byte, 1) >= 0;
    });
    fputs("ready\n", stdout);
    fflush(stdout);
    if (!QTest::qWaitFor([&] { return play; }, 60000))
        return 3;
    rig.trigger(QStringLiteral("Play"));
    const bool finished = QTest::qWaitFor(
            [&] { return answerer.boxTexts().contains(QStringLiteral("Playback finished.")); },
            60000);
    return finished && rig.probe.waitForAdbIdle() ? 0 : 4;
}
} // namespace

// Several phones at once: windows started side by side, each with its own ANDROID_SERIAL,
// through one adb server with a phone per serial.
class tst_SeveralPhones : public QObject
{
    Q_OBJECT

private slots:
    void twoWindowsTwoPhones();

private:
    struct Process
    {
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QByteArray err;
    };
    void start(Process &started, const QString &program, const QStringList &arguments,
               const QString &serial);
    QStringList commandsTo(const QString &serial);
    QString profileLockOwner(const QString &profile) const;

    SimulatedDevice device;
};

void tst_SeveralPhones::start(Process &started, const QString &program,
                              const QStringList &arguments, const QString &serial)
{
    QProcessEnvironment environment = device.environment();
    environment.insert(QStringLiteral("ROVADEL_TEST_HOME"), testHome());
    environment.insert(QStringLiteral("ANDROID_SERIAL"), serial);
    started.process->setProcessEnvironment(environment);
    QProcess *process = started.process.get();
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [&started] { started.err += started.process->readAllStandardError(); });
    process->start(program, arguments);
}

QStringList tst_SeveralPhones::commandsTo(const QString &serial)
{
    QStringList commands;
    for (const SimulatedDevice::Record &record : device.shellRecords()) {
        if (record.serial == serial)
            commands << record.command;
    }
    return commands;
}

// The process id in a profile's lock file, as QLockFile writes it first.
QString tst_SeveralPhones::profileLockOwner(const QString &profile) const
{
    QFile lock(testHome() + QLatin1String("/data/Quelbo/Rovadel/QtWebEngine/") + profile
               + QLatin1String("/rovadel.lock"));
    if (!lock.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(lock.readLine()).trimmed();
}

void tst_SeveralPhones::twoWindowsTwoPhones()
{
    QVERIFY2(device.start({"--serial", "phone-a", "--serial", "phone-b", "--serial", "phone-c"}),
             qPrintable(device.errorString()));
    // The first window, in this process, plays a track north of the equator to phone-a.
    qputenv("ANDROID_SERIAL", "phone-a");
    ModalAnswerer answerer;
    PlaybackRig rig;
    QVERIFY(rig.ready());
    rig.load(meridianTrack({0, 80}, 10.0, 20.0));
    rig.setSpeed(speed);

    // The second plays one south of it to phone-b; the program itself, unplayed, stands on
    // phone-c as a third window.
    Process second;
    start(second, QCoreApplication::applicationFilePath(),
          {secondWindowOption, rig.writeGpx(meridianTrack({0, 80}, -30.0, -60.0))},
          QStringLiteral("phone-b"));
    QTRY_VERIFY_WITH_TIMEOUT(second.process->canReadLine()
                                     || second.process->state() == QProcess::NotRunning,
                             60000);
    QCOMPARE(second.process->readLine(), QByteArray("ready\n"));
    Process program;
    start(program, QCoreApplication::applicationDirPath() + QLatin1String("/rovadel"), {},
          QStringLiteral("phone-c"));

    // Both play at once.
    second.process->write("play\n");
    rig.trigger(QStringLiteral("Play"));
    QTRY_VERIFY_WITH_TIMEOUT(answerer.boxTexts().contains(QStringLiteral("Playback finished.")),
                             60000);
    QVERIFY(rig.probe.waitForAdbIdle());
    QTRY_VERIFY_WITH_TIMEOUT(second.process->state() == QProcess::NotRunning, 60000);
    QCOMPARE(second.process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!commandsTo(QStringLiteral("phone-c")).isEmpty(), 60000);

    // Each phone got its own window's launch and broadcasts and nothing else.
    const QString launch = deviceCommand(launchCommand());
    static const QRegularExpression broadcast(
            QStringLiteral("^am broadcast .* -d geo:(\\S+),(\\S+) "
                           "--ei speed 60$"));
    const QMap<QString, QPair<double, double>> origins = {{"phone-a", {10.0, 20.0}},
                                                          {"phone-b", {-30.0, -60.0}}};
    QList<qint64> firstReceipt;
    QList<qint64> lastReceipt;
    for (auto it = origins.cbegin(); it != origins.cend(); ++it) {
        const QStringList commands = commandsTo(it.key());
        QVERIFY2(commands.size() >= 3, qPrintable(commands.join('\n')));
        QCOMPARE(commands.first(), launch);
        for (const QString &command : commands.mid(1)) {
            const QRegularExpressionMatch match = broadcast.match(command);
            QVERIFY2(match.hasMatch(), qPrintable(command));
            QVERIFY2(qAbs(match.captured(1).toDouble() - it.value().first) < 0.001
                             && match.captured(2).toDouble() == it.value().second,
                     qPrintable(it.key() + ": " + command));
        }
        QList<qint64> receipts;
        for (const SimulatedDevice::Record &record : device.shellRecords()) {
            if (record.serial == it.key() && record.command != launch)
                receipts << record.receivedMs;
        }
        firstReceipt << receipts.first();
        lastReceipt << receipts.last();
    }
    QCOMPARE(commandsTo(QStringLiteral("phone-c")), QStringList(launch));
    // The playbacks overlapped: each phone heard of its track while the other one played.
    QVERIFY(firstReceipt.at(0) < lastReceipt.at(1) && firstReceipt.at(1) < lastReceipt.at(0));

    QVERIFY2(!hasProfileLockError(second.err), second.err);
    QVERIFY2(!hasProfileLockError(program.err), program.err);

    // Three windows on one home, each on a profile of its own: this one the default, the
    // others numbered in the order they started; the second window's lock given back when it
    // ended. Compared at the end, after the symptom a shared profile shows.
    const QStringList owners = {profileLockOwner(QStringLiteral("Default")),
                                profileLockOwner(QStringLiteral("Default-2")),
                                profileLockOwner(QStringLiteral("Default-3"))};
    const QStringList expectedOwners = {QString::number(QCoreApplication::applicationPid()),
                                        QString(), QString::number(program.process->processId())};

    // The second window ended, and the program is killed: a window started now takes the
    // profile given back, and the next one the dead window's.
    program.process->kill();
    QVERIFY(program.process->waitForFinished(20000));
    device.clearRecords();
    Process later;
    start(later, QCoreApplication::applicationDirPath() + QLatin1String("/rovadel"), {},
          QStringLiteral("phone-b"));
    QTRY_VERIFY_WITH_TIMEOUT(commandsTo(QStringLiteral("phone-b")).contains(launch), 60000);
    Process latest;
    start(latest, QCoreApplication::applicationDirPath() + QLatin1String("/rovadel"), {},
          QStringLiteral("phone-c"));
    QTRY_VERIFY_WITH_TIMEOUT(commandsTo(QStringLiteral("phone-c")).contains(launch), 60000);
    const QString laterPid = QString::number(later.process->processId());
    const QString latestPid = QString::number(latest.process->processId());
    const QString laterProfileOwner = profileLockOwner(QStringLiteral("Default-2"));
    const QString latestProfileOwner = profileLockOwner(QStringLiteral("Default-3"));
    // Two programs at once both open their profile's cookie database: the lock error shows
    // here if they share one.
    for (Process *window : {&later, &latest}) {
        window->process->terminate();
        QVERIFY(window->process->waitForFinished(20000));
        QVERIFY2(!hasProfileLockError(window->err), window->err);
    }
    QCOMPARE(owners, expectedOwners);
    QCOMPARE(laterProfileOwner, laterPid);
    QCOMPARE(latestProfileOwner, latestPid);
}

int main(int argc, char *argv[])
{
    TestApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == secondWindowOption)
        return runSecondWindow(QString::fromLocal8Bit(argv[2]));
    tst_SeveralPhones test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_severalphones.moc"
