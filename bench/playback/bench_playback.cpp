// Playback in the real window and page, every broadcast going through Debian's adb client to
// the simulated device. Two parts:
//
// pace: a straight route of known length played to the end at each speed and device answer
//   delay. Per case: "Play" to the tick that ends the route against the ideal (route length
//   over speed), broadcasts sent and left out, their spacing at the device, the GUI thread's
//   event-loop lateness (a 10 ms probe timer), and the CPU of all processes.
// cpu: the CPU of all processes while a winding 10k- and 1M-point track plays at 130 km/h
//   (debug lines off, no probe timer), of the idle window, and three floors: a one-pixel move
//   of a dot, of a view-sized layer of one colour and of a view-sized layer with a picture,
//   handed over at the same rate, one new frame per step. The tracks play before the floors
//   and again after them; the ratios take the mean of the two rounds.
//
// Usage: bench_playback [--only pace|cpu|play] [--seconds S] [--speeds 60,130]
//                       [--delays 0,300,1000,2000] [--cpu-seconds S] [--cpu-points 10000,...]
//                       [--under offscreen|xvfb|both] [--bridge]
//   --bridge: the window's adb is the test-provider bridge, the device Android's test providers.
// play: rovadel-play's rows (playcli.cpp), after the others.
//
// CPU counts this process (the program's GUI thread and the web engine's in-process threads,
// plus the harness), the web engine's helper processes, and the adb runs; the simulated device
// stands in for the phone and is left out. Under X the X server's CPU is shown beside, not in
// the total.

#include "benchoptions.h"
#include "benchstats.h"
#include "benchtracks.h"
#include "linerecorder.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "playbackrig.h"
#include "playcli.h"
#include "procstats.h"
#include "simdevice.h"
#include "testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMap>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <numeric>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

// The simulated device's name as the kernel keeps it (15 characters).
const QStringList notTheProgram {QStringLiteral("rovadel-simdevi")};

// How late a 10 ms timer on the GUI thread fires: the longest the event loop could not
// answer, e.g. while a tick or a send held it.
class LatenessProbe
{
public:
    LatenessProbe()
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            const double now = clock.nsecsElapsed() / 1e6;
            lateMs.append(std::max(0.0, now - dueMs));
            arm(now);
        });
    }
    void start()
    {
        lateMs.clear();
        clock.start();
        arm(0);
    }
    void stop() { timer.stop(); }

    QVector<double> lateMs;

private:
    void arm(double now)
    {
        dueMs = now + 10;
        timer.start(10);
    }

    QTimer timer;
    QElapsedTimer clock;
    double dueMs = 0;
};

// This process's tree without the simulated device, and the X server beside it.
CpuReading programCpu(qint64 xServerPid)
{
    return readCpu(QCoreApplication::applicationPid(), xServerPid, notTheProgram);
}

bool adbRunning()
{
    const QVector<ProcessStat> below =
            descendants(QCoreApplication::applicationPid(), notTheProgram);
    return std::any_of(below.begin(), below.end(),
                       [](const ProcessStat &p) { return p.name == QLatin1String("adb"); });
}

// Waits until the window's processes use less than a tenth of a core for a second, e.g. after
// a big track was drawn; a minute at most.
void waitUntilSettled()
{
    waitUntilQuiet(
            QCoreApplication::applicationPid(), [](int ms) { QTest::qWait(ms); },
            QuietRule {1000, 10, 1000, 60000}, notTheProgram);
}

// What the test-provider bridge makes of a broadcast; its answer prints the line too.
const char bridgeLocationCommand[] = "cmd location providers set-test-provider-location";

struct Pace
{
    int ticks = 0;
    int sent = 0;             // broadcasts the device received
    int leftOut = 0;          // due by the 800 ms rule at a tick that did not send, adb being busy
    int skippedWhileFree = 0; // due, not sent, and adb was not running: a fault
    double minGapMs = 0, medianGapMs = 0;
};

