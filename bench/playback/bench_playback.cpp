// Pace fidelity: a straight route of known length played to the end through the real adb
// client and the simulated device, at each speed and device answer delay. For each case: the
// time from "Play" to the end box against the ideal (route length over speed), the broadcasts
// the device received and their spacing, and the CPU time used per second of playback.
//
// Usage: bench_playback [--seconds S] [--speeds 60,130] [--delays 0,50,300] [--still-pan]
//   S: the ideal length of each playback (default 25); the route is chosen to match it.
//   --still-pan: a diagnosis, not the program: the page pans without Leaflet's 0.25 s
//   animation, to show how much of the CPU time the animated pan of each tick costs.
//   --precise-timer: a diagnosis too: the playback timer is switched to Qt::PreciseTimer
//   after "Play", to show how much of the pace error the default coarse timer causes.
//
// CPU columns: "window" is this process (the program's GUI thread plus the web engine's
// in-process threads, and this harness reading the device's records); "renderer" the web
// engine's helper processes (renderer, zygote, GPU); "adb" the adb client runs (reaped
// children). All as a percentage of one core over the playback's wall time.

#include "linerecorder.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "playbackrig.h"
#include "simdevice.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace {

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User + system time of the web engine's processes below this one.
double webEngineProcessSeconds()
{
    struct Process
    {
        int parent;
        QByteArray name;
        qint64 ticks;
    };
    QHash<int, Process> processes;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        // After the name: state, ppid, ..., utime is the 12th field and stime the 13th.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        processes.insert(pid,
                         {fields.at(1).toInt(), text.mid(open + 1, close - open - 1),
                          fields.at(11).toLongLong() + fields.at(12).toLongLong()});
    }
    const int self = getpid();
    qint64 ticks = 0;
    for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
        if (!it->name.startsWith("QtWebEngineProc"))
            continue;
        for (int up = it->parent; up > 1; up = processes.value(up, {0, {}, 0}).parent) {
            if (up == self) {
                ticks += it->ticks;
                break;
            }
        }
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// User + system time of each thread of this process, by thread id, with its name.
QHash<int, QPair<QByteArray, double>> threadSeconds()
{
    QHash<int, QPair<QByteArray, double>> threads;
    const QStringList entries = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isTid = false;
        const int tid = entry.toInt(&isTid);
        if (!isTid)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || fields.size() < 13)
            continue;
        threads.insert(tid,
                       {text.mid(open + 1, close - open - 1),
                        double(fields.at(11).toLongLong() + fields.at(12).toLongLong())
                                / double(sysconf(_SC_CLK_TCK))});
    }
    return threads;
}

// The busiest threads between two readings, as "name share%" in percent of one core.
QByteArray busiestThreads(const QHash<int, QPair<QByteArray, double>> &before,
                          const QHash<int, QPair<QByteArray, double>> &after, double wall)
{
    QVector<QPair<double, QByteArray>> used;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const double spent = it->second - before.value(it.key(), {{}, 0.0}).second;
        const QByteArray name = it.key() == getpid() ? QByteArray("GUI thread") : it->first;
        if (spent > 0)
            used.append({100 * spent / wall, name});
    }
    std::sort(used.begin(), used.end(), [](const auto &a, const auto &b) { return a > b; });
    QByteArray text;
    for (int i = 0; i < std::min(5, int(used.size())); ++i)
        text += (i ? ", " : "") + used.at(i).second + ' '
                + QByteArray::number(used.at(i).first, 'f', 2);
    return text;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QVector<int> intList(const QString &text)
{
    QVector<int> values;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.append(part.toInt());
    return values;
}

} // namespace

