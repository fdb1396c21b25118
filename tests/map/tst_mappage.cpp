#include "debugcapture.h"
#include "mainwindow.h"
#include "map/mapscripts.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "windowrig.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(ROVADEL_GPX_DIR "/") + QLatin1String(name);
}

// Leaflet polylines on the map (a polygon would count too: the page must hold none).
const QString polylineCount =
        QStringLiteral("(function () { var n = 0; map.eachLayer(function (layer) {"
                       "  if (layer instanceof L.Polyline) ++n; }); return n; })()");

// True once the map shows the whole polyline at the zoom that fitBounds aims for, centred
// inside the track's bounds: fitBounds animates, so this is polled.
const QString fittedToPolyline = QStringLiteral(
        "(function () { var b = polyline.getBounds();"
        "  return map.getBounds().contains(b) && b.pad(0.01).contains(map.getCenter())"
        "      && map.getZoom() === map.getBoundsZoom(b); })()");

// A walk of count points, about 4 m apart, heading east and winding a little: long enough at
// street zoom to run far past the view, and to span many of the page's pieces of points.
QVector<TrackPoint> walk(int count)
{
    QVector<TrackPoint> points;
    for (int i = 0; i < count; ++i)
        points.append({52.370216 + 0.0002 * std::sin(i / 40.0), 4.895168 + 0.00006 * i});
    return points;
}

// Whether the track's canvas has paint within two pixels of the track point, where the map shows
// it now; false when the point is outside the view.
QString paintedAt(const TrackPoint &point)
{
    return QStringLiteral("(function () {"
                          "  var renderer = polyline._renderer, latlng = L.latLng(%1, %2);"
                          "  if (!map.getBounds().contains(latlng)) return false;"
                          "  var canvas = L.DomUtil.getPosition(renderer._container);"
                          "  var p = map.latLngToLayerPoint(latlng).subtract(canvas);"
                          "  var data = renderer._ctx.getImageData(Math.round(p.x) - 2,"
                          "                                        Math.round(p.y) - 2, 5, 5).data;"
                          "  for (var i = 3; i < data.length; i += 4) if (data[i] > 0) return true;"
                          "  return false;"
                          "})()")
            .arg(point.latitude, 0, 'f', 6)
            .arg(point.longitude, 0, 'f', 6);
}

// The map stands still: no pan or zoom animation, and no redraw waiting for a frame.
const QString settled =
        QStringLiteral("!map._animatingZoom && !(map._panAnim && map._panAnim._inProgress)"
                       " && !polyline._renderer._redrawRequest");

} // namespace

class tst_MapPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageBeforeTheFirstTrack();
    void drawsTheTrack();
    void secondFileReplacesThePoints();
    void emptyFileEmptiesThePolyline_data();
    void emptyFileEmptiesThePolyline();
    void onePointTrack();
    void longTrackAcrossManyPieces();
    void recentringShowsTheTrack_data();
    void recentringShowsTheTrack();
    void emptyTrackThenANewOne();
    void trackScriptLeavesItsArray_data();
    void trackScriptLeavesItsArray();
    void newTrackIsFittedAtOnce();

private:
    QVariant js(const QString &script) { return evaluate(probe->mapView()->page(), script); }
    void loadTrack(const char *name);
    bool drawnLike(const QVector<TrackPoint> &points);

    std::unique_ptr<DebugCapture> startUp;
    std::unique_ptr<WindowRig> rig;
    MainWindow *window = nullptr;
    MainWindowProbe *probe = nullptr;
};

void tst_MapPage::initTestCase()
{
    DebugCapture::enablePageConsole();
    startUp = std::make_unique<DebugCapture>();
    rig = std::make_unique<WindowRig>();
    window = &rig->window;
    probe = &rig->probe;
    QVERIFY(waitForMap(probe->mapView()));
}

void tst_MapPage::cleanupTestCase()
{
    rig.reset();
}

void tst_MapPage::loadTrack(const char *name)
{
    ModalAnswerer answerer;
    probe->loadGpxFile(fixture(name));
    QVERIFY(answerer.boxes.isEmpty());
}

