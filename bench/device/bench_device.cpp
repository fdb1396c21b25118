// One location broadcast, sendMockLocation through runAdbCommand, Debian's adb client and the
// simulated device: how long the call holds the window (from the call until it returns), and
// how long until the answer is in the log. Also with the device answering after 100 ms, and
// "adb version" (no server at all) as the floor that starting adb alone costs. Then the
// test-provider bridge against adb alone doing the same device work.
// Large answers: the longest time the window goes without events while an answer of each
// shape and size reaches the log, and the program's memory over many 2 MB answers.
//
// Usage: bench_device [--repeats N] [--only broadcast|stall|memory] [--stall-repeats N]
//                     [--memory-broadcasts N]

#include "benchoptions.h"
#include "benchstats.h"
#include "device/adbcommands.h"
#include "mainwindow.h"
#include "pagehelpers.h"
#include "procstats.h"
#include "simdevice.h"
#include "testenv.h"
#include "windowprobe.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPair>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {
// run starts a command; the figures are the time until it returns and until adb is idle again.
QPair<Spread, Spread> measure(MainWindowProbe &probe, int repeats, const std::function<void()> &run)
{
    for (int i = 0; i < 3; ++i) { // warm the caches the first runs of adb fill
        run();
        probe.waitForAdbIdle();
    }
    QVector<double> returned, answered;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        returned.append(timer.nsecsElapsed() / 1e6);
        while (probe.adbBusy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        answered.append(timer.nsecsElapsed() / 1e6);
    }
    return {spreadOf(returned), spreadOf(answered)};
}

// The debug lines are still formatted, as in the program; only printing them is skipped, so
// that the table stays readable.
void dropDebugLines(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// The test-provider bridge: from the window starting a broadcast to the device's gps provider
// taking the location, through the bridge and through adb alone given the same device command
// line (every prepared provider's set-test-provider-location in one adb shell).
bool benchBridge(MainWindowProbe &probe, SimulatedDevice &device, int repeats)
{
    QSettings *settings = probe.settings();
    settings->setValue(QStringLiteral("adb_path"), QStringLiteral(ROVADEL_BRIDGE_PATH));
    probe.runAdbCommand(launchCommand());
    probe.waitForAdbIdle();
    device.clearRecords();
    probe.sendMockLocation(52.52, 13.405);
    probe.waitForAdbIdle();
    const QString deviceLine = device.shellCommands().value(0);
    if (!deviceLine.startsWith(
                QLatin1String("cmd location providers set-test-provider-location"))) {
        std::fprintf(stderr, "bench_device: the bridge sent \"%s\"\n", qPrintable(deviceLine));
        return false;
    }

    // Until the first provider has the location, and until the window has the answer.
    const auto measureReceipt = [&](const std::function<void()> &run) {
        QVector<double> receipt, answer;
        for (int i = -3; i < repeats; ++i) {
            device.clearRecords();
            QElapsedTimer timer;
            timer.start();
            const qint64 startedNs = timer.msecsSinceReference() * 1000000;
            run();
            while (probe.adbBusy())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double answeredMs = timer.nsecsElapsed() / 1e6;
            if (!device.waitForLocations(1) || i < 0)
                continue;
            receipt.append((device.locations().first().receivedMs * 1000000 - startedNs) / 1e6);
            answer.append(answeredMs);
        }
        return qMakePair(spreadOf(receipt), spreadOf(answer));
    };
    const auto through = measureReceipt([&] { probe.sendMockLocation(52.52, 13.405); });
    settings->remove(QStringLiteral("adb_path"));
    const QString alone = QStringLiteral("shell \"%1\"").arg(deviceLine);
    const auto direct = measureReceipt([&] { probe.runAdbCommand(alone); });

    std::printf("\n| %-44s | %4s | %10s | %7s | %7s | %9s |\n", "case", "runs", "receipt ms",
                "min ms", "max ms", "answer ms");
    std::printf("|%s|------|------------|---------|---------|-----------|\n",
                QByteArray(46, '-').constData());
    const auto row = [&](const char *name, const QPair<Spread, Spread> &f) {
        std::printf("| %-44s | %4d | %10.1f | %7.1f | %7.1f | %9.1f |\n", name, repeats,
                    f.first.median, f.first.min, f.first.max, f.second.median);
    };
    row("location broadcast through the bridge", through);
    row("the same device line through adb alone", direct);
    std::printf("bridge adds %.1f ms (median receipt; goal: at most 15 ms)\n",
                through.first.median - direct.first.median);
    std::fflush(stdout);
    return true;
}

// The longest time the event loop went without running a 1 ms timer, while it was watched.
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            if (watching)
                longestGapNs = qMax(longestGapNs, clock.nsecsElapsed());
            clock.restart();
        });
        timer.start(1);
        clock.start();
    }
    void watch()
    {
        watching = true;
        longestGapNs = 0;
        clock.restart();
    }
    double stopMs()
    {
        watching = false;
        return qMax(longestGapNs, clock.nsecsElapsed()) / 1e6;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 longestGapNs = 0;
    bool watching = false;
};

