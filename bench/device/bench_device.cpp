// One location broadcast, sendMockLocation through runAdbCommand, Debian's adb client and the
// simulated device: how long the call holds the window (from the call until it returns), and
// how long until the answer is in the log. Also with the device answering after 100 ms, and
// "adb version" (no server at all) as the floor that starting adb alone costs. Then the
// test-provider bridge against adb alone doing the same device work.
//
// Usage: bench_device [--repeats N]   (default 50 per case)

#include "benchoptions.h"
#include "benchstats.h"
#include "device/adbcommands.h"
#include "mainwindow.h"
#include "pagehelpers.h"
#include "simdevice.h"
#include "testenv.h"
#include "windowprobe.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPair>
#include <QSettings>

#include <cstdio>
#include <functional>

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
    options.parse();
    const int repeats = options.integer(QStringLiteral("repeats"), 1);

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
    device.stop(); // nothing listens now: adb only starts, finds no server and ends
    print("adb version (starting adb alone)", repeats,
          measure(probe, repeats, [&] { probe.runAdbCommand(QStringLiteral("version")); }));
    if (!device.start()) {
        std::fprintf(stderr, "bench_device: %s\n", qPrintable(device.errorString()));
        return 1;
    }
    return benchBridge(probe, device, repeats) ? 0 : 1;
}