bool tst_MapPage::drawnLike(const QVector<TrackPoint> &points)
{
    const QVariantList drawn =
            js(QStringLiteral("polyline.getLatLngs().map(function (p) { return [p.lat, p.lng]; })"))
                    .toList();
    if (drawn.size() != points.size())
        return false;
    for (int i = 0; i < points.size(); ++i) {
        const QVariantList pair = drawn.at(i).toList();
        if (pair.size() != 2 || std::abs(pair.at(0).toDouble() - points.at(i).latitude) > 1e-6
            || std::abs(pair.at(1).toDouble() - points.at(i).longitude) > 1e-6)
            return false;
    }
    return true;
}

void tst_MapPage::pageBeforeTheFirstTrack()
{
    // The load-check scripts ran, in order, and wrote nothing to the debug output.
    QTRY_COMPARE_WITH_TIMEOUT(startUp->consoleLines().size(), 2, 10000);
    QCOMPARE(startUp->consoleLines(),
             QStringList({QStringLiteral("Web page loaded successfully"),
                          QStringLiteral("[object HTMLDivElement]")}));
    QVERIFY(startUp->linesStartingWith(QStringLiteral("JS command:")).isEmpty());
    startUp.reset();

    QCOMPARE(js(QStringLiteral("[typeof latlngs, typeof polyline, typeof marker].join()")),
             QVariant(QStringLiteral("undefined,undefined,undefined")));
    QCOMPARE(js(QStringLiteral("typeof L.polyline === 'function' && typeof L.marker === 'function'"
                               " && map instanceof L.Map"
                               " && document.getElementById('map') === map.getContainer()")),
             QVariant(true));
    QCOMPARE(js(polylineCount), QVariant(0));

    // The page's own globals: everything that a page of the same origin with the same Leaflet
    // and a map made inside a function does not have. Leaflet's own differ by release: L, and
    // _leaflet_events for its listeners on window; 1.9 also adds leaflet.
    const QString leafletPath = writeTestFile(
            QStringLiteral("leaflet.html"),
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
            "<script src=\"leaflet/leaflet.js\"></script></head>"
            "<body><div id=\"map\" style=\"height: 300px\"></div><script>"
            "(function () {"
            "  var map = L.map('map').setView([52.37, 4.89], 12);"
            "  L.tileLayer('tile-{z}-{x}-{y}.png', { attribution: 'test' }).addTo(map);"
            "})();"
            "</script></body></html>");
    QFile::link(QCoreApplication::applicationDirPath() + QLatin1String("/leaflet"),
                QFileInfo(leafletPath).dir().filePath(QStringLiteral("leaflet")));
    QWebEngineView leafletOnly;
    QSignalSpy leafletLoaded(&leafletOnly, &QWebEngineView::loadFinished);
    leafletOnly.load(QUrl::fromLocalFile(leafletPath));
    QTRY_VERIFY_WITH_TIMEOUT(!leafletLoaded.isEmpty(), 20000);
    QCOMPARE(leafletLoaded.first().first(), QVariant(true));
    const QString names = QStringLiteral("Object.getOwnPropertyNames(window).sort()");
    const QStringList leafletNames = evaluate(leafletOnly.page(), names).toStringList();
    QVERIFY(leafletNames.contains(QLatin1String("L")));
    QVERIFY(leafletNames.contains(QLatin1String("_leaflet_events")));
    QVERIFY(!leafletNames.contains(QLatin1String("map")));
    const QStringList pageNames = js(names).toStringList();
    QVERIFY(pageNames.contains(QLatin1String("L")));
    QStringList own;
    for (const QString &name : pageNames)
        if (!leafletNames.contains(name))
            own << name;
    const QStringList expected = {QStringLiteral("map")};
    QVERIFY2(own == expected, qPrintable(own.join(QLatin1String(", "))));
}

void tst_MapPage::drawsTheTrack()
{
    DebugCapture debug;
    // Under a German default locale, to show that no number follows it on its way to the page.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    loadTrack("amsterdam-two-points.gpx");
    QLocale::setDefault(QLocale::c());

    QCOMPARE(debug.linesStartingWith(QStringLiteral("JS command:")),
             QStringList(QStringLiteral(
                     "JS command: \"var latlngs = [[52.370216, 4.895168],[52.370200, 4.900000]];"
                     "if (typeof polyline === 'undefined') {  polyline = L.polyline(latlngs);"
                     "  polyline.addTo(map);} else {  polyline.setLatLngs(latlngs);}"
                     "map.fitBounds(polyline.getBounds());\"")));
    QCOMPARE(js(polylineCount), QVariant(1));
    QVERIFY(drawnLike(probe->trackPoints()));
    QVERIFY(drawnLike({{52.370216, 4.895168}, {52.3702, 4.9}}));
    QTRY_VERIFY_WITH_TIMEOUT(js(fittedToPolyline).toBool(), 20000);
    QVERIFY(js(QStringLiteral("map.getZoom()")).toInt() > 10);
}

