// adb failing in every way a user can meet, during a playback, with the real adb client and
// the simulated device. Whatever happens, the window stays usable, the log shows each command
// line and what came back, the playback goes on to its end and the next command works. adb
// runs beside the window; each case prints the longest time the window went without events.

#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "simdevice.h"
#include "testenv.h"
#include "trackfixtures.h"
#include "windowrig.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QWebEngineView>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <malloc.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int largeAnswerBytes = 10 * 1024 * 1024;
constexpr int oneLineBytes = 2 * 1000 * 1000;

// How long the window may go without events while an answer reaches the log: far above the
// few milliseconds it takes, far below the seconds that one long line used to hold it, and
// room enough for a slow, busy machine.
constexpr qint64 windowAnswersWithinMs = 2000;

// The bytes the program's heap holds in use, as the allocator counts them.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

// An answer of size bytes in one line: a hex dump without a blank, or (invalid) the same with
// every fourth unit ending in a byte that is no UTF-8.
QByteArray oneLineAnswer(int size, bool invalid)
{
    QByteArray bytes;
    bytes.reserve(size + 16);
    for (int unit = 0; bytes.size() < size; ++unit) {
        bytes.append("0123456789abcdef");
        if (invalid && unit % 4 == 0)
            bytes[bytes.size() - 1] = char(0x80 + unit % 0x40);
    }
    bytes.truncate(size);
    return bytes;
}

// The program's adb processes: children of this process named adb.
QList<pid_t> adbChildren()
{
    QList<pid_t> found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task) + QLatin1String("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &entry : children.readAll().split(' ')) {
            const pid_t pid = pid_t(entry.trimmed().toLongLong());
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (pid > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "adb")
                found.append(pid);
        }
    }
    return found;
}

// Kills every adb the program starts while it runs, from a thread of its own: the GUI thread
// is blocked waiting for that very adb. stop() ends the thread and returns how many it killed.
class AdbKiller
{
public:
    AdbKiller()
        : thread([this] {
            while (!stopping) {
                // A killed adb stays a zombie until QProcess reaps it: kill each one once.
                for (pid_t pid : adbChildren())
                    if (!killed.contains(pid) && ::kill(pid, SIGKILL) == 0)
                        killed.insert(pid);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~AdbKiller() { stop(); }
    int stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        return killed.size();
    }

private:
    std::atomic<bool> stopping {false};
    QSet<pid_t> killed; // touched by the thread only until it is joined
    std::thread thread;
};

// The longest time the event loop went without running a 10 ms timer.
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        connect(&timer, &QTimer::timeout, this,
                [this] { longestGapMs = qMax(longestGapMs, clock.restart()); });
        clock.start();
        timer.start(10);
    }
    qint64 longestGapMs = 0;

private:
    QTimer timer;
    QElapsedTimer clock;
};

} // namespace

// One way for adb to fail, as a row: how the fault is made, and what the log must then show.
struct FaultCase
{
    QString deviceControl; // a control line for the simulated device, or empty
    enum AdbPath { SearchPath, MissingFile, Directory } adbPath = SearchPath;
    bool killEveryAdb = false; // a signal ends each adb while it waits for the device
    QString answerStart; // how the paragraph after each command line begins; empty: it is empty
    bool reachesDevice = true; // each broadcast arrives as a shell command
    enum Completion { Either, Completed, NeverCompleted } completion = Either;
    bool leavesBroadcastsOut = false; // some fall due while the previous one is out
    qint64 answerCharacters = 0;      // > 1 Mi: each answer shows its first mebibyte and a note
    int furtherSends = 0; // after the playback: the log at its bound, the heap must stay flat
};

Q_DECLARE_METATYPE(FaultCase)

class tst_AdbFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void faultDuringPlayback_data();
    void faultDuringPlayback();
    void logKeepsNewestText();
    void longLineAfterANearlyFullParagraph_data();
    void longLineAfterANearlyFullParagraph();

private:
    SimulatedDevice device;
    QString oneLinePath;
    QString invalidLinePath;
    std::unique_ptr<WindowRig> rig;
    MainWindow *window = nullptr;
    QString trackPath;
};

void tst_AdbFaults::initTestCase()
{
    // Per-tick debug lines (and 10 MB answers echoed as debug lines) only slow the cases down.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY2(device.start(), qPrintable(device.errorString()));
    oneLinePath = writeTestFile(QStringLiteral("one-line.txt"), oneLineAnswer(oneLineBytes, false));
    invalidLinePath =
            writeTestFile(QStringLiteral("invalid-line.txt"), oneLineAnswer(600 * 1000, true));
    rig = std::make_unique<WindowRig>();
    window = &rig->window;
    QVERIFY(rig->ready());
    QVERIFY(device.waitForShellCommands(1)); // the launch command after the page's load
    rig->probe.speedSlider()->setValue(130);
    // 20 steps of 10 m, 5.5 s at 130 km/h: long enough for a few sends even when each takes 2 s.
    trackPath = writeTestFile(QStringLiteral("short.gpx"), gpxText(meridianTrack({0, 200})));
}

