// bench_soak: one long playback at 130 km/h against the simulated device answering in 50 ms,
// in real time. Only the route's length sets the duration; the program's timing is untouched.
// Every sample prints the pace so far, the CPU of all processes since the sample before, the
// process's resident memory, the web engine's, the proportional memory of all processes, the
// log view's size, the open descriptors and the child processes.
//
//   bench_soak [--minutes M] [--sample-seconds S] [--delay MS] [--under offscreen|xvfb|both]
//
// The simulated device runs detached, writing its records to a file, so neither its process
// nor what it records counts against this process. CPU counts this process, the web engine's
// processes and the adb runs, in % of one core; under X the X server's is shown beside.

#include "benchoptions.h"
#include "modalanswerer.h"
#include "procstats.h"
#include "testenv.h"
#include "track/route.h"
#include "windowrig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

constexpr double speedKmh = 130.0;

// A straight track north along a meridian, a track point every kilometre.
QVector<TrackPoint> soakTrack(double metres)
{
    QVector<double> at;
    for (double m = 0; m < metres; m += 1000.0)
        at.append(m);
    at.append(metres);
    return meridianTrack(at, 1.0, 2.5);
}

// The end box opens in the tick that ends the route, so its showing is the end of the
// playback; the box answerer sees it only at its next poll.
class EndBoxWatch : public QObject
{
public:
    explicit EndBoxWatch(const QElapsedTimer &clock) : clock(clock)
    {
        qApp->installEventFilter(this);
    }
    qint64 shownAtMs = -1;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (shownAtMs < 0 && event->type() == QEvent::Show && qobject_cast<QMessageBox *>(object))
            shownAtMs = clock.elapsed();
        return false;
    }

private:
    const QElapsedTimer &clock;
};

struct Device
{
    qint64 pid = 0;
    quint16 port = 0;
    QString recordFile;

    int shellCommands() const
    {
        QFile file(recordFile);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        int count = 0;
        while (!file.atEnd()) {
            const QJsonObject record = QJsonDocument::fromJson(file.readLine()).object();
            if (record.value(QLatin1String("event")).toString() == QLatin1String("request")
                && record.value(QLatin1String("protocol"))
                           .toString()
                           .startsWith(QLatin1String("shell")))
                ++count;
        }
        return count;
    }
};

bool startDevice(Device &device, const QString &folder, int delayMs)
{
    device.recordFile = folder + QLatin1String("/device-records.jsonl");
    QProcess starter;
    starter.setProgram(QCoreApplication::applicationDirPath() + QLatin1String("/rovadel-simdevice"));
    starter.setArguments({QStringLiteral("--delay"), QString::number(delayMs)});
    starter.setStandardOutputFile(device.recordFile);
    starter.setStandardInputFile(QProcess::nullDevice());
    if (!starter.startDetached(&device.pid))
        return false;
    return QTest::qWaitFor(
            [&] {
                QFile file(device.recordFile);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                const QJsonObject first = QJsonDocument::fromJson(file.readLine()).object();
                device.port = quint16(first.value(QLatin1String("port")).toInt());
                return device.port != 0;
            },
            10000);
}

} // namespace