enum class Shape { Lines, OneLine, NoBlanks, InvalidUtf8 };

// An answer of size bytes: words in lines of 80 characters, the same words in one line
// without a break, one word without blanks (a hex dump), or that word with bytes that are no
// UTF-8 mixed in.
QByteArray answerBytes(qint64 size, Shape shape)
{
    const QByteArray words = "rovadel bench answer 0123456789 abcdefghijklmnopqrstuvwxyz "
                             "ABCDEFGHIJKLMNOPQRSTUV\n";
    const QByteArray unit = shape == Shape::Lines ? words
            : shape == Shape::OneLine             ? words.left(words.size() - 1) + ' '
                                                  : QByteArray("0123456789abcdef");
    QByteArray bytes;
    bytes.reserve(size + unit.size());
    QRandomGenerator random(7);
    while (bytes.size() < size) {
        bytes.append(unit);
        if (shape == Shape::InvalidUtf8 && random.bounded(4) == 0)
            bytes[bytes.size() - 1] = char(0x80 + random.bounded(0x80));
    }
    bytes.truncate(size);
    return bytes;
}

// A 10 MB answer into a full log, on a slow machine.
constexpr int largeAnswerLimitMs = 600000;

// The longest stall of the event loop from the call until the answer is in the log.
void stallRows(MainWindowProbe &probe, SimulatedDevice &device, int repeats)
{
    std::printf("\n| %-34s | %4s | %12s | %12s | %12s |\n", "answer", "runs", "stall median",
                "stall max ms", "log chars");
    std::printf("|%s|------|--------------|--------------|--------------|\n",
                QByteArray(36, '-').constData());
    QTemporaryDir folder;
    const struct
    {
        const char *name;
        Shape shape;
    } shapes[] = {{"lines of 80", Shape::Lines},
                  {"one line", Shape::OneLine},
                  {"one line, no blanks", Shape::NoBlanks},
                  {"no blanks, invalid UTF-8", Shape::InvalidUtf8}};
    Heartbeat heartbeat;
    const auto row = [&](const QByteArray &name) {
        QVector<double> stalls;
        for (int i = 0; i < repeats; ++i) {
            heartbeat.watch();
            probe.sendMockLocation(52.52, 13.405);
            if (!probe.waitForAdbIdle(largeAnswerLimitMs))
                return false;
            stalls.append(heartbeat.stopMs());
        }
        const Spread spread = spreadOf(stalls);
        std::printf("| %-34s | %4d | %12.1f | %12.1f | %12d |\n", name.constData(), repeats,
                    spread.median, spread.max, probe.logView()->document()->characterCount());
        std::fflush(stdout);
        return true;
    };
    device.setNormal();
    if (!row("ordinary answer (the floor)"))
        return;
    for (const qint64 size : {100 * 1000, 1000 * 1000, 10 * 1000 * 1000}) {
        for (const auto &shape : shapes) {
            const QString path = folder.filePath(QStringLiteral("answer"));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)
                || file.write(answerBytes(size, shape.shape)) != size)
                return;
            file.close();
            device.control(QStringLiteral("stdout-file ") + path);
            if (!row(QStringLiteral("%1 kB, %2")
                             .arg(size / 1000)
                             .arg(QLatin1String(shape.name))
                             .toUtf8()))
                return;
        }
    }
    device.setNormal();
}

