// Drawing a long track on the map: how long the track script takes to build, and how long the
// page takes from receiving it until the polyline holds every point, the map has fitted it and
// the result has been painted. Beside each draw time: the floor, the same page running only the
// script's array literal, handed over and waited for the same way. Both are net of the
// hand-over: an empty script handed over and waited for the same way, in the same view.
// With --steps, also the CPU that one playback step (a follow script) costs, all processes.
//
// Usage: bench_draw [--repeats N] [--phases] [--steps N] [points...]
//        (default: 10000 100000 1000000)

#include "benchoptions.h"
#include "benchstats.h"
#include "benchtracks.h"
#include "map/mappage.h"
#include "map/mapscripts.h"
#include "pagehelpers.h"
#include "pagetiming.h"
#include "pagewaits.h"
#include "procstats.h"
#include "testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineView>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

// "median (min-max)"
QByteArray spread(const QVector<double> &values)
{
    const Spread s = spreadOf(values);
    return QByteArray::number(s.median, 'f', 1) + " (" + QByteArray::number(s.min, 'f', 1) + "-"
            + QByteArray::number(s.max, 'f', 1) + ")";
}

QVector<double> minus(const QVector<double> &values, const QVector<double> &subtracted)
{
    QVector<double> result;
    for (int i = 0; i < values.size(); ++i)
        result.append(values[i] - subtracted[i]);
    return result;
}

class Bench
{
public:
    // Loads map.html (query as given; empty = as the program loads it) in a new view, which
    // the engine gives a renderer process of its own: every run starts like the program's
    // first track after start-up, not in a heap that earlier runs have grown.
    bool loadPage(const QString &renderer)
    {
        view.reset(); // the old view and its renderer go first
        view = std::make_unique<QWebEngineView>();
        view->setPage(new MapPage(view.get()));
        // The size the map view has in the program's 800 by 840 window.
        view->resize(784, 680);
        view->show();

        QUrl url = QUrl::fromLocalFile(QCoreApplication::applicationDirPath()
                                       + QLatin1String("/map.html"));
        if (!renderer.isEmpty())
            url.setQuery(QStringLiteral("renderer=") + renderer);
        bool finished = false, ok = false;
        QObject::connect(view.get(), &QWebEngineView::loadFinished, [&](bool result) {
            finished = true;
            ok = result;
            loop.quit();
        });
        view->load(url);
        runLoop(60000, [&] { return finished; });
        QObject::disconnect(view.get(), &QWebEngineView::loadFinished, nullptr, nullptr);
        return ok && evaluate(page(), QStringLiteral("typeof map === 'object'"), 120000).toBool();
    }

    struct StepCpu
    {
        double allMs = 0;     // all processes, per step, net of the idle page
        double programMs = 0; // of that, this process (the program's part: Qt, the engine's
                              // browser side and its compositor)
        double idlePercent = 0;
    };