int main(int argc, char *argv[])
{
    TestApplication app(argc, argv);

    double targetSeconds = 25;
    QVector<int> speeds {60, 130};
    QVector<int> delays {0, 50, 300};
    bool stillPan = false;
    bool preciseTimer = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--still-pan")) {
            stillPan = true;
            --i;
        } else if (args.at(i) == QLatin1String("--precise-timer")) {
            preciseTimer = true;
            --i;
        } else if (i + 1 >= args.size()) {
            break;
        } else if (args.at(i) == QLatin1String("--seconds"))
            targetSeconds = args.at(i + 1).toDouble();
        else if (args.at(i) == QLatin1String("--speeds"))
            speeds = intList(args.at(i + 1));
        else if (args.at(i) == QLatin1String("--delays"))
            delays = intList(args.at(i + 1));
    }

    SimulatedDevice device;
    if (!device.start()) {
        std::fprintf(stderr, "simulated device: %s\n", qPrintable(device.errorString()));
        return 1;
    }
    ModalAnswerer answerer;
    LineRecorder recorder(false); // the program's debug lines are counted, not printed
    PlaybackRig rig;
    if (!rig.ready()) {
        std::fprintf(stderr, "the map page did not load\n");
        return 1;
    }

    if (stillPan) {
        evaluate(rig.probe.mapView()->page(),
                 QStringLiteral(
                         "var animatedPanBy = L.Map.prototype.panBy;"
                         "L.Map.prototype.panBy = function (offset, options) {"
                         "  return animatedPanBy.call(this, offset,"
                         "                            L.extend({}, options, {animate: false}));"
                         "}; true"));
        std::printf("DIAGNOSIS: pans without animation (not the program's behaviour)\n");
    }
    if (preciseTimer)
        std::printf("DIAGNOSIS: precise playback timer (not the program's behaviour)\n");
    std::printf("Playback pace: straight route along a meridian in 10 m steps, the simulated "
                "device answering each shell command after the delay given; %ld cores.\n",
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%5s %6s %6s %6s %8s %8s %7s %5s %6s %7s %7s %7s %7s %7s %6s\n", "km/h", "step",
                "delay", "route", "ideal", "measured", "ratio", "ticks", "sends", "min gap",
                "med gap", "max adb", "window", "render", "adb");
    std::printf("%5s %6s %6s %6s %8s %8s %7s %5s %6s %7s %7s %7s %7s %7s %6s\n", "", "ms", "ms",
                "m", "s", "s", "", "", "", "ms", "ms", "ms", "% core", "% core", "% core");

    {
        // The same window doing nothing, for comparison: what playback adds is the difference.
        rig.load(meridianTrack({0, 5}));
        QTest::qWait(2000);
        const auto threads0 = threadSeconds();
        const double self0 = cpuSeconds(RUSAGE_SELF);
        const double engine0 = webEngineProcessSeconds();
        const qint64 start = LineRecorder::now();
        QTest::qWait(int(targetSeconds * 400)); // 40 % of a case
        const double wall = (LineRecorder::now() - start) / 1e9;
        std::printf("%5s %6s %6s %6s %8s %8s %7s %5s %6s %7s %7s %7s %7.2f %7.2f %6s\n", "idle", "",
                    "", "", "", "", "", "", "", "", "", "",
                    100 * (cpuSeconds(RUSAGE_SELF) - self0) / wall,
                    100 * (webEngineProcessSeconds() - engine0) / wall, "");
        std::printf("      threads (%% core): %s\n",
                    busiestThreads(threads0, threadSeconds(), wall).constData());
    }

    bool allRan = true;
    for (int speed : speeds) {
        for (int delay : delays) {
            // A whole number of 10 m steps and one of 5 m, so no step has length 0.
            const double metres =
                    std::max(1.0, std::round(speed / 3.6 * targetSeconds / 10)) * 10 + 5;
            const double idealMs = metres / (speed / 3.6) * 1000;
            device.setDelay(delay);
            rig.load(meridianTrack({0, metres}));
            rig.setSpeed(speed);
            answerer.boxes.clear();
            device.clearRecords();
            recorder.clear();

            const auto threads0 = threadSeconds();
            const double self0 = cpuSeconds(RUSAGE_SELF);
            const double children0 = cpuSeconds(RUSAGE_CHILDREN);
            const double engine0 = webEngineProcessSeconds();
            const qint64 played = LineRecorder::now();
            rig.trigger(QStringLiteral("Play"));
            if (preciseTimer) // applies from the first re-arm on
                rig.probe.playbackTimer()->setTimerType(Qt::PreciseTimer);
            const bool ended = QTest::qWaitFor([&] { return !answerer.boxes.isEmpty(); },
                                               int(idealMs * 4 + 60000));
            const double self1 = cpuSeconds(RUSAGE_SELF);
            const double children1 = cpuSeconds(RUSAGE_CHILDREN);
            const double engine1 = webEngineProcessSeconds();
            const auto threads1 = threadSeconds();
            (void)QTest::qWaitFor([&] { return !rig.probe.isPlaying(); }, 10000);

            const QVector<LineRecorder::Line> ticks =
                    recorder.lines(QStringLiteral("currentIndex == "));
            const QVector<LineRecorder::Line> sends = recorder.lines(QStringLiteral("file name"));
            device.waitForShellCommands(sends.size(), 10000);
            const QList<SimulatedDevice::Record> received = device.shellRecords();
            if (!ended || ticks.isEmpty() || received.size() != sends.size()) {
                std::printf("%5d %6.1f %6d  did not end as expected (%d ticks, %d sends, "
                            "%d received)\n",
                            speed, 10 / (speed / 3.6) * 1000, delay, int(ticks.size()),
                            int(sends.size()), int(received.size()));
                allRan = false;
                continue;
            }

            const double measuredMs = (ticks.last().nsecs - played) / 1e6;
            const double wallSeconds = measuredMs / 1000;
            QVector<double> gaps;
            for (int i = 1; i < received.size(); ++i)
                gaps.append(received.at(i).receivedMs - received.at(i - 1).receivedMs);
            double longestAdb = 0;
            for (int i = 0; i < sends.size(); ++i) {
                // From the send's start until the device's answer went out.
                longestAdb = std::max(longestAdb,
                                      received.at(i).answeredMs
                                              - LineRecorder::monotonicMs(sends.at(i)));
            }
            std::printf("%5d %6.1f %6d %6.0f %8.3f %8.3f %7.4f %5d %6d %7.0f %7.0f %7.0f %7.2f "
                        "%7.2f %6.2f\n",
                        speed, 10 / (speed / 3.6) * 1000, delay, metres, idealMs / 1000,
                        measuredMs / 1000, measuredMs / idealMs, int(ticks.size()),
                        int(received.size()),
                        gaps.isEmpty() ? 0.0 : *std::min_element(gaps.begin(), gaps.end()),
                        median(gaps), longestAdb, 100 * (self1 - self0) / wallSeconds,
                        100 * (engine1 - engine0) / wallSeconds,
                        100 * (children1 - children0) / wallSeconds);
            std::printf("      threads (%% core): %s\n",
                        busiestThreads(threads0, threads1, wallSeconds).constData());
            // How much later than its step's travel time each tick began, split by whether the
            // tick before it sent.
            const QVector<LineRecorder::Line> intervals =
                    recorder.lines(QStringLiteral("interval == "));
            QVector<double> afterSend, afterShow;
            for (int k = 0; k + 1 < ticks.size() && k < intervals.size(); ++k) {
                const double late = (ticks.at(k + 1).nsecs - ticks.at(k).nsecs) / 1e6
                        - intervals.at(k).text.mid(13).toDouble();
                bool sent = false;
                for (const LineRecorder::Line &send : sends)
                    sent = sent
                            || (send.nsecs > ticks.at(k).nsecs
                                && send.nsecs < ticks.at(k + 1).nsecs);
                (sent ? afterSend : afterShow).append(late);
            }
            std::printf("      tick start after the step's travel time (ms): median %.2f after a "
                        "send, %.2f otherwise; total %.0f\n",
                        median(afterSend), median(afterShow),
                        std::accumulate(afterSend.begin(), afterSend.end(), 0.0)
                                + std::accumulate(afterShow.begin(), afterShow.end(), 0.0));
            std::fflush(stdout);
        }
    }
    std::printf("Goal: ratio within 1 +/- 0.005 where the device answers within a step; "
                "window below 2 %% of one core.\n");
    std::printf("measured: \"Play\" to the tick that ends the route (the end box opens at once); "
                "gaps: between the device's receipts; max adb: longest send start to the "
                "device's answer.\n");
    return allRan ? 0 : 1;
}
