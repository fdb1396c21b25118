// The map's tiles on a network that misbehaves, against a loopback tile server: what every tile
// request tells the server, a page load (and the launch command after it) that never waits for
// tiles, the notice while they fail, the map without a tiles.js, and the disk cache across a
// restart of the real program.

#include "device/adbcommands.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "simdevice.h"
#include "testenv.h"
#include "tileserver.h"
#include "windowrig.h"

#include "map/mappage.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(TileServer::Mode)

namespace {

// The notice's text while it shows, else an empty text.
QString noticeText(QWebEnginePage *page)
{
    return evaluate(page,
                    QStringLiteral("(function () {"
                                   "  var box = document.querySelector('.rovadel-notice');"
                                   "  return box && !box.hidden ? box.textContent : ''; })()"))
            .toString();
}

int loadedTiles(QWebEnginePage *page)
{
    return evaluate(page,
                    QStringLiteral("document.querySelectorAll('img.leaflet-tile-loaded').length"))
            .toInt();
}

// What the map shows and asks for, for a failure message.
QString tileState(QWebEnginePage *page, int tilesAsked)
{
    static const QString script = QStringLiteral(
            "JSON.stringify({ center: map.getCenter(), zoom: map.getZoom(), zooming: "
            "!!map._animatingZoom, visibility: document.visibilityState, tiles: "
            "Array.prototype.map.call(document.querySelectorAll('img.leaflet-tile'), function "
            "(img) { return img.className + ' ' + img.src + ' ' + img.complete; }) })");
    return QStringLiteral("no tiles loaded; %1 tiles asked for since the view changed; the map: %2")
            .arg(tilesAsked)
            .arg(evaluate(page, script).toString());
}

// The program beside a page whose tiles.js names a tile server of its own.
struct ServedProgram
{
    TileServer server;
    TilePageDir dir {TilePageDir::tilesJsFor(server)};
    QString program = dir.isValid() ? dir.program() : QString();

    bool isReady() const { return server.isUp() && dir.isValid() && !program.isEmpty(); }
};

// A view of its own showing the page of dir.
class PageView
{
public:
    explicit PageView(const TilePageDir &dir)
    {
        page = new MapPage(dir.mapUrl(), &view);
        view.setPage(page);
        view.resize(600, 400);
        view.show();
        view.load(dir.mapUrl());
    }

    QWebEngineView view;
    MapPage *page;
};

// When the launch command reached the device, in ms of the monotonic clock; -1 if it has not.
qint64 launchReceivedMs(SimulatedDevice &device)
{
    return device.shellReceivedMs(launchCommand().mid(QStringLiteral("shell ").size()));
}

} // namespace

class tst_Tiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void refererOnlyOnTiles_data();
    void refererOnlyOnTiles();
    void tileRequestsNameTheProgram();
    void launchDoesNotWaitForTiles_data();
    void launchDoesNotWaitForTiles();
    void noticeWhileTilesFail_data();
    void noticeWhileTilesFail();
    void withoutTileSource_data();
    void withoutTileSource();
    void noticeNamesTheLinkedFile_data();
    void noticeNamesTheLinkedFile();
    void restartUsesTheCache();

private:
    SimulatedDevice device;
};

void tst_Tiles::initTestCase()
{
    QVERIFY2(device.start(), qPrintable(device.errorString()));
}

void tst_Tiles::cleanupTestCase()
{
    device.stop();
}

void tst_Tiles::refererOnlyOnTiles_data()
{
    QTest::addColumn<QString>("tileTemplate");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("referer"); // empty: none

    const QString https = QStringLiteral("https://tile.example.org/{z}/{x}/{y}.png");
    const QString http = QStringLiteral("http://127.0.0.1:8080/{z}/{x}/{y}.png");
    QUrl plain(MapPage::homepage());
    plain.setScheme(QStringLiteral("http"));
    QUrl secure(MapPage::homepage());
    secure.setScheme(QStringLiteral("https"));
    QTest::newRow("an https tile")
            << https << "https://tile.example.org/3/4/2.png" << true << secure.toString();
    QTest::newRow("an http tile") << http << "http://127.0.0.1:8080/3/4/2.png" << true
                                  << plain.toString();
    QTest::newRow("map.html") << https << "file:///opt/rovadel/map.html" << false << QString();
    QTest::newRow("tiles.js") << https << "file:///opt/rovadel/tiles.js" << false << QString();
    QTest::newRow("a marker image")
            << https << "file:///opt/rovadel/leaflet/images/marker-icon.png" << true << QString();
    QTest::newRow("a data: image")
            << https << "data:image/gif;base64,R0lGOD==" << true << QString();
    QTest::newRow("another host") << https << "https://example.com/3/4/2.png" << true << QString();
    QTest::newRow("the tile host, not an image")
            << https << "https://tile.example.org/3/4/2.png" << false << QString();
}

