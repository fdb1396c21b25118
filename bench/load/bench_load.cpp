// A 1M-point GPX file from the file dialog to the map, as a user loads it: "GPX" in the real
// window, the path typed into the real file dialog and Return pressed, then waited for until the
// page holds every point, the map has fitted them and two frames have been painted. Reports
// that time, the GUI thread's longest stall (a 10 ms probe timer), the proportional memory of
// every process (and its own, unshared pages, which other programs sharing the libraries do not
// change) before and after the page's garbage collection, and the floor measured in the
// same run: a bare QXmlStreamReader loop over the file plus the page taking in the track
// script's array alone (handed over and waited for the same way, in a view of its own).
//
// With --play S, then also the CPU that playing the track costs, all processes (the program,
// the web engine's helpers and the adb runs), over S seconds at --speed K km/h (default 130),
// against the idle window over the same time.
//
// Usage: bench_load [--points N] [--play S] [--speed K]
//        (default 1,000,000 points; debug lines off unless QT_LOGGING_RULES says otherwise)

#include "benchoptions.h"
#include "benchtracks.h"
#include "mainwindow.h"
#include "map/mappage.h"
#include "map/mapscripts.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "pagetiming.h"
#include "pagewaits.h"
#include "procstats.h"
#include "testenv.h"
#include "track/gpxreader.h"
#include "windowprobe.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

// Every point on the page and the track drawn.
QString onPageExpression(int count)
{
    return trackHoldsExpression(count)
            + QStringLiteral(
                    " && !polyline._renderer._redrawRequest && polyline._parts.length > 0");
}

// ... and the map standing still, fitted to them.
QString fittedExpression(int count)
{
    return onPageExpression(count) + mapFittedCondition();
}

struct Memory
{
    QVector<ProcessStat> processes; // this one first, then every process below it
    QVector<double> pss, unshared;  // MiB, -1 when unreadable
    double total = 0, totalUnshared = 0;
};

Memory measureMemory()
{
    Memory memory;
    const QHash<qint64, ProcessStat> table = readProcessTable();
    memory.processes = QVector<ProcessStat> {table.value(getpid())} + descendants(table, getpid());
    for (const ProcessStat &process : memory.processes) {
        const qint64 kib = pssKiB(process.pid);
        const double pss = kib < 0 ? -1.0 : kib / 1024.0;
        memory.pss.append(pss);
        memory.total += qMax(0.0, pss);
        const qint64 own = privateKiB(process.pid);
        memory.unshared.append(own < 0 ? -1.0 : own / 1024.0);
        memory.totalUnshared += qMax(0.0, memory.unshared.last());
    }
    return memory;
}

void printMemory(const char *label, const Memory &memory)
{
    std::printf("%s: %.1f MiB in all %d processes (%.1f MiB of it their own pages)\n", label,
                memory.total, int(memory.processes.size()), memory.totalUnshared);
    for (int i = 0; i < memory.processes.size(); ++i)
        if (memory.pss[i] >= 1.0)
            std::printf("    %7lld %-20s %8.1f MiB (own %.1f)\n", memory.processes[i].pid,
                        qPrintable(memory.processes[i].name), memory.pss[i], memory.unshared[i]);
}

double bareReadMs(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QElapsedTimer clock;
    clock.start();
    QXmlStreamReader reader(&file);
    while (!reader.atEnd())
        reader.readNext();
    return clock.nsecsElapsed() / 1e6;
}

// The page taking in the array part of script, and an empty script, in a new view each.
void arrayAlone(const QString &script, int count, double *arrayMs, double *handOverMs)
{
    const QString arrayPart = script.left(script.indexOf(QLatin1String("];")) + 2);
    for (const bool empty : {true, false}) {
        QWebEngineView view;
        view.setPage(new MapPage(&view));
        view.resize(784, 680);
        view.show();
        view.load(QUrl::fromLocalFile(QCoreApplication::applicationDirPath()
                                      + QLatin1String("/map.html")));
        if (!waitForMap(&view, 60000))
            return;
        const double ms = empty ? timeScript(view.page(), QString(), QStringLiteral("true"))
                                : timeScript(view.page(), arrayPart,
                                             QStringLiteral("latlngs.length === %1").arg(count));
        *(empty ? handOverMs : arrayMs) = ms;
    }
}

// Percent of one core over seconds of the event loop running.
double cpuPercent(double seconds)
{
    // The whole tree, with the children that have ended and been waited for (each adb run).
    const CpuReading start = readCpu(getpid());
    QTest::qWait(int(seconds * 1000));
    return cpuShare(start, readCpu(getpid())).total;
}

} // namespace