int main(int argc, char *argv[])
{
    TestApplication app(argc, argv);

    BenchOptions options(QStringLiteral("A long real-time playback against the simulated "
                                        "device: pace, CPU, memory, descriptors, children."));
    options.addValue(QStringLiteral("minutes"),
                     QStringLiteral("Length of the route in minutes at 130 km/h."),
                     QStringLiteral("M"), QStringLiteral("3"));
    options.addValue(QStringLiteral("sample-seconds"),
                     QStringLiteral("Seconds between samples (default: 60, or 15 for runs "
                                    "under 10 minutes)."),
                     QStringLiteral("S"));
    options.addValue(QStringLiteral("delay"), QStringLiteral("The device's answer delay in ms."),
                     QStringLiteral("MS"), QStringLiteral("50"));
    options.parse();
    const double minutes = options.number(QStringLiteral("minutes"), 0.1);
    const int sampleSeconds = options.isSet(QStringLiteral("sample-seconds"))
            ? int(options.number(QStringLiteral("sample-seconds"), 1))
            : (minutes < 10 ? 15 : 60);
    const int delayMs = int(options.number(QStringLiteral("delay"), 0));

    // The per-tick debug lines would be an hour of stderr; the program keeps none of them.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    QTemporaryDir folder;
    Device device;
    if (!startDevice(device, folder.path(), delayMs)) {
        std::fprintf(stderr, "bench_soak: the simulated device did not start\n");
        return 1;
    }
    qputenv("ANDROID_ADB_SERVER_ADDRESS", "127.0.0.1");
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(device.port));

    WindowRig rig; // made once adb is aimed at the device, so the launch command reaches it
    MainWindowProbe &probe = rig.probe;
    ModalAnswerer answerer;
    if (!rig.ready()) {
        std::fprintf(stderr, "bench_soak: the map or the launch command did not come\n");
        ::kill(pid_t(device.pid), SIGTERM);
        return 1;
    }

    const double metres = speedKmh / 3.6 * 60.0 * minutes;
    probe.speedSlider()->setValue(int(speedKmh));
    rig.load(soakTrack(metres));

    QElapsedTimer clock;
    const qint64 pid = QCoreApplication::applicationPid();
    const qint64 xServer = displayServerPid();
    const int startFds = openDescriptors(pid);
    const QVector<ProcessStat> startChildren = descendants(pid);
    rig.trigger(QStringLiteral("Play"));
    clock.start();
    EndBoxWatch watch(clock);

    // Ideal time to reach each route index: the sum of the step times at 130 km/h.
    const QVector<TrackPoint> &route = probe.routePoints();
    QVector<double> idealMs(route.size(), 0.0);
    for (int i = 1; i < route.size(); ++i)
        idealMs[i] = idealMs[i - 1]
                + calculateDistance(route[i - 1].latitude, route[i - 1].longitude,
                                    route[i].latitude, route[i].longitude)
                        / (speedKmh / 3.6) * 1000.0;
    // A tick that has advanced currentIndex to i showed route point i - 1.
    const auto idealAt = [&](int index) { return index >= 1 ? idealMs[index - 1] : 0.0; };

    std::printf("bench_soak on %s: %.1f minutes of route (%d points, %.0f m) at %.0f km/h, "
                "device delay %d ms, sample every %d s\n",
                qPrintable(BenchOptions::platformText()), minutes, int(route.size()), metres,
                speedKmh, delayMs, sampleSeconds);
    std::printf("%8s %8s %8s %7s %7s %6s %9s %9s %9s %10s %5s  %s\n", "min", "index", "commands",
                "pace", "CPU %", "X %", "rss MB", "web MB", "PSS MB", "log chars", "fds",
                "children");

    int samples = 0;
    qint64 firstRss = 0;
    int firstCommands = 0;
    qint64 firstLog = 0;
    qint64 lastRss = 0;
    int lastCommands = 0;
    qint64 lastLog = 0;
    double lastPace = 0;
    int worstFds = startFds;
    CpuReading firstCpu, previousCpu = readCpu(pid, xServer), lastCpu;
    const auto sample = [&] {
        const int index = probe.currentIndex();
        const double pace = idealAt(index) > 0 ? clock.elapsed() / idealAt(index) : 0.0;
        const CpuReading cpu = readCpu(pid, xServer);
        const CpuShare share = cpuShare(previousCpu, cpu);
        previousCpu = cpu;
        const qint64 rss = statusKiB(pid, "VmRSS");
        const QVector<ProcessStat> children = descendants(pid);
        qint64 webRss = 0;
        qint64 pss = qMax<qint64>(0, pssKiB(pid));
        for (const ProcessStat &child : children) {
            webRss += qMax<qint64>(0, statusKiB(child.pid, "VmRSS"));
            pss += qMax<qint64>(0, pssKiB(child.pid));
        }
        const int commands = device.shellCommands();
        const qint64 log = probe.logView()->document()->characterCount();
        const int fds = openDescriptors(pid);
        worstFds = qMax(worstFds, fds);
        // The first interval warms up (script engine, log view); growth counts from its end.
        if (++samples == 2) {
            firstRss = rss;
            firstCommands = commands;
            firstLog = log;
            firstCpu = cpu;
        }
        lastRss = rss;
        lastCommands = commands;
        lastLog = log;
        lastPace = pace;
        lastCpu = cpu;
        // A sample right after the one before (the last, at the end) has no CPU share to speak of.
        const bool shareShown = samples > 1 && share.wallSeconds >= 1;
        const QString cpuText = shareShown ? QString::number(share.total, 'f', 2) : QString();
        const QString xText = shareShown ? QString::number(share.xServer, 'f', 2) : QString();
        std::printf("%8.2f %8d %8d %7.4f %7s %6s %9.1f %9.1f %9.1f %10lld %5d  %s\n",
                    clock.elapsed() / 60000.0, index, commands, pace, qPrintable(cpuText),
                    qPrintable(xText), rss / 1024.0, webRss / 1024.0, pss / 1024.0, log, fds,
                    qPrintable(processSummary(children)));
        std::fflush(stdout);
    };

    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sample();
    sampler.start(sampleSeconds * 1000);
    const bool finished = QTest::qWaitFor(
            [&] { return answerer.boxTexts().contains(QStringLiteral("Playback finished.")); },
            int(minutes * 60000 * 1.5) + 60000);
    const qint64 playedMs = watch.shownAtMs >= 0 ? watch.shownAtMs : clock.elapsed();
    sampler.stop();
    sample();
    // The tick that ends the route comes when the last step's travel time has passed.
    if (finished)
        lastPace = playedMs / idealMs.last();

    // After the end: nothing of adb may be left running or open.
    probe.waitForAdbIdle(30000);
    QTest::qWait(500);
    const QVector<ProcessStat> endChildren = descendants(pid);
    const int endFds = openDescriptors(pid);
    int adbLeft = 0;
    for (const ProcessStat &child : endChildren)
        adbLeft += child.name == QLatin1String("adb");

    const int commands = lastCommands - firstCommands;
    const CpuShare overall = cpuShare(firstCpu, lastCpu);
    std::printf("\nplayback %s after %.2f min; %d route steps in %.1f s, ideal %.1f s: "
                "pace ratio %.4f\n",
                finished ? "finished" : "DID NOT FINISH", playedMs / 60000.0, probe.currentIndex(),
                playedMs / 1000.0,
                (finished ? idealMs.last() : idealAt(probe.currentIndex())) / 1000.0, lastPace);
    std::printf("after the first sample: CPU %.2f %% of one core, all processes (X server "
                "%.2f %%); commands %d; log view %+lld characters, %.1f per command; resident "
                "memory %+.1f MB, %.0f bytes per command\n",
                overall.total, overall.xServer, commands, lastLog - firstLog,
                commands ? double(lastLog - firstLog) / commands : 0.0,
                (lastRss - firstRss) / 1024.0,
                commands ? (lastRss - firstRss) * 1024.0 / commands : 0.0);
    std::printf("descriptors: %d before Play, %d at most, %d after; children before Play: %s; "
                "after: %s; adb processes left: %d\n",
                startFds, worstFds, endFds, qPrintable(processSummary(startChildren)),
                qPrintable(processSummary(endChildren)), adbLeft);

    ::kill(pid_t(device.pid), SIGTERM);
    return finished && adbLeft == 0 && endFds <= startFds ? 0 : 1;
}