// Reads the tick and send lines of one playback. A step "is due" as the program decides it:
// on the first step, then whenever more than 800 ms have passed since the previous broadcast
// began. A broadcast runs from its "file name" line to its answer's line.
Pace paceOf(const LineRecorder &recorder, const QList<SimulatedDevice::Record> &received)
{
    Pace pace;
    const QVector<LineRecorder::Line> ticks = recorder.lines(QStringLiteral("currentIndex == "));
    const QVector<LineRecorder::Line> starts = recorder.lines(QStringLiteral("file name"));
    QVector<qint64> ends;
    for (const LineRecorder::Line &line : recorder.lines(QString()))
        if (line.text.contains(QLatin1String("Broadcast completed"))
            || line.text.contains(QLatin1String(bridgeLocationCommand)))
            ends.append(line.nsecs);
    pace.ticks = ticks.size();
    pace.sent = received.size();

    int nextStart = 0;
    qint64 lastStart = -1;
    // The tick that ends the route shows nothing and sends nothing.
    for (int k = 0; k + 1 < ticks.size(); ++k) {
        const qint64 at = ticks.at(k).nsecs;
        const bool due = lastStart < 0 || at - lastStart > 800'000'000;
        bool sent = false;
        while (nextStart < starts.size() && starts.at(nextStart).nsecs < ticks.at(k + 1).nsecs) {
            if (starts.at(nextStart).nsecs >= at)
                sent = true;
            lastStart = starts.at(nextStart).nsecs;
            ++nextStart;
        }
        if (!due || sent)
            continue;
        const int running = nextStart - 1; // the latest broadcast begun before this tick
        const bool busy = running >= 0 && (running >= ends.size() || ends.at(running) > at);
        ++(busy ? pace.leftOut : pace.skippedWhileFree);
    }

    QVector<double> gaps;
    for (int i = 1; i < received.size(); ++i)
        gaps.append(received.at(i).receivedMs - received.at(i - 1).receivedMs);
    if (!gaps.isEmpty()) {
        pace.minGapMs = *std::min_element(gaps.begin(), gaps.end());
        pace.medianGapMs = median(gaps);
    }
    return pace;
}

QList<SimulatedDevice::Record> broadcastsReceived(SimulatedDevice &device)
{
    QList<SimulatedDevice::Record> broadcasts;
    for (const SimulatedDevice::Record &record : device.shellRecords())
        if (record.command.startsWith(QLatin1String("am broadcast"))
            || record.command.startsWith(QLatin1String(bridgeLocationCommand)))
            broadcasts.append(record);
    return broadcasts;
}

class Bench
{
public:
    Bench(SimulatedDevice &device, PlaybackRig &rig, qint64 xServerPid)
        : device(device), rig(rig), xServerPid(xServerPid)
    {
    }

    bool pace(const QVector<int> &speeds, const QVector<int> &delays, double targetSeconds);
    bool cpu(const QVector<int> &pointCounts, double seconds);

private:
    void printCpuCase(const char *name, int points, const CpuShare &share, const QString &extra);

    SimulatedDevice &device;
    PlaybackRig &rig;
    const qint64 xServerPid;
};

