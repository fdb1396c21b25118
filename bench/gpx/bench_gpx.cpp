// GPX reading: rate and peak memory of readTrackPoints (what "GPX" runs) against a bare
// QXmlStreamReader loop over the same file and against gpsbabel, and the time to build the
// track script. Every measured run is a child process of its own.

#include "benchoptions.h"
#include "benchtracks.h"
#include "childrun.h"
#include "map/mapscripts.h"
#include "procstats.h"
#include "track/gpxreader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdio>

#include <unistd.h>

namespace {

// Child: reads the file one way and prints its figures.
int measure(const char *how, const char *path)
{
    // The child runs before any QCoreApplication exists, so the path arrives as raw argv bytes and
    // is decoded here with the local 8-bit encoding.
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    // The peak is reset before the baseline is read, so that VmHWM minus this VmRSS at the end
    // covers the measured part and not the start-up of the process.
    resetPeakMemory();
    const qint64 before = statusKiB(getpid(), "VmRSS");
    const auto start = std::chrono::steady_clock::now();
    int points = 0;
    double scriptSeconds = -1;
    // The floor: each token is parsed and dropped, no point is stored or counted, so this mode
    // reports points=0.
    if (qstrcmp(how, "bare") == 0) {
        QXmlStreamReader reader(&file);
        while (!reader.atEnd())
            reader.readNext();
    } else {
        QVector<TrackPoint> trackPoints;
        const GpxReadResult result = readTrackPoints(&file, trackPoints);
        // A parse error or a skipped point fails the run, since its time would stand for less work
        // than the file holds.
        if (result.error != QXmlStreamReader::NoError || result.skippedPoints != 0)
            return 3;
        points = trackPoints.size();
        // The script is built inside the outer timing, so in this mode "seconds" covers reading
        // plus building, while scriptSeconds holds the building alone. In the other modes
        // scriptSeconds stays -1.
        if (qstrcmp(how, "script") == 0) {
            const auto scriptStart = std::chrono::steady_clock::now();
            const QString script = trackScript(trackPoints);
            scriptSeconds = secondsSince(scriptStart);
            std::printf("scriptChars=%d\n", int(script.size()));
        }
    }
    const double seconds = secondsSince(start);
    // The points and the script are already freed here, but VmHWM keeps the high-water mark, so
    // their memory still counts in the growth. The key names must match those that runCase looks
    // up.
    std::printf("points=%d\nseconds=%.6f\nscriptSeconds=%.6f\ngrowthKiB=%lld\n", points, seconds,
                scriptSeconds, statusKiB(getpid(), "VmHWM") - before);
    return 0;
}

// The result of one measured run or the best of several; -1 marks a figure that was not measured,
// as after a failed run.
struct Figures
{
    double seconds = -1;   // the child's own time for the measured part
    double growthMiB = -1; // its peak memory growth over that part
    double maxRssMiB = -1; // its whole peak resident size
    // Seconds spent in trackScript, measured by "script" runs only.
    double extra = -1;
};

// Logging rules handed to the child through its environment: the first silences debug output of
// all categories, the second enables it for the default one, which plain qDebug() uses.
const QString debugOff = QStringLiteral("QT_LOGGING_RULES=*.debug=false");
const QString debugOn = QStringLiteral("QT_LOGGING_RULES=default.debug=true");

// Starts this same program again as "--bare", "--read" or "--script" with the path, which main
// passes to measure, and picks the figures out of the key=value lines it prints. A fresh process
// per run keeps the heap of one run out of the memory figures of the next.
Figures runCase(const QString &how, const QString &path, const QString &rules)
{
    ChildOptions options;
    options.environment = QStringList {rules};
    options.quietErrors = true;
    const ChildRun run = runChild(
            {QCoreApplication::applicationFilePath(), QStringLiteral("--") + how, path}, options);
    Figures figures;
    if (!run.ok) {
        std::printf("  (%s run failed)\n", qPrintable(how));
        return figures;
    }
    figures.seconds = childValue(run.output, "seconds");
    figures.growthMiB = childValue(run.output, "growthKiB") / 1024.0;
    figures.maxRssMiB = run.maxRssMiB;
    figures.extra = childValue(run.output, "scriptSeconds");
    return figures;
}

// The fastest of a few runs, with the memory of the first.
Figures bestOf(int rounds, const QString &how, const QString &path, const QString &rules)
{
    Figures best = runCase(how, path, rules);
    for (int i = 1; i < rounds; ++i) {
        const Figures next = runCase(how, path, rules);
        // A failed run reports -1 and would otherwise win as the fastest.
        if (next.seconds >= 0 && next.seconds < best.seconds)
            best.seconds = next.seconds;
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    // A measured child, started by runCase; not an option (--under takes a value too).
    for (const char *how : {"--bare", "--read", "--script"})
        if (argc == 3 && qstrcmp(argv[1], how) == 0)
            return measure(argv[1] + 2, argv[2]);

    // From here on this is the parent process. runCase needs the application object to find the
    // program's own path.
    QCoreApplication app(argc, argv);
    BenchOptions options(QStringLiteral("GPX reading: readTrackPoints against a bare "
                                        "QXmlStreamReader loop and gpsbabel, each run in a child "
                                        "process."));
    options.parse();
    // Holds the generated tracks and deletes them when main returns, so it must outlive every
    // child run below.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::printf("bench_gpx: reading GPX with readTrackPoints, each run in a child process\n");
    std::printf("goal (debug lines off): 1M-point read <= 1.2 x the bare QXmlStreamReader loop, "
                "peak memory <= 1/3 of gpsbabel's\n\n");

    // Ascending, with 1,000,000 last: the file written last becomes "largest", and everything
    // after this table divides by 1e6 points.
    const int sizes[] = {10000, 100000, 1000000};
    QString largest;
    std::printf("%-10s %9s %10s %14s %9s\n", "points", "MB", "seconds", "points/s", "MB/s");
    for (const int count : sizes) {
        const QString path = dir.filePath(QStringLiteral("track-%1.gpx").arg(count));
        if (!writeGpxDrive(path, count))
            return 1;
        largest = path;
        const double megabytes = QFileInfo(path).size() / 1e6;
        // The smaller files take the fastest of five runs; the largest is read once here and five
        // more times in the comparison below.
        const Figures read =
                bestOf(count < 1000000 ? 5 : 1, QStringLiteral("read"), path, debugOff);
        std::printf("%-10d %9.1f %10.4f %14.0f %9.1f\n", count, megabytes, read.seconds,
                    count / read.seconds, megabytes / read.seconds);
    }

    const double megabytes = QFileInfo(largest).size() / 1e6;
    std::printf("\n1,000,000 points, %.1f MB (fastest of 5 runs; memory of the first):\n",
                megabytes);
    // Alternating, so that a load on the machine weighs on both alike.
    Figures bare = runCase(QStringLiteral("bare"), largest, debugOff);
    Figures read = runCase(QStringLiteral("read"), largest, debugOff);
    for (int round = 1; round < 5; ++round) {
        // Only the time is lowered; both memory figures stay those of the first run.
        bare.seconds =
                std::min(bare.seconds, runCase(QStringLiteral("bare"), largest, debugOff).seconds);
        read.seconds =
                std::min(read.seconds, runCase(QStringLiteral("read"), largest, debugOff).seconds);
    }
    // One run each, with no minimum taken: the same read with debug lines on, then the read
    // followed by building the script.
    const Figures loud = runCase(QStringLiteral("read"), largest, debugOn);
    const Figures script = runCase(QStringLiteral("script"), largest, debugOff);

    Figures babel;
    const QString gpsbabel = QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
    if (!gpsbabel.isEmpty()) {
        ChildOptions quiet;
        quiet.quietErrors = true;
        // Converts the same file and discards the result, so its time includes producing the
        // output as well as reading.
        const ChildRun run = runChild({gpsbabel, QStringLiteral("-i"), QStringLiteral("gpx"),
                                       QStringLiteral("-f"), largest, QStringLiteral("-o"),
                                       QStringLiteral("unicsv"), QStringLiteral("-F"),
                                       QStringLiteral("/dev/null")},
                                      quiet);
        if (run.ok) {
            // gpsbabel prints none of measure's lines, so time and peak come from runChild, and
            // growthMiB stays -1.
            babel.seconds = run.seconds;
            babel.maxRssMiB = run.maxRssMiB;
        }
    }

    std::printf("%-44s %9s %12s %14s %14s\n", "", "seconds", "points/s", "peak MiB", "growth MiB");
    // Zero points means no rate applies, as for the bare loop, and prints 0. Otherwise 1e6 points
    // in 2 s give 500000 points/s.
    const auto row = [](const char *label, const Figures &f, double points) {
        std::printf("%-44s %9.3f %12.0f %14.1f %14.1f\n", label, f.seconds,
                    points > 0 ? points / f.seconds : 0.0, f.maxRssMiB, f.growthMiB);
    };
    row("bare QXmlStreamReader loop (floor)", bare, 0);
    row("readTrackPoints, debug lines off", read, 1e6);
    row("readTrackPoints, debug lines to /dev/null", loud, 1e6);
    if (babel.seconds >= 0)
        std::printf("%-44s %9.3f %12.0f %14.1f %14s\n", "gpsbabel -i gpx -o unicsv", babel.seconds,
                    1e6 / babel.seconds, babel.maxRssMiB, "-");
    else
        std::printf("gpsbabel: not found or failed\n");

    // Both sides are the fastest of their five runs: 1.1 s against 1.0 s gives 1.100, within the
    // goal.
    std::printf("\nread / bare loop time:          %.3f (goal <= 1.2)\n",
                read.seconds / bare.seconds);
    std::printf("read rate:                      %.1f MB/s\n", megabytes / read.seconds);
    if (babel.seconds >= 0) {
        std::printf("read / gpsbabel time:           %.3f\n", read.seconds / babel.seconds);
        // Compares whole-process peaks, the one memory figure both programs have: 100 MiB against
        // 400 MiB gives 0.250.
        std::printf("read / gpsbabel peak memory:    %.3f (goal <= 0.333)\n",
                    read.maxRssMiB / babel.maxRssMiB);
    }
    std::printf("debug lines to /dev/null / off: %.3f\n", loud.seconds / read.seconds);
    // Prints the script's own time, not the whole "script" run, which also reads the file.
    std::printf("trackScript for 1,000,000 points: %.3f s\n", script.extra);
    return 0;
}