void tst_MapPage::secondFileReplacesThePoints()
{
    loadTrack("amsterdam-two-points.gpx");
    const QVariant stamp = js(QStringLiteral("L.stamp(polyline)"));
    QVERIFY(stamp.isValid());

    loadTrack("gpx11-two-tracks.gpx");
    QCOMPARE(js(QStringLiteral("L.stamp(polyline)")), stamp);
    QCOMPARE(js(polylineCount), QVariant(1));
    QVERIFY(drawnLike({{52.370216, 4.895168}, {52.3702, 4.9}, {-33.868820, 151.209296}}));
    QTRY_VERIFY_WITH_TIMEOUT(js(fittedToPolyline).toBool(), 20000);

    loadTrack("gpx10.gpx");
    QCOMPARE(js(QStringLiteral("L.stamp(polyline)")), stamp);
    QCOMPARE(js(polylineCount), QVariant(1));
    QVERIFY(drawnLike({{48.858370, 2.294481}, {48.8584, 2.2945}}));
    QTRY_VERIFY_WITH_TIMEOUT(js(fittedToPolyline).toBool(), 20000);
}

void tst_MapPage::emptyFileEmptiesThePolyline_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("boxes");
    QTest::newRow("empty file (the XML warning)") << QStringLiteral("empty.gpx") << 1;
    QTest::newRow("no trkpt, other points") << QStringLiteral("no-trkpt.gpx") << 0;
}

void tst_MapPage::emptyFileEmptiesThePolyline()
{
    QFETCH(QString, file);
    QFETCH(int, boxes);
    loadTrack("gpx10.gpx");
    const QVariant stamp = js(QStringLiteral("L.stamp(polyline)"));
    // A known view, without animation, so that any later move would show.
    const QString view =
            QStringLiteral("[map.getCenter().lat, map.getCenter().lng, map.getZoom()]");
    js(QStringLiteral("map.setView([10, 20], 5, { animate: false })"));
    QTRY_COMPARE_WITH_TIMEOUT(js(view), QVariant(QVariantList({10, 20, 5})), 20000);

    ModalAnswerer answerer;
    DebugCapture debug;
    probe->loadGpxFile(fixture(qPrintable(file)));
    QCOMPARE(answerer.boxes.size(), boxes);
    QCOMPARE(js(QStringLiteral("polyline.getLatLngs().length")), QVariant(0));
    QCOMPARE(js(QStringLiteral("L.stamp(polyline)")), stamp);
    QCOMPARE(js(polylineCount), QVariant(1));
    // Empty bounds are not fitted: the view stays, without a script error in the page.
    QCOMPARE(js(view), QVariant(QVariantList({10, 20, 5})));
    QCOMPARE(js(QStringLiteral("1")), QVariant(1)); // a console message would have come by now
    QCOMPARE(debug.consoleLines(), QStringList());
}

void tst_MapPage::onePointTrack()
{
    loadTrack("one-point.gpx");
    QVERIFY(drawnLike({{-33.856784, 151.215297}}));
    const QString atPoint =
            QStringLiteral("Math.abs(map.getCenter().lat + 33.856784) < 1e-6"
                           " && Math.abs(map.getCenter().lng - 151.215297) < 1e-6"
                           " && map.getZoom() === map.getMaxZoom() && isFinite(map.getZoom())");
    QTRY_VERIFY_WITH_TIMEOUT(js(atPoint).toBool(), 20000);
    QCOMPARE(js(QStringLiteral("map.getMaxZoom()")), QVariant(19));

    // Still usable: another view, and a playback whose marker scripts log nothing.
    js(QStringLiteral("map.setView([0, 0], 3, { animate: false })"));
    QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("map.getZoom()")), QVariant(3), 20000);
    DebugCapture debug;
    ModalAnswerer answerer;
    menuAction(window, QStringLiteral("Play"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxTexts(),
                              QStringList(QStringLiteral("Playback finished.")), 20000);
    QVERIFY(debug.linesStartingWith(QStringLiteral("JS command:")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("map.hasLayer(marker)")), QVariant(false), 20000);
}