bool Bench::pace(const QVector<int> &speeds, const QVector<int> &delays, double targetSeconds)
{
    std::printf("\nPace: a straight route along a meridian in 10 m steps, the device answering "
                "each shell command after the delay given.\n");
    std::printf("%5s %6s %6s %7s %7s %5s %5s %5s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n", "km/h",
                "step", "delay", "ideal", "ratio", "ticks", "sent", "left", "min", "med", "late",
                "late", "late", "CPU", "prog", "web", "adb", "X");
    std::printf("%5s %6s %6s %7s %7s %5s %5s %5s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n", "",
                "ms", "ms", "s", "", "", "", "out", "gap ms", "gap ms", "med ms", "p99 ms",
                "max ms", "% core", "%", "%", "%", "%");
    bool allRan = true;
    double worstRatio = 0, worstP99 = 0;
    ModalAnswerer answerer;
    LineRecorder recorder(false); // the program's debug lines are read, not printed
    LatenessProbe probe;
    for (int speed : speeds) {
        for (int delay : delays) {
            // A whole number of 10 m steps and one of 5 m, so no step has length 0.
            const double metres =
                    std::max(1.0, std::round(speed / 3.6 * targetSeconds / 10)) * 10 + 5;
            const double idealMs = metres / (speed / 3.6) * 1000;
            const double stepMs = 10 / (speed / 3.6) * 1000;
            rig.probe.waitForAdbIdle();
            device.setDelay(delay);
            rig.load(meridianTrack({0, metres}));
            rig.setSpeed(speed);
            QTest::qWait(500);
            answerer.boxes.clear();
            device.clearRecords();
            recorder.clear();
            const int leftOutBefore = rig.probe.broadcastsLeftOut();

            probe.start();
            const CpuReading cpu0 = programCpu(xServerPid);
            const qint64 played = LineRecorder::now();
            rig.trigger(QStringLiteral("Play"));
            const bool ended = QTest::qWaitFor([&] { return !answerer.boxes.isEmpty(); },
                                               int(idealMs * 6 + 60000));
            const CpuReading cpu1 = programCpu(xServerPid);
            probe.stop();
            (void)QTest::qWaitFor([&] { return !rig.probe.isPlaying(); }, 10000);
            // The last broadcast may still be on its way: its record belongs to this case.
            (void)QTest::qWaitFor([] { return !adbRunning(); }, 30000);
            const QVector<LineRecorder::Line> ticks =
                    recorder.lines(QStringLiteral("currentIndex == "));
            const int starts = recorder.count(QStringLiteral("file name"));
            device.waitForShellCommands(starts, 10000);
            const QList<SimulatedDevice::Record> received = broadcastsReceived(device);
            if (!ended || ticks.isEmpty() || received.size() != starts) {
                std::printf("%5d %6.1f %6d  did not end as expected (%d ticks, %d sends begun, "
                            "%d received)\n",
                            speed, stepMs, delay, int(ticks.size()), starts, int(received.size()));
                allRan = false;
                continue;
            }
            const Pace pace = paceOf(recorder, received);
            const double ratio = (ticks.last().nsecs - played) / 1e6 / idealMs;
            const Spread late = spreadOf(probe.lateMs);
            const CpuShare cpu = cpuShare(cpu0, cpu1);
            worstRatio = std::max(worstRatio, std::abs(ratio - 1));
            worstP99 = std::max(worstP99, late.p99);
            std::printf("%5d %6.1f %6d %7.3f %7.4f %5d %5d %5d %6.0f %6.0f %6.2f %6.1f %6.0f %6.2f "
                        "%6.2f %6.2f %6.2f %6.2f\n",
                        speed, stepMs, delay, idealMs / 1000, ratio, pace.ticks, pace.sent,
                        pace.leftOut, pace.minGapMs, pace.medianGapMs, late.median, late.p99,
                        late.max, cpu.total, cpu.program, cpu.webEngine, cpu.others, cpu.xServer);
            // The program counts what it leaves out; the two counts must agree.
            if (rig.probe.broadcastsLeftOut() - leftOutBefore != pace.leftOut)
                std::printf("      the program counted %d broadcasts left out\n",
                            rig.probe.broadcastsLeftOut() - leftOutBefore);
            if (pace.skippedWhileFree > 0)
                std::printf("      %d due broadcasts were not sent although adb was free\n",
                            pace.skippedWhileFree);
            // adb's own start and handshake, which varies and so spreads the device's gaps.
            const QVector<LineRecorder::Line> begun = recorder.lines(QStringLiteral("file name"));
            QVector<double> reach;
            for (int i = 0; i < begun.size() && i < received.size(); ++i)
                reach.append(received.at(i).receivedMs - LineRecorder::monotonicMs(begun.at(i)));
            std::printf("      send start to the device's receipt (ms): %s\n",
                        qPrintable(spreadText(spreadOf(reach), 1)));
            std::fflush(stdout);
        }
    }
    std::printf("Goals: ratio within 1 +/- 0.003 (worst here %.4f off); p99 lateness under "
                "20 ms (worst here %.1f ms).\n",
                worstRatio, worstP99);
    return allRan;
}

