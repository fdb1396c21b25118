// The program itself from its start to its launch command at the simulated device, with its
// tiles from a loopback server that answers at once, answers each tile after 5 s, never answers,
// or refuses connections. The floor, in the same run: a tiles.js that names no tile source, so
// the page loads its own files alone. Every start is a first start (a home of its own: empty
// profile and cache) after one start that is not counted, which warms the file caches.
//
// Usage: bench_start [--repeats N]   (default 5 starts per case)

#include "benchoptions.h"
#include "benchstats.h"
#include "device/adbcommands.h"
#include "simdevice.h"
#include "testenv.h"
#include "tileserver.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

namespace {

struct Case
{
    const char *name;
    std::optional<TileServer::Mode> mode; // none: no tile source at all (the floor)
};

struct Start
{
    double launchMs = -1;    // from the start to the launch command at the device
    double firstTileMs = -1; // from the start to the first tile request at the server
};

// One start, until its launch command reaches the device (and its first tile request the
// server, when there is one to take it), each within timeoutMs.
Start startOnce(SimulatedDevice &device, TilePageDir &dir, TileServer *server, int timeoutMs = 60000)
{
    Start start;
    QTemporaryDir home;
    device.clearRecords();
    if (server)
        server->clear();
    ProgramRun run(dir.program(), home.path(), true);
    if (!run.started())
        return start;
    const QString launch = launchCommand().mid(QStringLiteral("shell ").size());
    qint64 receivedMs = -1;
    const bool launched = QTest::qWaitFor(
            [&] { return (receivedMs = device.shellReceivedMs(launch)) >= 0; }, timeoutMs);
    if (launched)
        start.launchMs = double(receivedMs - run.startedMs);
    if (server && server->isListening()
        && QTest::qWaitFor([&] { return !server->tileRequests().isEmpty(); }, timeoutMs))
        start.firstTileMs = double(server->tileRequests().first().receivedMs - run.startedMs);
    return start;
}

} // namespace

int main(int argc, char *argv[])
{
    prepareTestEnvironment();
    QCoreApplication app(argc, argv);
    BenchOptions options(QStringLiteral("The program's start to its launch command, with tile "
                                        "servers that answer, dawdle, hang or refuse."));
    options.addValue(QStringLiteral("repeats"), QStringLiteral("Starts per case."),
                     QStringLiteral("N"), QStringLiteral("5"));
    options.parse();
    const int repeats = options.integer(QStringLiteral("repeats"), 1);

    SimulatedDevice device;
    if (!device.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(device.errorString()));
        return 1;
    }
    std::printf("bench_start: %d starts per case, %s\n", repeats,
                qPrintable(BenchOptions::platformText()));
    std::printf("launch: start -> launch command at the device, ms; - floor and / floor: its "
                "median against the floor's;\nfirst tile: start -> the first tile request at "
                "the server, median ms (- : no server listening)\n\n");
    std::printf("%-34s %-52s %8s %8s %11s\n", "tile server", "launch (ms)", "- floor", "/ floor",
                "first tile");

    const Case cases[] = {
            {"none (floor: the page's own files)", std::nullopt},
            {"answers at once", TileServer::Mode::Normal},
            {"answers each tile after 5 s", TileServer::Mode::Slow},
            {"never answers", TileServer::Mode::Hang},
            {"refuses connections", TileServer::Mode::NotListening},
    };
    double floorMs = -1;
    bool warmed = false;
    for (const Case &c : cases) {
        TileServer server;
        if (!server.isUp()) {
            std::fprintf(stderr, "no tile server\n");
            return 1;
        }
        TilePageDir dir(c.mode ? TilePageDir::tilesJsFor(server)
                               : QByteArray("window.rovadelTileSource = {};\n"));
        if (!dir.isValid() || dir.program().isEmpty()) {
            std::fprintf(stderr, "cannot lay out the program in %s\n", qPrintable(dir.path()));
            return 1;
        }
        if (c.mode) {
            server.setDelay(5000);
            if (!server.setMode(*c.mode)) {
                std::fprintf(stderr, "the tile server cannot listen on port %u again\n",
                             unsigned(server.port()));
                return 1;
            }
        }
        TileServer *used = c.mode ? &server : nullptr;
        if (!warmed) {
            startOnce(device, dir, used);
            warmed = true;
        }
        QVector<double> times;
        QVector<double> firstTiles;
        for (int i = 0; i < repeats; ++i) {
            const Start start = startOnce(device, dir, used);
            if (start.launchMs < 0) {
                std::printf("%-34s no launch command within 60 s\n", c.name);
                break;
            }
            times.append(start.launchMs);
            if (start.firstTileMs >= 0)
                firstTiles.append(start.firstTileMs);
        }
        if (times.size() < repeats)
            continue;
        const Spread spread = spreadOf(times);
        if (!c.mode)
            floorMs = spread.median;
        const QString firstTile = firstTiles.isEmpty()
                ? QStringLiteral("-")
                : QString::number(median(firstTiles), 'f', 0);
        std::printf("%-34s %-52s %8.0f %8.2f %11s\n", c.name, qPrintable(spreadText(spread, 0)),
                    spread.median - floorMs, spread.median / floorMs, qPrintable(firstTile));
        std::fflush(stdout);
    }
    std::printf("\ngoal: every case within 1000 ms of the floor\n");
    return 0;
}