void tst_MapPage::longTrackAcrossManyPieces()
{
    // 3000 points: a dozen of the page's pieces, joined where they meet.
    const QVector<TrackPoint> points = walk(3000);
    ModalAnswerer answerer;
    probe->loadGpxFile(writeTestFile(QStringLiteral("walk.gpx"), gpxText(points)));
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(drawnLike(points));
    double south = 90, west = 180, north = -90, east = -180;
    for (const TrackPoint &point : points) {
        south = std::min(south, point.latitude);
        north = std::max(north, point.latitude);
        west = std::min(west, point.longitude);
        east = std::max(east, point.longitude);
    }
    const QVariantList bounds =
            js(QStringLiteral("(function () { var b = polyline.getBounds();"
                              "  return [b.getSouth(), b.getWest(), b.getNorth(), b.getEast()];"
                              "})()"))
                    .toList();
    QCOMPARE(bounds.size(), 4);
    const double expected[] = {south, west, north, east};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(std::abs(bounds[i].toDouble() - expected[i]) < 1e-6,
                 qPrintable(QString::number(i)));
    QTRY_VERIFY_WITH_TIMEOUT(js(fittedToPolyline).toBool() && js(settled).toBool(), 20000);

    // Painted along its whole length: at the ends, where pieces meet and in between.
    for (const int index : {0, 255, 256, 257, 1000, 1791, 1792, 2999})
        QVERIFY2(js(paintedAt(points[index])).toBool(), qPrintable(QString::number(index)));
    // Leaflet's own answers from the same object.
    QCOMPARE(js(QStringLiteral("polyline instanceof L.Polyline && !polyline.isEmpty()"
                               " && polyline.getCenter() instanceof L.LatLng"
                               " && polyline.getBounds().contains(polyline.getCenter())")),
             QVariant(true));
}

void tst_MapPage::recentringShowsTheTrack_data()
{
    QTest::addColumn<QVector<int>>("steps");

    // Track indices to centre on in turn, at street zoom, as follow scripts do.
    QTest::newRow("small steps, within the drawn area") << QVector<int> {1500, 1503, 1506, 1509};
    QTest::newRow("past the drawn area, still a pan") << QVector<int> {1500, 1650, 1800, 1950};
    QTest::newRow("far along the track and back") << QVector<int> {100, 2900, 100};
}

void tst_MapPage::recentringShowsTheTrack()
{
    QFETCH(QVector<int>, steps);
    const QVector<TrackPoint> points = walk(3000);
    ModalAnswerer answerer;
    probe->loadGpxFile(writeTestFile(QStringLiteral("walk.gpx"), gpxText(points)));
    QTRY_VERIFY_WITH_TIMEOUT(js(fittedToPolyline).toBool() && js(settled).toBool(), 20000);
    js(markerCreateScript());
    for (const int index : steps) {
        js(followScript(points[index]));
        QTRY_VERIFY_WITH_TIMEOUT(js(settled).toBool(), 20000);
        const QString at = QStringLiteral("%1").arg(index);
        QVERIFY2(js(QStringLiteral("map.getZoom()")).toInt() == 15, qPrintable(at));
        // The point in the middle and track on either side of it, up to the view's edges.
        for (const int offset : {0, -40, 40, -90, 90})
            QVERIFY2(js(paintedAt(points[index + offset])).toBool(),
                     qPrintable(at + QLatin1Char('+') + QString::number(offset)));
        // The marker on the point, in the middle of the view.
        QCOMPARE(js(QStringLiteral(
                         "map.latLngToContainerPoint(marker.getLatLng())"
                         "    .distanceTo(map.getSize().divideBy(2)) <= 1"
                         " && L.DomUtil.getPosition(marker._icon)"
                         "    .equals(map.latLngToLayerPoint(marker.getLatLng()).round())")),
                 QVariant(true));
    }
    js(markerRemoveScript());
}