void Bench::printCpuCase(const char *name, int points, const CpuShare &share, const QString &extra)
{
    std::printf("%-13s %7s %7.2f %7.2f %7.2f %7.2f %7.2f  %s\n", name,
                points ? qPrintable(QString::number(points)) : "", share.total, share.program,
                share.webEngine, share.others, share.xServer, qPrintable(extra));
    std::fflush(stdout);
}

bool Bench::cpu(const QVector<int> &pointCounts, double seconds)
{
    std::printf("\nCPU: a winding track of 4 m steps played at 130 km/h, the device answering at "
                "once; measured over %.0f s from 3 s after \"Play\"; debug lines off.\n",
                seconds);
    std::printf("%-13s %7s %7s %7s %7s %7s %7s  %s\n", "case", "points", "CPU", "prog", "web",
                "adb", "X", "busiest threads of this process (% core)");
    std::printf("%-13s %7s %7s %7s %7s %7s %7s\n", "", "", "% core", "%", "%", "%", "%");
    // The harness's own timers (the box answerer polls every 20 ms, the lateness probe) stay
    // off while measuring, and the debug lines with them: the program's CPU alone is counted.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const qint64 self = QCoreApplication::applicationPid();
    device.setDelay(0);
    bool allRan = true;
    QVector<QPair<int, double>> played; // points, % of a core
    double stepsPerSecond = 0;

    rig.load(meridianTrack({0, 5}));
    waitUntilSettled();
    {
        const auto threads0 = threadCpu(self);
        const CpuReading cpu0 = programCpu(xServerPid);
        QTest::qWait(int(seconds * 1000));
        const CpuReading cpu1 = programCpu(xServerPid);
        printCpuCase("idle", 0, cpuShare(cpu0, cpu1),
                     busiestThreads(threads0, threadCpu(self), seconds, self));
    }

    // Both sizes are played before the floors and again after them: the machine's load drifts
    // over minutes, and each ratio takes the mean of the two rounds around its floor.
    const auto playAll = [&] {
        for (int count : pointCounts) {
            const QVector<TrackPoint> track = windingTrack(count);
            rig.load(track);
            const bool drawn = evaluate(rig.probe.mapView()->page(),
                                        QStringLiteral("typeof polyline === 'object'"), 120000)
                                       .toBool();
            waitUntilSettled();
            rig.setSpeed(130);
            rig.trigger(QStringLiteral("Play"));
            QTest::qWait(3000);
            const int index0 = rig.probe.currentIndex();
            const auto threads0 = threadCpu(self);
            const CpuReading cpu0 = programCpu(xServerPid);
            QTest::qWait(int(seconds * 1000));
            const CpuReading cpu1 = programCpu(xServerPid);
            const auto threads1 = threadCpu(self);
            const int steps = rig.probe.currentIndex() - index0;
            const bool playing = rig.probe.isPlaying();
            {
                ModalAnswerer answerer;
                rig.trigger(QStringLiteral("Stop"));
                (void)QTest::qWaitFor([&] { return !rig.probe.isPlaying(); }, 30000);
            }
            (void)QTest::qWaitFor([] { return !adbRunning(); }, 30000);
            if (!drawn || !playing || steps <= 0) {
                std::printf("%-9s %9d  did not play as expected (drawn %d, %d steps)\n", "playing",
                            count, int(drawn), steps);
                allRan = false;
                continue;
            }
            const CpuShare share = cpuShare(cpu0, cpu1);
            printCpuCase("playing", count, share,
                         QStringLiteral("%1 steps/s; ").arg(steps / seconds, 0, 'f', 1)
                                 + busiestThreads(threads0, threads1, seconds, self));
            played.append({count, share.total});
            stepsPerSecond = steps / seconds;
        }
    };
    playAll();

    // Three floors: the same window, handed one script per step at the same rate that moves
    // something on the page by a pixel. "floor dot" moves a 2-pixel dot, the least that makes
    // the web engine paint a new frame; "floor view" shifts a layer the size of the view, as a
    // step's recentring shifts the whole map: the least a frame costs in which every pixel
    // of the view is new. What a step costs beyond that is the map's own work, the tick and adb.
    // One colour is the cheapest frame the compositor knows; "floor picture" shifts a view of
    // stripes instead, a frame of pixels to be copied, as any map with a line or tiles is.
    if (stepsPerSecond > 0) {
        rig.load(meridianTrack({0, 5}));
        QWebEnginePage *page = rig.probe.mapView()->page();
        struct Floor
        {
            const char *name, *style;
        };
        const Floor floors[] = {
                {"floor dot", "top: 40px; left: 100px; width: 2px; height: 2px; background: #c00"},
                {"floor view",
                 "top: 0; left: 0; width: 100%; height: 100%; background: #e8e6e1;"
                 " will-change: transform"},
                {"floor picture",
                 "top: 0; left: 0; width: 100%; height: 100%; will-change: transform;"
                 " background: repeating-linear-gradient(45deg, #e8e6e1 0 5px, #3388ff 5px 8px)"},
        };
        double viewFloor = 0, pictureFloor = 0;
        for (const Floor &floor : floors) {
            evaluate(page,
                     QStringLiteral("(function () {"
                                    "  var old = document.getElementById('floor');"
                                    "  if (old) old.remove();"
                                    "  var layer = document.createElement('div');"
                                    "  layer.id = 'floor';"
                                    "  layer.style.cssText = 'position: absolute; z-index: 2000;"
                                    " %1';"
                                    "  document.body.appendChild(layer);"
                                    "  return true;"
                                    "})()")
                             .arg(QLatin1String(floor.style)));
            waitUntilSettled();
            int moves = 0;
            QTimer stepper;
            stepper.setTimerType(Qt::PreciseTimer);
            QObject::connect(&stepper, &QTimer::timeout, page, [&] {
                page->runJavaScript(
                        QStringLiteral("document.getElementById('floor').style.transform"
                                       " = 'translateX(%1px)';")
                                .arg(++moves % 2));
            });
            stepper.start(qRound(1000 / stepsPerSecond));
            QTest::qWait(3000);
            const auto threads0 = threadCpu(self);
            const CpuReading cpu0 = programCpu(xServerPid);
            QTest::qWait(int(seconds * 1000));
            const CpuReading cpu1 = programCpu(xServerPid);
            stepper.stop();
            const CpuShare share = cpuShare(cpu0, cpu1);
            printCpuCase(floor.name, 0, share,
                         QStringLiteral("%1 frames/s; ").arg(1000.0 / stepper.interval(), 0, 'f', 1)
                                 + busiestThreads(threads0, threadCpu(self), seconds, self));
            if (qstrcmp(floor.name, "floor view") == 0)
                viewFloor = share.total;
            else if (qstrcmp(floor.name, "floor picture") == 0)
                pictureFloor = share.total;
        }
        evaluate(page, QStringLiteral("document.getElementById('floor').remove(); true"));
        playAll();
        // Each size's mean over the rounds, in the order the sizes were given.
        QMap<int, QVector<double>> rounds;
        for (const auto &case_ : played)
            rounds[case_.first].append(case_.second);
        QVector<QPair<int, double>> means;
        for (int count : pointCounts) {
            const QVector<double> values = rounds.value(count);
            if (values.isEmpty())
                continue;
            QStringList shown;
            for (double value : values)
                shown.append(QString::number(value, 'f', 2));
            means.append(
                    {count, std::accumulate(values.begin(), values.end(), 0.0) / values.size()});
            std::printf("playing %d points: %.2f %% of a core, the mean of %s\n", count,
                        means.last().second, qPrintable(shown.join(QLatin1String(", "))));
        }
        for (const auto &mean : means)
            std::printf("playing %d points / floor view: %.2f (goal <= 1.2)\n", mean.first,
                        viewFloor > 0 ? mean.second / viewFloor : 0.0);
        for (const auto &mean : means)
            std::printf("playing %d points / floor picture: %.2f\n", mean.first,
                        pictureFloor > 0 ? mean.second / pictureFloor : 0.0);
        // A step is to cost the same whatever the track's length: the longest track's CPU
        // over the shortest's.
        if (means.size() > 1 && means.first().second > 0)
            std::printf("playing %d points / playing %d points: %.2f (goal 1.0 +/- 0.1)\n",
                        means.last().first, means.first().first,
                        means.last().second / means.first().second);
    }
    QLoggingCategory::setFilterRules(QString());
    return allRan;
}

} // namespace