// The program's resident memory while the device answers each broadcast with 2 MB.
void memoryRows(MainWindowProbe &probe, SimulatedDevice &device, int broadcasts)
{
    std::printf("\n| %-10s | %12s | %14s | %16s |\n", "broadcasts", "VmRSS MB", "log chars",
                "seconds");
    std::printf("|------------|--------------|----------------|------------------|\n");
    device.setOutputBytes(2 * 1000 * 1000);
    QElapsedTimer clock;
    clock.start();
    const auto row = [&](int done) {
        std::printf("| %10d | %12.1f | %14d | %16.1f |\n", done,
                    statusKiB(getpid(), "VmRSS") / 1024.0,
                    probe.logView()->document()->characterCount(), clock.elapsed() / 1000.0);
        std::fflush(stdout);
    };
    row(0);
    for (int i = 1; i <= broadcasts; ++i) {
        probe.sendMockLocation(52.52, 13.405);
        if (!probe.waitForAdbIdle(largeAnswerLimitMs))
            return;
        if (i % qMax(1, broadcasts / 8) == 0 || i == broadcasts)
            row(i);
    }
    device.setNormal();
}

void print(const char *name, int repeats, const QPair<Spread, Spread> &f)
{
    std::printf("| %-44s | %4d | %7.2f | %7.2f | %9.1f | %7.1f | %7.1f |\n", name, repeats,
                f.first.median, f.first.max, f.second.median, f.second.min, f.second.max);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    TestApplication app(argc, argv);
    BenchOptions options(QStringLiteral("One location broadcast through the window, adb and the "
                                        "simulated device: how long it holds the window and "
                                        "until the answer arrives."));
    options.addValue(QStringLiteral("repeats"), QStringLiteral("Runs per case."),
                     QStringLiteral("N"), QStringLiteral("50"));
    options.addValue(QStringLiteral("only"),
                     QStringLiteral("One part: broadcast (with the bridge), stall or memory."),
                     QStringLiteral("PART"));
    options.addValue(QStringLiteral("stall-repeats"),
                     QStringLiteral("Answers per shape and size in the stall rows."),
                     QStringLiteral("N"), QStringLiteral("5"));
    options.addValue(QStringLiteral("memory-broadcasts"),
                     QStringLiteral("2 MB answers in the memory rows."), QStringLiteral("N"),
                     QStringLiteral("200"));
    options.parse();
    const int repeats = options.integer(QStringLiteral("repeats"), 1);
    const QString only = options.choice(
            QStringLiteral("only"),
            {QStringLiteral("broadcast"), QStringLiteral("stall"), QStringLiteral("memory")});

    qInstallMessageHandler(dropDebugLines);

    SimulatedDevice device;
    if (!device.start()) {
        std::fprintf(stderr, "bench_device: %s\n", qPrintable(device.errorString()));
        return 1;
    }
    MainWindow window;
    setUpLikeMain(window);
    MainWindowProbe probe(window);
    if (!waitForMap(probe.mapView()) || !device.waitForShellCommands(1)) {
        std::fprintf(stderr, "bench_device: the page or the launch command did not arrive\n");
        return 1;
    }

    if (only == QLatin1String("stall")) {
        stallRows(probe, device, options.integer(QStringLiteral("stall-repeats"), 1));
        return 0;
    }
    if (only == QLatin1String("memory")) {
        memoryRows(probe, device, options.integer(QStringLiteral("memory-broadcasts"), 1));
        return 0;
    }
    std::printf("| %-44s | %4s | %7s | %7s | %9s | %7s | %7s |\n", "case", "runs", "hold ms",
                "max ms", "answer ms", "min ms", "max ms");
    std::printf("|%s|------|---------|---------|-----------|---------|---------|\n",
                QByteArray(46, '-').constData());
    const auto send = [&] { probe.sendMockLocation(52.52, 13.405); };

    print("location broadcast, device answers at once", repeats, measure(probe, repeats, send));
    device.setDelay(100);
    print("location broadcast, device answers in 100 ms", repeats, measure(probe, repeats, send));
    device.setDelay(1000);
    print("location broadcast, device answers in 1 s", qMin(repeats, 10),
          measure(probe, qMin(repeats, 10), send));
    device.setDelay(0);
    device.stop(); // nothing listens now: adb only starts, finds no server and ends
    print("adb version (starting adb alone)", repeats,
          measure(probe, repeats, [&] { probe.runAdbCommand(QStringLiteral("version")); }));
    // A phone without the companion app, where the bridge prepares test providers.
    if (!device.start({QStringLiteral("--no-app")})) {
        std::fprintf(stderr, "bench_device: %s\n", qPrintable(device.errorString()));
        return 1;
    }
    if (!benchBridge(probe, device, repeats))
        return 1;
    if (only.isEmpty()) {
        stallRows(probe, device, options.integer(QStringLiteral("stall-repeats"), 1));
        memoryRows(probe, device, options.integer(QStringLiteral("memory-broadcasts"), 1));
    }
    return 0;
}
