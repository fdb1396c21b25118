// How long one location broadcast blocks the window: sendMockLocation through runAdbCommand,
// Debian's adb client and the simulated device, timed from the call until it returns. Also
// with the device answering after 100 ms, and "adb version" (no server at all) as the floor
// that starting adb alone costs.
//
// Usage: bench_device [--repeats N]   (default 50 per case)

#include "mainwindow.h"
#include "pagehelpers.h"
#include "simdevice.h"
#include "testenv.h"
#include "windowprobe.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
struct Figures
{
    double median, min, max;
};

Figures measure(int repeats, const std::function<void()> &run)
{
    for (int i = 0; i < 3; ++i) // warm the caches the first runs of adb fill
        run();
    QVector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        ms.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const int n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2.0;
    return {median, ms.first(), ms.last()};
}

// The debug lines are still formatted, as in the program; only printing them is skipped, so
// that the table stays readable.
void dropDebugLines(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

void print(const char *name, int repeats, const Figures &f)
{
    std::printf("| %-44s | %4d | %9.1f | %7.1f | %7.1f |\n", name, repeats, f.median, f.min, f.max);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    TestApplication app(argc, argv);
    int repeats = 50;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf(QStringLiteral("--repeats"));
    if (at >= 0 && at + 1 < arguments.size())
        repeats = qMax(1, arguments.at(at + 1).toInt());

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

    std::printf("| %-44s | %4s | %9s | %7s | %7s |\n", "case", "runs", "median ms", "min ms",
                "max ms");
    std::printf("|%s|------|-----------|---------|---------|\n", QByteArray(46, '-').constData());
    const auto send = [&] { probe.sendMockLocation(52.52, 13.405); };

    print("location broadcast, device answers at once", repeats, measure(repeats, send));
    device.setDelay(100);
    print("location broadcast, device answers in 100 ms", repeats, measure(repeats, send));
    device.stop(); // nothing listens now: adb only starts, finds no server and ends
    print("adb version (starting adb alone)", repeats,
          measure(repeats, [&] { probe.runAdbCommand(QStringLiteral("version")); }));
    return 0;
}