void tst_AdbFaults::cleanupTestCase()
{
    rig.reset();
    device.stop();
}

void tst_AdbFaults::cleanup()
{
    device.setNormal();
    MainWindowProbe(*window).settings()->remove(QStringLiteral("adb_path"));
}

void tst_AdbFaults::faultDuringPlayback_data()
{
    QTest::addColumn<FaultCase>("fault");
    const QString intent = QStringLiteral("Broadcasting: Intent {");

    FaultCase slow;
    slow.deviceControl = QStringLiteral("delay 2000");
    slow.answerStart = intent;
    slow.completion = FaultCase::Completed;
    slow.leavesBroadcastsOut = true;
    QTest::newRow("device answers after 2 s") << slow;

    FaultCase drop;
    drop.deviceControl = QStringLiteral("drop on");
    drop.answerStart = intent;
    drop.completion = FaultCase::NeverCompleted;
    QTest::newRow("connection dropped mid-answer") << drop;

    FaultCase large;
    large.deviceControl = QStringLiteral("output-bytes %1").arg(largeAnswerBytes);
    large.answerStart = QStringLiteral("rovadel-simdevice filler output");
    large.answerCharacters = largeAnswerBytes;
    QTest::newRow("10 MB answer") << large;

    // One line laid out whole used to hold the window for half a minute at 1 MB.
    FaultCase oneLine;
    oneLine.deviceControl = QStringLiteral("stdout-file ") + oneLinePath;
    oneLine.answerStart = QStringLiteral("0123456789abcdef0123456789abcdef");
    oneLine.answerCharacters = oneLineBytes;
    QTest::newRow("2 MB answer in one line without blanks") << oneLine;

    // Each byte that is no UTF-8 shows as U+FFFD, the line as it is otherwise.
    FaultCase invalid;
    invalid.deviceControl = QStringLiteral("stdout-file ") + invalidLinePath;
    invalid.answerStart = QStringLiteral("0123456789abcde") + QChar(QChar::ReplacementCharacter)
            + QStringLiteral("0123456789abcdef");
    QTest::newRow("600 kB line of invalid UTF-8") << invalid;

    // Each answer puts a mebibyte into the log; the view keeps no history of what it held.
    FaultCase memory;
    memory.deviceControl = QStringLiteral("output-bytes %1").arg(oneLineBytes);
    memory.answerStart = QStringLiteral("rovadel-simdevice filler output");
    memory.answerCharacters = oneLineBytes;
    memory.furtherSends = 12;
    QTest::newRow("2 MB answers, the log at its bound") << memory;

    // The text ends at the first zero byte, which follows "binary:".
    FaultCase binary;
    binary.deviceControl = QStringLiteral("binary on");
    binary.answerStart = QStringLiteral("binary:");
    QTest::newRow("binary answer with NULs") << binary;

    FaultCase killed;
    killed.deviceControl = QStringLiteral("delay 1000"); // long enough to be killed waiting
    killed.killEveryAdb = true;
    killed.reachesDevice = false;
    QTest::newRow("adb killed by a signal") << killed;

    FaultCase missing;
    missing.adbPath = FaultCase::MissingFile;
    missing.reachesDevice = false;
    QTest::newRow("adb path names a missing file") << missing;

    FaultCase directory;
    directory.adbPath = FaultCase::Directory;
    directory.reachesDevice = false;
    QTest::newRow("adb path names a directory") << directory;

    // Without a device adb stops at the server's "no devices" before any shell command.
    FaultCase noDevice;
    noDevice.deviceControl = QStringLiteral("no-device on");
    noDevice.answerStart = QStringLiteral("error: no devices/emulators found");
    noDevice.reachesDevice = false;
    QTest::newRow("no device") << noDevice;
}

