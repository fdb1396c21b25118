#include "playcli.h"

#include "benchstats.h"
#include "procstats.h"
#include "simdevice.h"
#include "track/route.h"
#include "trackfixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

struct PlayRun
{
    bool ok = false;
    QList<QJsonObject> events;
    // rovadel-play's own CPU and that of the adb runs it reaped, in seconds, between its
    // "start" and "end" lines, and the wall time between them.
    double ownSeconds = 0;
    double adbSeconds = 0;
    double wallSeconds = 0;

    QList<QJsonObject> of(const QString &kind) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : events)
            if (event.value(QLatin1String("event")).toString() == kind)
                found.append(event);
        return found;
    }
};

PlayRun runPlay(const SimulatedDevice &device, const QStringList &arguments, int timeoutMs)
{
    PlayRun run;
    QProcess process;
    process.setProcessEnvironment(device.environment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QByteArray pending;
    ProcessStat atStart;
    QElapsedTimer wall;
    const auto sample = [&process] { return readProcessTable().value(process.processId()); };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        pending += process.readAllStandardOutput();
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QJsonObject event = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            const QString kind = event.value(QLatin1String("event")).toString();
            if (kind == QLatin1String("start")) {
                atStart = sample();
                wall.start();
            } else if (kind == QLatin1String("end")) {
                const ProcessStat now = sample();
                run.wallSeconds = wall.nsecsElapsed() / 1e9;
                run.ownSeconds = now.ownSeconds - atStart.ownSeconds;
                run.adbSeconds = now.reapedSeconds - atStart.reapedSeconds;
            }
            run.events.append(event);
        }
    });
    process.start(QStringLiteral(ROVADEL_PLAY_PATH),
                  QStringList {QStringLiteral("--json")} + arguments);
    if (!process.waitForStarted())
        return run;
    QElapsedTimer limit;
    limit.start();
    while (process.state() != QProcess::NotRunning && limit.elapsed() < timeoutMs)
        process.waitForFinished(100);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        std::fprintf(stderr, "rovadel-play did not end in time\n");
        return run;
    }
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "rovadel-play: exit %d: %s\n", process.exitCode(),
                     process.readAllStandardError().constData());
        return run;
    }
    run.ok = !run.of(QStringLiteral("end")).isEmpty();
    return run;
}

QString writeTrack(const QTemporaryDir &folder, double metres)
{
    const QString path = folder.filePath(QStringLiteral("route-%1.gpx").arg(metres));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(gpxText(meridianTrack({0, metres})));
    return path;
}

// A whole number of 10 m steps and one of 5 m, as the window's pace rows have it.
double routeMetres(int speed, double seconds)
{
    return std::max(1.0, std::round(speed / 3.6 * seconds / 10)) * 10 + 5;
}

bool paceRows(const QTemporaryDir &folder, const QVector<int> &speeds, double targetSeconds)
{
    SimulatedDevice device;
    if (!device.start()) {
        std::fprintf(stderr, "simulated device: %s\n", qPrintable(device.errorString()));
        return false;
    }
    std::printf("\nrovadel-play: pace and CPU, one phone, the route as in the pace rows\n");
    std::printf("%6s %8s %9s %6s %5s %10s %10s\n", "km/h", "ideal s", "ratio", "sent", "left",
                "CPU % own", "CPU % adb");
    bool ok = true;
    for (int speed : speeds) {
        const double metres = routeMetres(speed, targetSeconds);
        const double idealMs = metres / (speed / 3.6) * 1000;
        const PlayRun run = runPlay(
                device,
                {QStringLiteral("--speed"), QString::number(speed), writeTrack(folder, metres)},
                int(idealMs * 3 + 60000));
        if (!run.ok) {
            ok = false;
            continue;
        }
        const double endMs =
                run.of(QStringLiteral("end")).first().value(QLatin1String("elapsedMs")).toDouble();
        const QJsonObject phone = run.of(QStringLiteral("phone")).value(0);
        std::printf("%6d %8.1f %9.5f %6d %5d %10.2f %10.2f\n", speed, idealMs / 1000,
                    endMs / idealMs, phone.value(QLatin1String("sent")).toInt(),
                    phone.value(QLatin1String("leftOut")).toInt(),
                    100 * run.ownSeconds / run.wallSeconds, 100 * run.adbSeconds / run.wallSeconds);
        std::fflush(stdout);
    }
    return ok;
}