    // The CPU that one step costs: steps along points (about 10 m apart), one every
    // intervalMs, after a few unmeasured ones that bring the map to the playback's zoom;
    // against the idle page over the same time afterwards. A step hands over the follow script,
    // or an empty script when empty is set (the hand-over alone, no change to the picture).
    StepCpu stepCpu(const QVector<TrackPoint> &points, int steps, int intervalMs, bool empty)
    {
        const auto wait = [this](int ms) {
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        const auto cpu = [] {
            const TreeCpu tree = treeCpu(getpid());
            return std::make_pair(tree.total(), tree.program);
        };
        view->page()->runJavaScript(markerCreateScript());
        const int stride = 3, warmUp = 10;
        int index = 0;
        const auto step = [&] {
            view->page()->runJavaScript(empty ? QString() : followScript(points[index]));
            index = (index + stride) % points.size();
        };
        for (int i = 0; i < warmUp; ++i) {
            view->page()->runJavaScript(followScript(points[index]));
            index = (index + stride) % points.size();
            wait(intervalMs);
        }
        waitUntilQuiet(getpid(), wait);
        QElapsedTimer clock;
        clock.start();
        const auto busyStart = cpu();
        for (int i = 0; i < steps; ++i) {
            step();
            wait(intervalMs);
        }
        const auto busyEnd = cpu();
        const double busySeconds = clock.nsecsElapsed() / 1e9;
        waitUntilQuiet(getpid(), wait);
        clock.restart();
        const auto idleStart = cpu();
        wait(steps * intervalMs);
        const auto idleEnd = cpu();
        const double ratio = busySeconds / (clock.nsecsElapsed() / 1e9);
        view->page()->runJavaScript(markerRemoveScript());
        StepCpu result;
        result.allMs = 1000.0
                * ((busyEnd.first - busyStart.first) - (idleEnd.first - idleStart.first) * ratio)
                / steps;
        result.programMs = 1000.0
                * ((busyEnd.second - busyStart.second) - (idleEnd.second - idleStart.second) * ratio)
                / steps;
        result.idlePercent = 100.0 * (idleEnd.first - idleStart.first) * ratio / busySeconds;
        return result;
    }

    QWebEnginePage *page() const { return view->page(); }

private:
    template<typename Done> void runLoop(int timeoutMs, Done done)
    {
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(timeoutMs);
        while (!done() && timeout.isActive())
            loop.exec();
    }

    std::unique_ptr<QWebEngineView> view;
    QEventLoop loop;
};

// The polyline holds every point, the map stands still at the zoom and place that fit it, and
// the renderer has drawn the path.
QString drawnExpression(int count, const QString &renderer)
{
    const QString rendered = renderer == QLatin1String("svg")
            ? QStringLiteral("polyline._renderer instanceof L.SVG && polyline._path.isConnected"
                             " && polyline._path.getAttribute('d').length > 0")
            : QStringLiteral(
                    "polyline._renderer instanceof L.Canvas"
                    " && !polyline._renderer._redrawRequest && polyline._parts.length > 0");
    return trackHoldsExpression(count) + mapFittedCondition() + QStringLiteral(" && ") + rendered;
}

} // namespace

