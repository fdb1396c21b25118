// The route as "Play" builds it in the window, and routes too long to hold. A gap across the
// globe inserts two million points, so a small file whose points jump back and forth across it
// asks for more points than memory (or a QVector) can hold: such a track is refused with a
// message, before anything of the playback changes.

#include "debugcapture.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "track/route.h"
#include "trackfixtures.h"
#include "windowprobe.h"

#include <QAction>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QWebEngineView>
#include <QtTest>

Q_DECLARE_METATYPE(TrackPoint)

namespace {

// The most points a single gap inserts: half the earth's circumference, in 10 m steps.
constexpr qint64 antipodalGap = 2001508;

// count points alternating between two antipodes on the equator.
QVector<TrackPoint> zigzag(int count)
{
    QVector<TrackPoint> points;
    for (int i = 0; i < count; ++i)
        points.append(i % 2 ? TrackPoint {0.0, 180.0} : TrackPoint {0.0, 0.0});
    return points;
}

QString tooLongText(qint64 size)
{
    return QStringLiteral("This track makes a route of %1 points, more than the %2 that can be "
                          "played.")
            .arg(size)
            .arg(maxRoutePoints);
}

} // namespace

class tst_RoutePlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void routeSize_data();
    void routeSize();
    void buildRefusesTooLong();
    void playRefusesTooLong_data();
    void playRefusesTooLong();
    void windowReplacesRoute();
};

void tst_RoutePlay::initTestCase()
{
    // Millions of per-point debug lines would only slow the small routes down.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void tst_RoutePlay::routeSize_data()
{
    QTest::addColumn<QVector<TrackPoint>>("track");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("build"); // small enough to check against the route itself

    QTest::newRow("empty") << QVector<TrackPoint>() << qint64(0) << true;
    QTest::newRow("one point") << zigzag(1) << qint64(1) << true;
    QTest::newRow("25 m gap") << QVector<TrackPoint> {{0, 0}, {0.000224820, 0}} << qint64(4)
                              << true;
    QTest::newRow("one antipodal gap") << zigzag(2) << 2 + antipodalGap << true;
    // 24 gaps fit under the limit, 25 do not.
    QTest::newRow("24 antipodal gaps") << zigzag(25) << 25 + 24 * antipodalGap << false;
    QTest::newRow("25 antipodal gaps") << zigzag(26) << 26 + 25 * antipodalGap << false;
    // More points than a QVector can index: about 34 GB of route.
    QTest::newRow("1100 antipodal gaps") << zigzag(1101) << 1101 + 1100 * antipodalGap << false;
    QTest::newRow("NaN point") << QVector<TrackPoint> {{0, 0}, {qQNaN(), 0}, {0, 0}} << qint64(3)
                               << true;
}

void tst_RoutePlay::routeSize()
{
    QFETCH(QVector<TrackPoint>, track);
    QFETCH(qint64, size);
    QFETCH(bool, build);

    QCOMPARE(::routeSize(track), size);
    if (build)
        QCOMPARE(qint64(buildRoute(track).size()), size);
}

void tst_RoutePlay::buildRefusesTooLong()
{
    QVERIFY(::routeSize(zigzag(26)) > maxRoutePoints);
    QVERIFY(buildRoute(zigzag(26)).isEmpty());
    QVERIFY(buildRoute(zigzag(1101)).isEmpty());
    // The refusal names the size and leaves the route that was there.
    QVector<TrackPoint> kept = zigzag(3);
    const RouteBuild refused = buildRoute(zigzag(26), kept);
    QVERIFY(!refused.built);
    QCOMPARE(refused.size, 26 + 25 * antipodalGap);
    QCOMPARE(kept, zigzag(3));
}

void tst_RoutePlay::playRefusesTooLong_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("25 antipodal gaps") << 26;
    QTest::newRow("1100 antipodal gaps") << 1101;
}

void tst_RoutePlay::playRefusesTooLong()
{
    QFETCH(int, points);

    MainWindow window;
    setUpLikeMain(window);
    MainWindowProbe probe(window);
    ModalAnswerer answerer;

    probe.loadGpxFile(writeTestFile(QStringLiteral("zigzag.gpx"), gpxText(zigzag(points))));
    QCOMPARE(probe.trackPoints().size(), points);
    QVERIFY(answerer.boxes.isEmpty());

    menuAction(&window, QStringLiteral("Play"))->trigger();
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(answerer.boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(answerer.boxes.first().text, tooLongText(::routeSize(zigzag(points))));
    QVERIFY(!probe.isPlaying());
    QVERIFY(!probe.playbackTimer());
    QVERIFY(probe.routePoints().isEmpty());
    QCOMPARE(probe.trackPoints().size(), points); // nothing lost

    // The next track plays.
    probe.loadGpxFile(writeTestFile(QStringLiteral("short.gpx"), gpxText({{0, 0}, {0, 0.0002}})));
    menuAction(&window, QStringLiteral("Play"))->trigger();
    QVERIFY(probe.isPlaying());
    QCOMPARE(probe.routePoints().size(), 4);
    QTRY_VERIFY_WITH_TIMEOUT(!probe.isPlaying(), 20000);
    QCOMPARE(answerer.boxTexts().last(), QStringLiteral("Playback finished."));
}

void tst_RoutePlay::windowReplacesRoute()
{
    // This case reads the route's debug lines; the others have them off.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    const auto debugOff = qScopeGuard(
            [] { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); });
    const QByteArray header = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" "
                              "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
    const QByteArray footer = "</trkseg></trk></gpx>\n";
    const QString first = writeTestFile(
            QStringLiteral("first.gpx"),
            header + "<trkpt lat=\"47.0\" lon=\"8.0\"/><trkpt lat=\"47.0003\" lon=\"8.0\"/>\n"
                    + footer);
    const QString second = writeTestFile(
            QStringLiteral("second.gpx"),
            header + "<trkpt lat=\"-12.0\" lon=\"-77.0\"/><trkpt lat=\"-12.0\" lon=\"-77.0001\"/>\n"
                    + footer);

    DebugCapture debug;
    MainWindow window;
    MainWindowProbe probe(window);
    QVERIFY(probe.routePoints().isEmpty());

    probe.loadGpxFile(first);
    QCOMPARE(probe.trackPoints().size(), 2);
    const QVector<TrackPoint> firstRoute = ::buildRoute(probe.trackPoints());
    QCOMPARE(firstRoute.size(), 2 + 3); // 33.4 m
    probe.buildRoute();
    QCOMPARE(probe.routePoints(), firstRoute);
    probe.buildRoute();
    QCOMPARE(probe.routePoints(), firstRoute);

    // A new track takes effect only at the next build, and then replaces the whole route.
    probe.loadGpxFile(second);
    QCOMPARE(probe.routePoints(), firstRoute);
    const QVector<TrackPoint> secondRoute = ::buildRoute(probe.trackPoints());
    debug.clear();
    probe.buildRoute();
    QCOMPARE(probe.routePoints(), secondRoute);
    QCOMPARE(probe.routePoints().size(), 2 + 1); // 10.9 m
    QCOMPARE(probe.routePoints().first(), (TrackPoint {-12.0, -77.0}));
    QCOMPARE(debug.linesStartingWith(QStringLiteral("First track point added: ")),
             QStringList {"First track point added: -12.000000, -77.000000"});
}

ROVADEL_TEST_MAIN(tst_RoutePlay)
#include "tst_routeplay.moc"