// What the request filter adds: the homepage as the Referer of tiles, in their scheme, and of
// nothing else.
void tst_Tiles::refererOnlyOnTiles()
{
    QFETCH(QString, tileTemplate);
    QFETCH(QString, url);
    QFETCH(bool, image);
    QFETCH(QString, referer);
    const MapRequestPolicy policy(QUrl(QStringLiteral("file:///opt/rovadel/map.html")),
                                  tileTemplate);
    const auto resource =
            image ? MapRequestPolicy::Resource::Image : MapRequestPolicy::Resource::Other;
    const QString sent = policy.isTile(QUrl(url), resource)
            ? tileReferer(MapPage::homepage(), QUrl(url))
            : QString();
    QCOMPARE(sent, referer);
}

void tst_Tiles::tileRequestsNameTheProgram()
{
    QVERIFY(QRegularExpression(QStringLiteral(R"re(^Rovadel/\d+\.\d+\.\d+ \(\+https?://\S+\)$)re"))
                    .match(MapPage::userAgent())
                    .hasMatch());
    TileServer server;
    QVERIFY(server.isUp());
    TilePageDir dir(TilePageDir::tilesJsFor(server));
    QVERIFY(dir.isValid());
    PageView shown(dir);
    QVERIFY(waitForMap(&shown.view));
    QTRY_VERIFY_WITH_TIMEOUT(loadedTiles(shown.page) >= 4, 20000);

    QUrl referer(MapPage::homepage());
    referer.setScheme(QStringLiteral("http")); // as the tile server's own scheme
    const QList<TileServer::Request> tiles = server.tileRequests();
    QVERIFY(!tiles.isEmpty());
    QCOMPARE(tiles.size(), server.requests().size());
    for (const TileServer::Request &tile : tiles) {
        QCOMPARE(tile.headers.value("user-agent"), MapPage::userAgent().toUtf8());
        QCOMPARE(tile.headers.value("referer"), referer.toString().toUtf8());
    }
    QCOMPARE(noticeText(shown.page), QString());
}

void tst_Tiles::launchDoesNotWaitForTiles_data()
{
    QTest::addColumn<TileServer::Mode>("mode");
    QTest::newRow("a tile server that never answers") << TileServer::Mode::Hang;
    QTest::newRow("a tile server that refuses connections") << TileServer::Mode::NotListening;
}

// The program as a user starts it: its launch command goes out once its page's own files have
// loaded, whatever the tiles do.
void tst_Tiles::launchDoesNotWaitForTiles()
{
    QFETCH(TileServer::Mode, mode);
    ServedProgram served;
    QVERIFY(served.isReady());
    TileServer &server = served.server;
    QVERIFY(server.setMode(mode));
    QTemporaryDir home;
    device.clearRecords();

    ProgramRun run(served.program, home.path());
    QVERIFY(run.started());
    // Seconds on an idle machine; the figure itself is the load benchmark's.
    QTRY_VERIFY_WITH_TIMEOUT(launchReceivedMs(device) >= 0, 60000);
    qInfo("launch command %lld ms after start", launchReceivedMs(device) - run.startedMs);
    if (mode == TileServer::Mode::Hang) // the tiles were asked for, and are still out
        QTRY_VERIFY_WITH_TIMEOUT(!server.tileRequests().isEmpty(), 20000);
}

void tst_Tiles::noticeWhileTilesFail_data()
{
    QTest::addColumn<TileServer::Mode>("mode");
    QTest::addColumn<bool>("notice");
    QTest::newRow("403 without an image") << TileServer::Mode::ForbiddenEmpty << true;
    QTest::newRow("connection refused") << TileServer::Mode::NotListening << true;
    QTest::newRow("no answer: time-out") << TileServer::Mode::Hang << true;
    // The page cannot see the status of an image: the server's own picture says why.
    QTest::newRow("403 with an image") << TileServer::Mode::ForbiddenImage << false;
}