int main(int argc, char *argv[])
{
    TestApplication app(argc, argv);
    BenchOptions options(QStringLiteral("Drawing a long track on the map: building the track "
                                        "script and the page drawing it, against the floor of "
                                        "the array alone."));
    options.addValue(QStringLiteral("repeats"),
                     QStringLiteral("Runs per size (default 9, 5 for 1M points and more)."),
                     QStringLiteral("N"), QStringLiteral("0"));
    options.addFlag(QStringLiteral("phases"),
                    QStringLiteral("Also split the page's time at the track script's statements."));
    options.addValue(QStringLiteral("steps"),
                     QStringLiteral("Also the CPU of one playback step, over N steps."),
                     QStringLiteral("N"), QStringLiteral("0"));
    options.addPositional(QStringLiteral("points"),
                          QStringLiteral("Track sizes (default 10000 100000 1000000)."),
                          QStringLiteral("[points...]"));
    options.parse();
    const int repeats = options.integer(QStringLiteral("repeats"), 0);
    const int steps = options.integer(QStringLiteral("steps"), 0);
    const bool phases = options.isSet(QStringLiteral("phases"));
    QVector<int> sizes = options.positionalIntegers(1);
    if (sizes.isEmpty())
        sizes = {10000, 100000, 1000000};
    const QStringList renderers = {QStringLiteral("svg"), QStringLiteral("canvas")};

    Bench bench;
    if (!bench.loadPage(QString())) {
        std::fprintf(stderr, "map.html did not load from %s\n",
                     qPrintable(QCoreApplication::applicationDirPath()));
        return 1;
    }
    timeScript(bench.page(), trackScript(windingTrack(100)), QStringLiteral("true"));
    const QString defaultRenderer =
            evaluate(bench.page(),
                     QStringLiteral("polyline._renderer instanceof L.Canvas ? 'canvas'"
                                    " : polyline._renderer instanceof L.SVG ? 'svg' : '?'"),
                     120000)
                    .toString();
    std::printf("map.html as the program loads it draws with: %s\n", qPrintable(defaultRenderer));
    std::printf("\n");
    std::printf("ms, net of the hand-over; median (min-max)\n");
    std::printf("%-8s %9s %9s %8s %10s %22s %22s %6s %10s\n", "renderer", "points", "script MB",
                "build", "hand-over", "draw", "floor", "ratio", "second");

    for (const int count : sizes) {
        const QVector<TrackPoint> points = windingTrack(count);
        const int runs = repeats > 0 ? repeats : count >= 1000000 ? 5 : 9;
        QVector<double> builds;
        QString script;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer clock;
            clock.start();
            script = trackScript(points);
            builds.append(clock.nsecsElapsed() / 1e6);
        }
        // A second file of the same size in the same area: the existing polyline takes its
        // points and the map pans (animated) to it.
        QVector<TrackPoint> mirrored = points;
        for (TrackPoint &point : mirrored)
            point.longitude = 2 * points.first().longitude - point.longitude;
        const QString secondScript = trackScript(mirrored);
        const QString arrayPart = script.left(script.indexOf(QLatin1String("];")) + 2);
        const QString arrayReady = QStringLiteral("latlngs.length === %1").arg(count);

        // Renderers take turns, so that a busy moment of the machine does not favour either.
        QVector<double> draws[2], floors[2], replaces[2], drawHandovers[2], floorHandovers[2];
        const QString nothing = QStringLiteral("true");
        for (int r = 0; r < runs; ++r) {
            for (int k = 0; k < 2; ++k) {
                if (!bench.loadPage(renderers[k]))
                    return 1;
                floorHandovers[k].append(timeScript(bench.page(), QString(), nothing));
                floors[k].append(timeScript(bench.page(), arrayPart, arrayReady));
                if (!bench.loadPage(renderers[k]))
                    return 1;
                drawHandovers[k].append(timeScript(bench.page(), QString(), nothing));
                draws[k].append(
                        timeScript(bench.page(), script, drawnExpression(count, renderers[k])));
                replaces[k].append(timeScript(bench.page(), secondScript,
                                              drawnExpression(count, renderers[k])));
                if (floors[k].last() < 0 || draws[k].last() < 0 || replaces[k].last() < 0) {
                    std::fprintf(stderr, "%d points, %s: the page did not finish\n", count,
                                 qPrintable(renderers[k]));
                    return 1;
                }
            }
        }
        for (int k = 0; k < 2; ++k) {
            const QVector<double> draw = minus(draws[k], drawHandovers[k]);
            const QVector<double> floor = minus(floors[k], floorHandovers[k]);
            std::printf("%-8s %9d %9.1f %8.1f %10.1f %22s %22s %6.2f %10.1f\n",
                        qPrintable(renderers[k]), count, script.size() / 1e6, median(builds),
                        median(drawHandovers[k] + floorHandovers[k]), spread(draw).constData(),
                        spread(floor).constData(), median(draw) / median(floor),
                        median(minus(replaces[k], drawHandovers[k])));
        }
        std::fflush(stdout);

        if (steps > 0) {
            for (int k = 0; k < 2; ++k) {
                if (!bench.loadPage(renderers[k]))
                    return 1;
                timeScript(bench.page(), script, drawnExpression(count, renderers[k]));
                const Bench::StepCpu follow = bench.stepCpu(points, steps, 100, false);
                const Bench::StepCpu empty = bench.stepCpu(points, steps, 100, true);
                std::printf("    %-6s one step, ms CPU, all processes (this one's part): follow "
                            "script %.2f (%.2f), empty script %.2f (%.2f); idle page %.2f %% of "
                            "a core\n",
                            qPrintable(renderers[k]), follow.allMs, follow.programMs, empty.allMs,
                            empty.programMs, follow.idlePercent);
            }
            std::fflush(stdout);
        }

        if (!phases)
            continue;
        // Where the page's time goes, split at the statements of the track script.
        for (const QString &renderer : renderers) {
            bench.loadPage(renderer);
            timeScript(bench.page(), arrayPart, arrayReady);
            const QVariant split =
                    evaluate(bench.page(),
                             QStringLiteral("(function () {"
                                            "  var t0 = performance.now();"
                                            "  polyline = L.polyline(latlngs);"
                                            "  var t1 = performance.now();"
                                            "  polyline.addTo(map);"
                                            "  var t2 = performance.now();"
                                            "  map.fitBounds(polyline.getBounds());"
                                            "  var t3 = performance.now();"
                                            "  return [t1 - t0, t2 - t1, t3 - "
                                            "t2].map(function (t) { return t.toFixed(1); })"
                                            "      .join(' ms, ') + ' ms';"
                                            "})()"),
                             120000);
            std::printf("    %-6s L.polyline, addTo, fitBounds: %s\n", qPrintable(renderer),
                        qPrintable(split.toString()));
        }
    }
    std::printf("\nmedians of %s runs, each in a new view\n",
                repeats > 0 ? qPrintable(QString::number(repeats)) : "9 (5 for 1M points)");
    return 0;
}