void tst_AdbFaults::faultDuringPlayback()
{
    QFETCH(FaultCase, fault);

    MainWindowProbe probe(*window);
    ModalAnswerer answerer;
    if (!fault.deviceControl.isEmpty())
        QVERIFY(device.control(fault.deviceControl));
    QString program = QStringLiteral("adb");
    if (fault.adbPath == FaultCase::MissingFile)
        program = testHome() + QLatin1String("/no such folder/adb");
    else if (fault.adbPath == FaultCase::Directory)
        program = testHome();
    if (fault.adbPath != FaultCase::SearchPath)
        probe.settings()->setValue(QStringLiteral("adb_path"), program);
    std::unique_ptr<AdbKiller> killer;
    if (fault.killEveryAdb)
        killer = std::make_unique<AdbKiller>();
    device.clearRecords();

    probe.loadGpxFile(trackPath);
    const int leftOutBefore = probe.broadcastsLeftOut();
    // A fresh log: once it passes its bound the oldest paragraphs go, and counting from a
    // paragraph number taken before would then skip this playback's first lines.
    probe.logView()->clear();
    Heartbeat heartbeat;
    QElapsedTimer played;
    played.start();
    menuAction(window, QStringLiteral("Play"))->trigger();
    QVERIFY(probe.isPlaying());
    const int routeSize = probe.routePoints().size();
    QVERIFY(routeSize >= 5);

    // Playback goes on to its end, however slowly.
    QTRY_VERIFY_WITH_TIMEOUT(answerer.boxTexts().contains(QStringLiteral("Playback finished.")),
                             300000);
    const qint64 playedMs = played.elapsed();
    QTRY_VERIFY(!probe.isPlaying());
    QCOMPARE(probe.currentIndex(), routeSize - 1);
    QVERIFY(probe.waitForAdbIdle()); // the last broadcast may still be running
    const int kills = killer ? killer->stop() : 0;
    killer.reset();

    // Every send shows its command line, and the answer on the line after it.
    const QStringList log = probe.logLines();
    const QString commandStart = program + QLatin1String(" shell \"am broadcast ");
    int sends = 0;
    for (int i = 0; i < log.size(); ++i) {
        if (!log.at(i).startsWith(commandStart))
            continue;
        ++sends;
        QVERIFY2(i + 1 < log.size(), "no answer after the last command line");
        const QString answer = log.at(i + 1);
        if (fault.answerStart.isEmpty())
            QVERIFY2(answer.isEmpty(), qPrintable(answer.left(200)));
        else
            QVERIFY2(answer.startsWith(fault.answerStart), qPrintable(answer.left(200)));
    }
    QVERIFY2(sends >= 2, qPrintable(QString::number(sends)));
    const bool completed = log.contains(QStringLiteral("Broadcast completed: result=0"));
    if (fault.completion != FaultCase::Either)
        QCOMPARE(completed, fault.completion == FaultCase::Completed);
    // Elsewhere a busy machine may leave some out too, so only their presence is checked.
    if (fault.leavesBroadcastsOut)
        QVERIFY(probe.broadcastsLeftOut() > leftOutBefore);
    // The log shows the first mebibyte of each 10 MB answer and says how much it leaves out.
    // (At least one per command the log still holds: past its bound the oldest text goes.)
    const int cutNotes = log.count(QStringLiteral("[%1 more characters not shown]")
                                           .arg(fault.answerCharacters - (1 << 20)));
    if (fault.answerCharacters > (1 << 20))
        QVERIFY2(cutNotes >= sends,
                 qPrintable(QStringLiteral("%1 for %2").arg(cutNotes).arg(sends)));
    else
        QCOMPARE(cutNotes, 0);
    if (fault.killEveryAdb)
        QCOMPARE(kills, sends);
    if (fault.reachesDevice)
        QCOMPARE(device.shellCommands().size(), sends);
    QVERIFY(adbChildren().isEmpty());
    // One command at a time: each reached the device after the previous one was answered.
    const QList<SimulatedDevice::Record> shells = device.shellRecords();
    for (int i = 1; i < shells.size(); ++i)
        QVERIFY(shells.at(i).receivedMs >= shells.at(i - 1).answeredMs);

    qInfo("%d route points, %d sends in %.1f s; the window went at most %lld ms without events",
          routeSize, sends, playedMs / 1000.0, heartbeat.longestGapMs);
    QVERIFY2(heartbeat.longestGapMs < windowAnswersWithinMs,
             qPrintable(QString::number(heartbeat.longestGapMs)));

    // Once the log is at its bound, what it takes in goes out again, and so does the memory.
    if (fault.furtherSends > 0) {
        QTextDocument *document = probe.logView()->document();
        const auto send = [&] {
            probe.sendMockLocation(1.5, 2.5);
            return probe.waitForAdbIdle();
        };
        for (int longest = 0; document->characterCount() >= longest;) {
            longest = document->characterCount();
            QVERIFY(send());
        }
        const qint64 atBound = heapInUse();
        qint64 inserted = 0;
        for (int i = 0; i < fault.furtherSends; ++i) {
            QVERIFY(send());
            inserted += 1 << 20;
        }
        const qint64 grown = heapInUse() - atBound;
        qInfo("%d more answers, %lld characters into the log: the heap grew by %lld bytes",
              fault.furtherSends, inserted, grown);
        // A history of everything inserted would take several bytes per character. (The
        // sanitizers' allocator hides the heap from mallinfo2: there the undo count speaks.)
        QVERIFY2(grown < inserted, qPrintable(QString::number(grown)));
        QCOMPARE(document->availableUndoSteps(), 0);
    }

    // The window is still usable: the map is there and the slider answers.
    QVERIFY(evaluate(probe.mapView()->page(), QStringLiteral("typeof map === 'object'")).toBool());
    probe.speedSlider()->setValue(129);
    QCOMPARE(probe.speedLabel()->text(), QStringLiteral("129 km/h"));
    probe.speedSlider()->setValue(130);

    // The next command, with the fault gone, works.
    cleanup();
    device.clearRecords();
    const int before = probe.logLines().size();
    probe.sendMockLocation(1.5, 2.5);
    QVERIFY(probe.waitForAdbIdle());
    QVERIFY(device.waitForShellCommands(1));
    const QStringList next = probe.logLines().mid(before);
    QVERIFY2(next.size() >= 3, qPrintable(next.join(QLatin1Char('\n'))));
    QVERIFY(next.at(0).startsWith(QLatin1String("adb shell \"am broadcast ")));
    QVERIFY(next.at(1).startsWith(QLatin1String("Broadcasting: Intent {")));
    QCOMPARE(next.at(2), QStringLiteral("Broadcast completed: result=0"));
}