int main(int argc, char *argv[])
{
    TestApplication app(argc, argv);
    BenchOptions options(QStringLiteral("Playback pace and CPU through the real window, adb "
                                        "client and the simulated device."));
    options.addValue(QStringLiteral("only"), QStringLiteral("Run one part: pace or cpu."),
                     QStringLiteral("part"));
    options.addValue(QStringLiteral("seconds"),
                     QStringLiteral("Ideal length of each pace case; the route is sized to it."),
                     QStringLiteral("S"), QStringLiteral("25"));
    options.addValue(QStringLiteral("speeds"), QStringLiteral("Speeds of the pace cases, km/h."),
                     QStringLiteral("list"), QStringLiteral("60,130"));
    options.addValue(QStringLiteral("delays"),
                     QStringLiteral("The device's answer delays of the pace cases, ms."),
                     QStringLiteral("list"), QStringLiteral("0,300,1000,2000"));
    options.addValue(QStringLiteral("cpu-seconds"),
                     QStringLiteral("How long each CPU case is measured."), QStringLiteral("S"),
                     QStringLiteral("20"));
    options.addValue(QStringLiteral("cpu-points"),
                     QStringLiteral("Track sizes of the CPU cases, points."),
                     QStringLiteral("list"), QStringLiteral("10000,1000000"));
    options.addFlag(QStringLiteral("bridge"),
                    QStringLiteral("Send through the test-provider bridge (build/bin/testprovider/"
                                   "adb) to the device's test providers."));
    options.parse();
    const QString only =
            options.choice(QStringLiteral("only"),
                           {QStringLiteral("pace"), QStringLiteral("cpu"), QStringLiteral("play")});
    const double targetSeconds = options.number(QStringLiteral("seconds"), 1);
    const QVector<int> speeds = options.integers(QStringLiteral("speeds"), 1);
    const QVector<int> delays = options.integers(QStringLiteral("delays"), 0);
    const double cpuSeconds = options.number(QStringLiteral("cpu-seconds"), 1);
    const QVector<int> cpuPoints = options.integers(QStringLiteral("cpu-points"), 2);

    SimulatedDevice device;
    // Through the bridge, a phone without the companion app: the bridge prepares providers.
    if (!device.start(options.isSet(QStringLiteral("bridge")) ? QStringList("--no-app")
                                                              : QStringList())) {
        std::fprintf(stderr, "simulated device: %s\n", qPrintable(device.errorString()));
        return 1;
    }
    // Chosen before the window exists, so that its launch command prepares the providers.
    if (options.isSet(QStringLiteral("bridge")))
        QSettings(QStringLiteral("Quelbo"), QStringLiteral("Rovadel"))
                .setValue(QStringLiteral("adb_path"), QStringLiteral(ROVADEL_BRIDGE_PATH));
    PlaybackRig rig;
    if (!rig.ready()) {
        std::fprintf(stderr, "the map page did not load\n");
        return 1;
    }
    const qint64 xServer = displayServerPid();
    std::printf("bench_playback on %s, %ld cores; CPU in %% of one core: all processes (prog: "
                "this one, web: the web engine's, adb: the adb runs); X: the X server, not in "
                "the total.\n",
                qPrintable(BenchOptions::platformText()), sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);

    bool allRan = true;
    if (only != QLatin1String("cpu") && only != QLatin1String("play"))
        allRan = Bench(device, rig, xServer).pace(speeds, delays, targetSeconds) && allRan;
    if (only != QLatin1String("pace") && only != QLatin1String("play"))
        allRan = Bench(device, rig, xServer).cpu(cpuPoints, cpuSeconds) && allRan;
    if (only.isEmpty() || only == QLatin1String("play"))
        allRan = benchPlayCli(speeds, targetSeconds) && allRan;
    return allRan ? 0 : 1;
}