bool serialRows(const QTemporaryDir &folder, double targetSeconds)
{
    const int speed = 60;
    const double metres = routeMetres(speed, targetSeconds);
    const double idealMs = metres / (speed / 3.6) * 1000;
    const QString file = writeTrack(folder, metres);
    std::printf("\nrovadel-play: several phones behind one simulated server, %d km/h, %.0f s; "
                "from a step to the last phone's receipt of its broadcast, ms\n",
                speed, idealMs / 1000);
    std::printf("%7s %6s %5s %9s  %s\n", "serials", "sends", "left", "ratio",
                "step to last receipt");
    bool ok = true;
    for (int count : {1, 4, 16}) {
        QStringList serials;
        QStringList deviceOptions;
        QStringList playOptions {QStringLiteral("--speed"), QString::number(speed)};
        for (int i = 1; i <= count; ++i) {
            serials << QStringLiteral("phone-%1").arg(i);
            deviceOptions << QStringLiteral("--serial") << serials.last();
            playOptions << QStringLiteral("--serial") << serials.last();
        }
        SimulatedDevice device;
        if (!device.start(deviceOptions)) {
            std::fprintf(stderr, "simulated device: %s\n", qPrintable(device.errorString()));
            return false;
        }
        const PlayRun run = runPlay(device, playOptions << file, int(idealMs * 3 + 60000));
        if (!run.ok) {
            ok = false;
            continue;
        }
        // When each phone received each position, by serial and geo: text.
        QHash<QString, qint64> receipts;
        for (const SimulatedDevice::Record &record : device.shellRecords()) {
            const int geo = record.command.indexOf(QLatin1String("geo:"));
            if (geo >= 0)
                receipts.insert(record.serial + QLatin1Char(' ')
                                        + record.command.mid(geo).section(QLatin1Char(' '), 0, 0),
                                record.receivedEpochMs);
        }
        QHash<int, double> stepEpoch;
        for (const QJsonObject &step : run.of(QStringLiteral("step")))
            stepEpoch.insert(step.value(QLatin1String("index")).toInt(),
                             step.value(QLatin1String("epochMs")).toDouble());
        QHash<int, double> lastReceipt;
        int sends = 0;
        for (const QJsonObject &send : run.of(QStringLiteral("send"))) {
            ++sends;
            const QString key = send.value(QLatin1String("serial")).toString()
                    + QStringLiteral(" geo:") + send.value(QLatin1String("latitude")).toString()
                    + QLatin1Char(',') + send.value(QLatin1String("longitude")).toString();
            const int index = send.value(QLatin1String("index")).toInt();
            if (!receipts.contains(key)) {
                lastReceipt.insert(index, qInf()); // never arrived
                continue;
            }
            lastReceipt[index] = std::max(lastReceipt.value(index, 0), double(receipts.value(key)));
        }
        QVector<double> latencies;
        for (auto it = lastReceipt.cbegin(); it != lastReceipt.cend(); ++it)
            latencies.append(it.value() - stepEpoch.value(it.key()));
        const double endMs =
                run.of(QStringLiteral("end")).first().value(QLatin1String("elapsedMs")).toDouble();
        const int left = run.of(QStringLiteral("left-out")).size();
        std::printf("%7d %6d %5d %9.5f  %s\n", count, sends, left, endMs / idealMs,
                    qPrintable(spreadText(spreadOf(latencies))));
        std::fflush(stdout);
    }
    return ok;
}

} // namespace

bool benchPlayCli(const QVector<int> &speeds, double targetSeconds)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    bool ok = paceRows(folder, speeds, targetSeconds);
    ok = serialRows(folder, std::min(targetSeconds, 10.0)) && ok;
    return ok;
}