// Answer after 10 MB answer: the log stays bounded, holding the newest commands whole.
void tst_AdbFaults::logKeepsNewestText()
{
    MainWindowProbe probe(*window);
    QVERIFY(device.setOutputBytes(largeAnswerBytes));
    QTextDocument *document = probe.logView()->document();
    for (int i = 0; i < 12; ++i) {
        QElapsedTimer took;
        took.start();
        probe.sendMockLocation(1.5 + i, 2.5);
        QVERIFY(probe.waitForAdbIdle());
        QVERIFY(document->characterCount() <= (8 << 20) + (1 << 20) + 1000);
        if (i == 11)
            qInfo("a 10 MB answer into a full log: %lld ms from command to answer", took.elapsed());
    }
    const QStringList log = probe.logLines();
    // The oldest text went; the last command and its answer are there (a whole-line match).
    QVERIFY(!log.first().startsWith(QLatin1String("adb shell am start")));
    const int last =
            log.lastIndexOf(QRegularExpression(QStringLiteral("adb shell .*geo:12\\.5.*")));
    QVERIFY(last >= 0);
    QVERIFY(log.at(last + 1).startsWith(QLatin1String("rovadel-simdevice filler output")));
    QCOMPARE(log.last(),
             QStringLiteral("[%1 more characters not shown]").arg(largeAnswerBytes - (1 << 20)));
}

void tst_AdbFaults::longLineAfterANearlyFullParagraph_data()
{
    QTest::addColumn<int>("room");
    QTest::addColumn<QString>("start");

    const QString emoji = QString::fromUtf8("\xf0\x9f\x9b\xb0"); // a surrogate pair
    for (int room = 0; room <= 4; ++room) {
        QTest::addRow("%d left, a surrogate pair first", room) << room << emoji;
        QTest::addRow("%d left, a letter first", room) << room << QStringLiteral("x");
    }
}

// A line longer than a display paragraph after one that leaves only a few characters of room:
// all of it reaches the log, whatever it starts with.
void tst_AdbFaults::longLineAfterANearlyFullParagraph()
{
    QFETCH(int, room);
    QFETCH(QString, start);
    MainWindowProbe probe(*window);
    QVERIFY(probe.waitForAdbIdle());
    probe.logView()->clear();
    const QString first(maxDisplayParagraph - room, QLatin1Char('a'));
    const QString second = start + QString(2 * maxDisplayParagraph, QLatin1Char('b'));
    probe.appendLog(first);
    probe.appendLog(second);
    QVERIFY(probe.waitForAdbIdle(20000));
    QCOMPARE(probe.logLines(), QStringList({first, second}));
    for (QTextBlock block = probe.logView()->document()->begin(); block.isValid();
         block = block.next())
        QVERIFY(block.length() - 1 <= maxDisplayParagraph);
}

ROVADEL_TEST_MAIN(tst_AdbFaults)
#include "tst_adbfaults.moc"
