// Route building: points per second and peak memory, for a long track and for one gap half
// around the globe, with the per-point debug lines written to /dev/null and with them off.

#include "benchoptions.h"
#include "childrun.h"
#include "procstats.h"
#include "track/route.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace {

constexpr double metresPerDegree = 0.017453292519943295 * 6371000.0;

// A drive of a million points, 0 to 25 m apart, wandering in heading.
QVector<TrackPoint> longTrack()
{
    QRandomGenerator random(7);
    QVector<TrackPoint> track;
    track.reserve(1000000);
    TrackPoint point {47.0, 8.0};
    double heading = 0;
    for (int i = 0; i < 1000000; ++i) {
        track.append(point);
        heading += random.bounded(0.4) - 0.2;
        const double metres = random.bounded(25.0);
        point.latitude += std::cos(heading) * metres / metresPerDegree;
        point.longitude += std::sin(heading) * metres
                / (metresPerDegree * std::cos(point.latitude * 0.017453292519943295));
    }
    return track;
}

// Two points 20,000 km apart along the equator.
QVector<TrackPoint> oneGap()
{
    return {{0.0, 0.0}, {0.0, 20000000.0 / metresPerDegree}};
}

int measure(const char *caseName)
{
    const QVector<TrackPoint> track = qstrcmp(caseName, "track") == 0 ? longTrack() : oneGap();
    const bool quiet = !QLoggingCategory::defaultCategory()->isDebugEnabled();

    resetPeakMemory();
    const qint64 before = statusKiB(getpid(), "VmRSS");
    auto start = std::chrono::steady_clock::now();
    QVector<TrackPoint> route = buildRoute(track);
    double best = secondsSince(start);
    const qint64 peak = statusKiB(getpid(), "VmHWM");
    const int size = route.size();

    // With the lines off, a few more rounds for a steadier time.
    for (int round = 0; quiet && round < 4; ++round) {
        route = QVector<TrackPoint>();
        start = std::chrono::steady_clock::now();
        route = buildRoute(track);
        best = std::min(best, secondsSince(start));
    }
    std::printf("trackPoints=%d\nroutePoints=%d\nseconds=%.6f\ngrowthKiB=%lld\n", int(track.size()),
                size, best, peak - before);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--case") == 0)
        return measure(argv[2]);

    QCoreApplication app(argc, argv);
    BenchOptions options(QStringLiteral("Route building: buildRoute for a long track and one "
                                        "long gap, each case in a child process."));
    options.parse();
    const QString self = QCoreApplication::applicationFilePath();
    struct Mode
    {
        const char *label;
        const char *rules;
    };
    const Mode modes[] = {{"debug lines off", "QT_LOGGING_RULES=*.debug=false"},
                          {"debug lines to /dev/null", "QT_LOGGING_RULES=default.debug=true"}};
    const struct
    {
        const char *name;
        const char *label;
    } cases[] = {{"track", "1,000,000-point track"}, {"gap", "one 20,000 km gap"}};

    std::printf("bench_route: buildRoute, each case in a child process of its own\n");
    std::printf("goal: >= 5,000,000 route points/s with debug lines off; peak memory growth "
                "<= 1.5 x 16 bytes per route point\n\n");
    std::printf("%-22s %-25s %11s %9s %14s %11s %11s %7s\n", "case", "debug output", "route pts",
                "seconds", "points/s", "growth MiB", "points MiB", "ratio");
    bool ok = true;
    for (const auto &c : cases) {
        for (const Mode &mode : modes) {
            ChildOptions child;
            child.environment = QStringList {QLatin1String(mode.rules)};
            child.quietErrors = true;
            const ChildRun run =
                    runChild({self, QStringLiteral("--case"), QLatin1String(c.name)}, child);
            if (!run.ok) {
                std::printf("%-22s %-25s failed\n", c.label, mode.label);
                ok = false;
                continue;
            }
            const double points = childValue(run.output, "routePoints");
            const double seconds = childValue(run.output, "seconds");
            const double growth = childValue(run.output, "growthKiB") / 1024.0;
            const double pointsMiB = points * sizeof(TrackPoint) / (1024.0 * 1024.0);
            std::printf("%-22s %-25s %11.0f %9.3f %14.0f %11.1f %11.1f %7.2f\n", c.label,
                        mode.label, points, seconds, points / seconds, growth, pointsMiB,
                        growth / pointsMiB);
        }
    }
    return ok ? 0 : 1;
}