int main(int argc, char *argv[])
{
    // With Qt 6 the logging rules of the environment are read as the web engine's library loads,
    // before main: set here, the variable is only what the report shows, and the rules also go in
    // through the API (which a QT_LOGGING_RULES of the caller's still overrides).
    const bool debugOff = qEnvironmentVariableIsEmpty("QT_LOGGING_RULES");
    if (debugOff)
        qputenv("QT_LOGGING_RULES", "*.debug=false");
    // gc() in the page, so that memory can be read after a full collection (benchmark only).
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")
                    + " --js-flags=--expose-gc --enable-precise-memory-info");
    TestApplication app(argc, argv);
    if (debugOff)
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    BenchOptions options(QStringLiteral("A GPX file from the file dialog to the map, as a user "
                                        "loads it, and optionally the CPU of playing it."));
    options.addValue(QStringLiteral("points"), QStringLiteral("Points in the file."),
                     QStringLiteral("N"), QStringLiteral("1000000"));
    options.addValue(QStringLiteral("play"),
                     QStringLiteral("Then play the track for S seconds (0: do not play)."),
                     QStringLiteral("S"), QStringLiteral("0"));
    options.addValue(QStringLiteral("speed"), QStringLiteral("Playing speed in km/h."),
                     QStringLiteral("K"), QStringLiteral("130"));
    options.addFlag(QStringLiteral("retained"),
                    QStringLiteral("Then show what the page keeps of scripts handed to it: "
                                   "three 22 MB comments and 20,000 small scripts."));
    options.parse();
    const int count = options.integer(QStringLiteral("points"), 1);
    const int playSeconds = options.integer(QStringLiteral("play"), 0);
    const int speed = options.integer(QStringLiteral("speed"), 0);
    const QString path = testHome() + QStringLiteral("/track-%1.gpx").arg(count);
    if (!writeGpxDrive(path, count))
        return 1;
    std::printf("bench_load: %d points, %.1f MB of GPX, platform %s, debug rules \"%s\"\n", count,
                QFileInfo(path).size() / 1e6, qPrintable(QGuiApplication::platformName()),
                qgetenv("QT_LOGGING_RULES").constData());

    MainWindow window;
    setUpLikeMain(window);
    MainWindowProbe probe(window);
    QWebEnginePage *page = probe.mapView()->page();
    if (!waitForMap(probe.mapView(), 60000)) {
        std::fprintf(stderr, "map.html did not load\n");
        return 1;
    }
    QTest::qWait(1000);
    const Memory start = measureMemory();

    // The GUI thread's longest gap between ticks of a 10 ms timer, from Return on.
    QElapsedTimer clock;
    double lastTickMs = -1, longestStallMs = 0;
    QTimer probeTimer;
    probeTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probeTimer, &QTimer::timeout, [&] {
        if (!clock.isValid())
            return;
        const double now = clock.nsecsElapsed() / 1e6;
        if (lastTickMs >= 0)
            longestStallMs = qMax(longestStallMs, now - lastTickMs);
        lastTickMs = now;
    });
    probeTimer.start(10);

    // Types the path into the dialog and presses Return, as a user does; the clock starts there.
    bool answered = false;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (answered || !dialog || !dialog->isVisible())
            return;
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!edit)
            return;
        answered = true;
        edit->setText(path);
        clock.start();
        lastTickMs = 0;
        QTest::keyClick(edit, Qt::Key_Return);
    });
    answerer.start(20);

    const QString onPageTitle = QStringLiteral("rovadel-load-on-page");
    const QString title = QStringLiteral("rovadel-load-done");
    double readMs = -1, onPageMs = -1, doneMs = -1;
    QEventLoop loop;
    QObject::connect(page, &QWebEnginePage::titleChanged, [&](const QString &now) {
        if (now == onPageTitle) {
            onPageMs = clock.nsecsElapsed() / 1e6;
        } else if (now == title) {
            doneMs = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    const int startZoom = evaluate(page, QStringLiteral("map.getZoom()")).toInt();
    QTimer::singleShot(0, [&] {
        menuAction(&window, QStringLiteral("GPX"))->trigger(); // returns once the file is read
        readMs = clock.nsecsElapsed() / 1e6;                   // and its script handed over
        page->runJavaScript(framesWaiterScript(onPageExpression(count), onPageTitle));
        page->runJavaScript(framesWaiterScript(fittedExpression(count), title));
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    if (doneMs < 0) {
        std::fprintf(stderr, "the track did not arrive on the page\n");
        return 1;
    }
    const double stallMs = longestStallMs;
    probeTimer.stop();
    answerer.stop();
    if (probe.trackPoints().size() != count) {
        std::fprintf(stderr, "read %d points\n", int(probe.trackPoints().size()));
        return 1;
    }

    const QString heapUsed = QStringLiteral("performance.memory.usedJSHeapSize / 1048576");
    QTest::qWait(2000);
    const Memory before = measureMemory();
    const double heapBefore = evaluate(page, heapUsed).toDouble();
    // The web engine collects the load's garbage by itself some seconds later.
    waitUntilQuiet(getpid(), [](int ms) { QTest::qWait(ms); });
    QTest::qWait(15000);
    const Memory settled = measureMemory();
    const double heapSettled = evaluate(page, heapUsed).toDouble();
    if (evaluate(page, QStringLiteral("typeof gc")).toString() != QLatin1String("function")) {
        std::fprintf(stderr, "gc() is not exposed in the page\n");
        return 1;
    }
    evaluate(page, QStringLiteral("gc(); gc(); 0"), 60000);
    QTest::qWait(2000);
    const Memory after = measureMemory();
    const double heapAfter = evaluate(page, heapUsed).toDouble();

    // The floor, in the same run.
    const QString script = trackScript(probe.trackPoints());
    const double bareMs = bareReadMs(path);
    double arrayMs = -1, handOverMs = -1;
    arrayAlone(script, count, &arrayMs, &handOverMs);
    const double floorMs = bareMs + arrayMs;

    std::printf("\nReturn in the dialog -> file read, script handed over:  %9.1f ms\n", readMs);
    const int fittedZoom = evaluate(page, QStringLiteral("map.getZoom()")).toInt();
    std::printf("Return in the dialog -> every point on the page, drawn, two frames painted: "
                "%.1f ms\n",
                onPageMs);
    std::printf("Return in the dialog -> the same with the map fitted to the track: %.1f ms\n",
                doneMs);
    std::printf("    (the fit from zoom %d to %d %s)\n", startZoom, fittedZoom,
                std::abs(fittedZoom - startZoom) <= 4
                        ? "animates: Leaflet's 0.25 s zoom animation is in this figure"
                        : "resets the view, without animation");
    std::printf("floor: bare QXmlStreamReader loop %.1f ms + the page taking in the array alone "
                "%.1f ms = %.1f ms\n",
                bareMs, arrayMs, floorMs);
    std::printf("       (an empty script, handed over and waited for the same way: %.1f ms)\n",
                handOverMs);
    std::printf("load / floor: %.2f on the page (goal <= 1.25), %.2f fitted\n", onPageMs / floorMs,
                doneMs / floorMs);
    std::printf("longest GUI-thread stall from Return on: %.1f ms\n\n", stallMs);
    printMemory("memory before loading (PSS)", start);
    printMemory("memory after loading, before the page's garbage collection", before);
    printMemory("memory once the web engine has collected by itself", settled);
    printMemory("memory after loading and the page's garbage collection", after);
    std::printf("the page's script heap in use: %.1f MiB before, %.1f MiB after the garbage "
                "collection\n",
                heapBefore, heapAfter);
    // What the user pays for: every process, as the page's own collector leaves it, above the
    // same window with no track.
    std::printf("\nafter loading: %.1f MiB in all processes, %.1f MB above the empty window; "
                "once the web engine has collected by itself (script heap %.1f MiB): %.1f MiB, "
                "%.1f MB above it (goal <= +150 MB for 1M points)\n",
                before.total, (before.total - start.total) * 1.048576, heapSettled, settled.total,
                (settled.total - start.total) * 1.048576);
    std::printf("after garbage collection: %.1f MiB in all processes, "
                "%.1f MiB more than before loading; the points themselves: %.1f MiB\n",
                after.total, after.total - start.total, count * 16.0 / (1 << 20));
    std::printf("    their own pages: %.1f MiB, %.1f MiB more than before loading\n",
                after.totalUnshared, after.totalUnshared - start.totalUnshared);

    if (playSeconds > 0) {
        ModalAnswerer answerer; // the box at the end of the playback
        waitUntilQuiet(getpid(), [](int ms) { QTest::qWait(ms); });
        const double idle = cpuPercent(playSeconds);
        probe.speedSlider()->setValue(speed);
        menuAction(&window, QStringLiteral("Play"))->trigger();
        QTest::qWait(3000); // the first steps recentre from the whole track to street zoom
        const int firstIndex = probe.currentIndex();
        const double playing = cpuPercent(playSeconds);
        const int steps = probe.currentIndex() - firstIndex;
        const bool stillPlaying = probe.isPlaying();
        menuAction(&window, QStringLiteral("Stop"))->trigger();
        std::printf("\nplaying at %d km/h for %d s, all processes: %.2f %% of one core "
                    "(idle window: %.2f %%); %d steps, %.2f ms CPU per step above idle%s\n",
                    speed, playSeconds, playing, idle, steps,
                    steps > 0 ? 10.0 * (playing - idle) * playSeconds / steps : 0.0,
                    stillPlaying ? "" : " (the route ended before the time was up)");
    }
    if (options.isSet(QStringLiteral("retained"))) {
        // Scripts that leave nothing behind in the page, yet its script heap keeps them.
        const QString collected = QStringLiteral("gc(); gc(); ") + heapUsed;
        std::printf("\nscript heap after collection: %.1f MiB\n",
                    evaluate(page, collected, 60000).toDouble());
        for (int i = 0; i < 3; ++i) {
            const QString comment = QStringLiteral("/*") + QString(22000000, QLatin1Char('a' + i))
                    + QStringLiteral("*/ 0;");
            evaluate(page, comment, 60000);
            std::printf("    after a 22 MB script that is only a comment (%d): %.1f MiB\n", i + 1,
                        evaluate(page, collected, 60000).toDouble());
        }
        for (int i = 1; i <= 20000; ++i) {
            page->runJavaScript(QStringLiteral("void [52.%1, 4.%2];").arg(100000 + i).arg(i));
            if (i % 5000 == 0) // in order: this one runs after the scripts before it
                std::printf("    after %d small scripts: %.1f MiB\n", i,
                            evaluate(page, collected, 60000).toDouble());
        }
    }
    return 0;
}