// In the window, with the simulated device: the notice while the tiles fail, the track drawn and
// played meanwhile, and the notice gone once tiles arrive again.
void tst_Tiles::noticeWhileTilesFail()
{
    QFETCH(TileServer::Mode, mode);
    QFETCH(bool, notice);
    ModalAnswerer answerer;
    TileServer server;
    QVERIFY(server.isUp());
    QVERIFY(server.setMode(mode));
    TilePageDir dir(TilePageDir::tilesJsFor(server));
    QVERIFY(dir.isValid());
    WindowRig rig;
    QVERIFY(rig.ready());
    // The window's view on this page instead of the one beside the executable.
    QWebEngineView *view = rig.probe.mapView();
    auto *page = new MapPage(dir.mapUrl(), view);
    view->setPage(page);
    device.clearRecords();
    view->load(dir.mapUrl());
    QTRY_VERIFY_WITH_TIMEOUT(launchReceivedMs(device) >= 0, 30000);
    QVERIFY(waitForMap(view));

    QString shown;
    if (notice) {
        QTRY_VERIFY_WITH_TIMEOUT(!(shown = noticeText(page)).isEmpty(), 40000);
        QVERIFY2(shown.contains(QLatin1String("could not be loaded from ") + server.host()),
                 qPrintable(shown));
        QVERIFY2(shown.contains(QLatin1String("The track and playback work without it.")),
                 qPrintable(shown));
        QVERIFY2(shown.contains(dir.path() + QLatin1String("/tiles.js")), qPrintable(shown));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(loadedTiles(page) >= 4, 60000);
        QCOMPARE(noticeText(page), QString());
    }

    const QVector<TrackPoint> track = meridianTrack({0, 40, 80, 120}, 48.85, 2.35);
    rig.load(track);
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(page,
                                       QStringLiteral("typeof polyline === 'object' && "
                                                      "polyline.getLatLngs().length"))
                                      .toInt(),
                              track.size(), 20000);
    device.clearRecords();
    rig.trigger(QStringLiteral("Play"));
    QVERIFY(device.waitForShellCommands(1, 30000));
    QVERIFY2(device.shellCommands().first().startsWith(QLatin1String("am broadcast")),
             qPrintable(device.shellCommands().first()));
    rig.trigger(QStringLiteral("Stop"));
    QVERIFY(rig.probe.waitForAdbIdle());
    if (notice)
        QCOMPARE(noticeText(page), shown);

    // Every tile was asked for once: a failure brings no retries.
    QStringList paths;
    for (const TileServer::Request &tile : server.tileRequests())
        paths.append(tile.path);
    QCOMPARE(paths.removeDuplicates(), 0);

    // Tiles again, in a view that needs new ones: the notice goes once they arrive. Leaflet
    // drops a setView while a zoom animation runs (the follow script's first step zooms, and
    // on a busy machine its frame can come seconds late), and the animation's end moves the map
    // back: so the view is reset, without animation, until the map stays there. Seen to take
    // 20 s with six page tests side by side, each with its web engine.
    QVERIFY(server.setMode(TileServer::Mode::Normal));
    const int asked = server.tileRequests().size();
    const QString capeTown = QStringLiteral(
            "(function () {"
            "  var at = map.getCenter();"
            "  if (map.getZoom() !== 9 || Math.abs(at.lat + 33.9) > 1e-6"
            "      || Math.abs(at.lng - 18.4) > 1e-6)"
            "    map.setView([-33.9, 18.4], 9, { reset: true });"
            "  return document.querySelectorAll('img.leaflet-tile-loaded').length; })()");
    if (!QTest::qWaitFor([&] { return evaluate(page, capeTown).toInt() >= 4; }, 60000))
        QFAIL(qPrintable(tileState(page, server.tileRequests().size() - asked)));
    QTRY_COMPARE_WITH_TIMEOUT(noticeText(page), QString(), 10000);
}

void tst_Tiles::withoutTileSource_data()
{
    QTest::addColumn<QByteArray>("tilesJs");
    QTest::newRow("no tiles.js") << QByteArray();
    QTest::newRow("tiles.js without a url")
            << QByteArray("window.rovadelTileSource = { maxZoom: 12 };\n");
    QTest::newRow("tiles.js that does not run")
            << QByteArray("window.rovadelTileSource = { url: \"http://127.0.0.1:1/{z}\" \n");
}