void tst_MapPage::emptyTrackThenANewOne()
{
    ModalAnswerer answerer;
    probe->loadGpxFile(fixture("empty.gpx"));
    QCOMPARE(js(QStringLiteral("polyline.getLatLngs().length + ',' + polyline.isEmpty()")),
             QVariant(QStringLiteral("0,true")));
    QTRY_VERIFY_WITH_TIMEOUT(js(settled).toBool(), 20000);
    QCOMPARE(js(QStringLiteral("polyline._parts.length")), QVariant(0));

    const QVector<TrackPoint> points = walk(600);
    probe->loadGpxFile(writeTestFile(QStringLiteral("after-empty.gpx"), gpxText(points)));
    QVERIFY(drawnLike(points));
    QTRY_VERIFY_WITH_TIMEOUT(js(fittedToPolyline).toBool() && js(settled).toBool(), 20000);
    for (const int index : {0, 300, 599})
        QVERIFY2(js(paintedAt(points[index])).toBool(), qPrintable(QString::number(index)));
    QCOMPARE(js(polylineCount), QVariant(1));
}

// The array a track script hands to the polyline is let go once the script has ended, unless
// the global holds something else by then; the polyline keeps every point.
void tst_MapPage::trackScriptLeavesItsArray_data()
{
    const QString track = trackScript({{52.370216, 4.895168}, {52.3702, 4.9}, {52.371, 4.901}});
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("latlngs");
    QTest::newRow("track script") << track << QStringLiteral("undefined");
    QTest::newRow("the same track again") << track << QStringLiteral("undefined");
    QTest::newRow("reassigned in the same script")
            << track + QStringLiteral("latlngs = [[1, 2]];") << QStringLiteral("[[1,2]]");
    QTest::newRow("not given to the polyline")
            << QStringLiteral("var latlngs = [[1, 2]]; L.polyline([[3, 4]]);")
            << QStringLiteral("[[1,2]]");
}

void tst_MapPage::trackScriptLeavesItsArray()
{
    QFETCH(QString, script);
    QFETCH(QString, latlngs);
    QCOMPARE(js(script + QStringLiteral(";typeof latlngs")), QVariant(QStringLiteral("object")));
    QCOMPARE(js(QStringLiteral("typeof latlngs === 'undefined' ? 'undefined'"
                               " : JSON.stringify(latlngs)")),
             QVariant(latlngs));
    QCOMPARE(js(QStringLiteral("JSON.stringify(polyline.getLatLngs().map("
                               "function (p) { return [p.lat, p.lng]; }))")),
             QVariant(QStringLiteral("[[52.370216,4.895168],[52.3702,4.9],[52.371,4.901]]")));
    QTRY_VERIFY_WITH_TIMEOUT(js(settled).toBool(), 20000);
}

// The track script's fit lands on the track's view within the script, with no zoom animation
// to wait for; zooming and panning otherwise still animate as Leaflet's map does.
void tst_MapPage::newTrackIsFittedAtOnce()
{
    js(QStringLiteral("map.setView([51.4779, 0.0], 3, { animate: false }); 0"));
    const QVector<TrackPoint> points = {{52.370216, 4.895168}, {52.38, 4.91}};
    const QVariantList fitted =
            js(trackScript(points)
               + QStringLiteral(";[map.getZoom(), map._animatingZoom,"
                                " map.getBounds().contains(polyline.getBounds())]"))
                    .toList();
    QCOMPARE(fitted.size(), 3);
    QVERIFY2(fitted.at(0).toInt() > 10, qPrintable(fitted.at(0).toString()));
    QCOMPARE(fitted.at(1), QVariant(false));
    QCOMPARE(fitted.at(2), QVariant(true));
    QTRY_VERIFY_WITH_TIMEOUT(js(settled).toBool(), 20000);
    QVERIFY(drawnLike(points));

    // An animated zoom reaches its zoom only when the animation ends, a jump at once.
    const int zoom = fitted.at(0).toInt();
    QCOMPARE(js(QStringLiteral("map.setZoom(map.getZoom() - 2); map.getZoom()")), QVariant(zoom));
    QTRY_VERIFY_WITH_TIMEOUT(js(settled).toBool(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("map.getZoom()")), QVariant(zoom - 2), 20000);
    QCOMPARE(js(QStringLiteral("map.fitBounds(polyline.getBounds()); map.getZoom()")),
             QVariant(zoom - 2));
    QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("map.getZoom()")), QVariant(zoom), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(js(settled).toBool(), 20000);
}

ROVADEL_TEST_MAIN(tst_MapPage)
#include "tst_mappage.moc"
