// Routes too long to hold. A gap across the globe inserts two million points, so a small file
// whose points jump back and forth across it asks for more points than memory (or a QVector)
// can hold: such a track is refused with a message, before anything of the playback changes.

#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "track/route.h"
#include "windowprobe.h"

#include <QAction>
#include <QLoggingCategory>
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

QByteArray gpxOf(const QVector<TrackPoint> &points)
{
    QByteArray gpx = "<gpx version=\"1.1\"><trk><trkseg>\n";
    for (const TrackPoint &p : points)
        gpx += "<trkpt lat=\"" + QByteArray::number(p.latitude) + "\" lon=\""
                + QByteArray::number(p.longitude) + "\"/>\n";
    return gpx + "</trkseg></trk></gpx>\n";
}

QString tooLongText(qint64 size)
{
    return QStringLiteral("This track makes a route of %1 points, more than the %2 that can be "
                          "played.")
            .arg(size)
            .arg(maxRoutePoints);
}

} // namespace

class tst_LongRoute : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void routeSize_data();
    void routeSize();
    void buildRefusesTooLong();
    void playRefusesTooLong_data();
    void playRefusesTooLong();
};

void tst_LongRoute::initTestCase()
{
    // Millions of per-point debug lines would only slow the small routes down.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void tst_LongRoute::routeSize_data()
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

void tst_LongRoute::routeSize()
{
    QFETCH(QVector<TrackPoint>, track);
    QFETCH(qint64, size);
    QFETCH(bool, build);

    QCOMPARE(::routeSize(track), size);
    if (build)
        QCOMPARE(qint64(buildRoute(track).size()), size);
}

void tst_LongRoute::buildRefusesTooLong()
{
    QVERIFY(::routeSize(zigzag(26)) > maxRoutePoints);
    QVERIFY(buildRoute(zigzag(26)).isEmpty());
    QVERIFY(buildRoute(zigzag(1101)).isEmpty());
}

void tst_LongRoute::playRefusesTooLong_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("25 antipodal gaps") << 26;
    QTest::newRow("1100 antipodal gaps") << 1101;
}

void tst_LongRoute::playRefusesTooLong()
{
    QFETCH(int, points);

    MainWindow window;
    setUpLikeMain(window);
    MainWindowProbe probe(window);
    ModalAnswerer answerer;

    probe.loadGpxFile(writeTestFile(QStringLiteral("zigzag.gpx"), gpxOf(zigzag(points))));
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
    probe.loadGpxFile(writeTestFile(QStringLiteral("short.gpx"), gpxOf({{0, 0}, {0, 0.0002}})));
    menuAction(&window, QStringLiteral("Play"))->trigger();
    QVERIFY(probe.isPlaying());
    QCOMPARE(probe.routePoints().size(), 4);
    QTRY_VERIFY_WITH_TIMEOUT(!probe.isPlaying(), 20000);
    QCOMPARE(answerer.boxTexts().last(), QStringLiteral("Playback finished."));
}

ROVADEL_TEST_MAIN(tst_LongRoute)
#include "tst_longroute.moc"