// The map without a tile source works, and says why it has no background.
void tst_Tiles::withoutTileSource()
{
    QFETCH(QByteArray, tilesJs);
    TilePageDir dir(tilesJs);
    QVERIFY(dir.isValid());
    PageView shown(dir);
    QVERIFY(waitForMap(&shown.view));
    QString text;
    QTRY_VERIFY_WITH_TIMEOUT(!(text = noticeText(shown.page)).isEmpty(), 20000);
    QVERIFY2(text.contains(dir.path() + QLatin1String("/tiles.js")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("The track and playback work without it.")),
             qPrintable(text));
    QCOMPARE(evaluate(shown.page,
                      QStringLiteral("var n = 0; map.eachLayer(function (l) {"
                                     "  if (l instanceof L.TileLayer) ++n; }); n"))
                     .toInt(),
             0);
    // The map itself still takes a track.
    evaluate(shown.page,
             QStringLiteral("var latlngs = [[52.37, 4.89], [52.38, 4.9]];"
                            "polyline = L.polyline(latlngs); polyline.addTo(map);"
                            "map.fitBounds(polyline.getBounds()); true"));
    QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(shown.page, QStringLiteral("map.getBounds().contains([52.375, 4.895])"))
                    .toBool(),
            20000);
}

void tst_Tiles::noticeNamesTheLinkedFile_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a tiles.js without a url") << true;
    QTest::newRow("dangling link") << false;
}

// As the Debian package has it: tiles.js beside the page links to the file a user edits, and the
// notice names that file, also when it has gone.
void tst_Tiles::noticeNamesTheLinkedFile()
{
    QFETCH(bool, targetExists);
    TilePageDir dir {QByteArray()};
    QVERIFY(dir.isValid());
    QTemporaryDir etc;
    QVERIFY(etc.isValid());
    const QString target = etc.filePath(QStringLiteral("tiles.js"));
    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("window.rovadelTileSource = { maxZoom: 12 };\n") > 0);
    }
    QVERIFY(QFile::link(target, dir.path() + QLatin1String("/tiles.js")));
    PageView shown(dir);
    QVERIFY(waitForMap(&shown.view));
    QString text;
    QTRY_VERIFY_WITH_TIMEOUT(!(text = noticeText(shown.page)).isEmpty(), 20000);
    QVERIFY2(text.contains(QLatin1String("There is no background map: ") + target + ", which"),
             qPrintable(text));
    QVERIFY2(!text.contains(dir.path()), qPrintable(text));
}

// Tiles within their max-age come from the disk cache when the program starts again.
void tst_Tiles::restartUsesTheCache()
{
    ServedProgram served;
    QVERIFY(served.isReady());
    TileServer &server = served.server;
    const QString &program = served.program;
    QTemporaryDir home;

    device.clearRecords();
    {
        ProgramRun first(program, home.path());
        QVERIFY(first.started());
        QTRY_VERIFY_WITH_TIMEOUT(launchReceivedMs(device) >= 0, 60000);
        // The start view's tiles (zoom 3 around Greenwich) have all been fetched.
        QTRY_VERIFY_WITH_TIMEOUT(server.tileRequests().size() >= 4, 30000);
        QTest::qWait(3000);
        QVERIFY2(first.process.state() == QProcess::Running, "the program ended early");
    }
    const int fetched = server.tileRequests().size();
    QVERIFY(QDir(home.path() + QLatin1String("/cache/Quelbo/Rovadel/QtWebEngine/Default/Cache"))
                    .exists());

    server.clear();
    device.clearRecords();
    ProgramRun second(program, home.path());
    QVERIFY(second.started());
    QTRY_VERIFY_WITH_TIMEOUT(launchReceivedMs(device) >= 0, 60000);
    // The first run asked within a second or two of its launch command; give this one longer.
    QTest::qWait(5000);
    QVERIFY2(second.process.state() == QProcess::Running, "the program ended early");
    QVERIFY2(server.tileRequests().isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 tiles asked for again")
                                .arg(server.tileRequests().size())
                                .arg(fetched)));
}

ROVADEL_TEST_MAIN(tst_Tiles)
#include "tst_tiles.moc"
