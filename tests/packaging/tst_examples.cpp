// The example tracks that the README describes: they read cleanly, lie where the README says,
// have the length it gives, and the meridian example's route stays near the meridian.

#include "track/gpxreader.h"
#include "track/route.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRectF>
#include <QtTest>

class tst_Examples : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsAsDescribed_data();
    void readsAsDescribed();
    void meridianRouteTakesTheShortWay();
};

namespace {
QVector<TrackPoint> readExample(const QString &name, GpxReadResult *result)
{
    QVector<TrackPoint> points;
    QFile file(QStringLiteral(ROVADEL_EXAMPLES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return points;
    *result = readTrackPoints(&file, points);
    return points;
}

double trackLength(const QVector<TrackPoint> &points)
{
    double metres = 0;
    for (int i = 1; i < points.size(); ++i)
        metres += calculateDistance(points[i - 1].latitude, points[i - 1].longitude,
                                    points[i].latitude, points[i].longitude);
    return metres;
}
} // namespace

void tst_Examples::initTestCase()
{
    // Thousands of per-point debug lines would only bury a failure.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void tst_Examples::readsAsDescribed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("lengthKm");
    // South-west and north-east corners of the place, in degrees.
    QTest::addColumn<QRectF>("area");

    QTest::newRow("city walk") << "city-walk.gpx" << 204 << 2.5
                               << QRectF(QPointF(13.37, 52.51), QPointF(13.42, 52.53));
    QTest::newRow("straight drive") << "afsluitdijk-drive.gpx" << 223 << 31.0
                                    << QRectF(QPointF(5.02, 52.92), QPointF(5.40, 53.11));
    QTest::newRow("segments") << "paris-segments.gpx" << 328 << 7.9
                              << QRectF(QPointF(2.28, 48.85), QPointF(2.35, 48.88));
    // Longitudes on both sides of 180: the box is checked on latitude only here.
    QTest::newRow("date line") << "taveuni-dateline.gpx" << 284 << 25.0
                               << QRectF(QPointF(-180, -16.83), QPointF(180, -16.64));
}

void tst_Examples::readsAsDescribed()
{
    QFETCH(QString, file);
    QFETCH(int, points);
    QFETCH(double, lengthKm);
    QFETCH(QRectF, area);

    GpxReadResult result;
    const QVector<TrackPoint> track = readExample(file, &result);
    QCOMPARE(result.error, QXmlStreamReader::NoError);
    QCOMPARE(result.skippedPoints, 0);
    QCOMPARE(track.size(), points);
    for (const TrackPoint &point : track) {
        if (!area.contains(QPointF(point.longitude, point.latitude)))
            QFAIL(qPrintable(QStringLiteral("%1, %2 lies outside the example's area")
                                     .arg(point.latitude)
                                     .arg(point.longitude)));
    }
    // The README gives lengths to two significant figures.
    QVERIFY2(qAbs(trackLength(track) / 1000.0 - lengthKm) < 0.05 * lengthKm,
             qPrintable(QString::number(trackLength(track) / 1000.0)));
}

void tst_Examples::meridianRouteTakesTheShortWay()
{
    GpxReadResult result;
    const QVector<TrackPoint> track = readExample(QStringLiteral("taveuni-dateline.gpx"), &result);
    QVERIFY(!track.isEmpty());
    bool east = false, west = false;
    for (const TrackPoint &point : track) {
        east |= point.longitude > 179.99;
        west |= point.longitude < -179.99;
    }
    QVERIFY2(east && west, "the track must cross the 180th meridian");

    // Every route point lies within a few kilometres of the meridian, on one side or the
    // other: none on the far side of the globe.
    const QVector<TrackPoint> route = buildRoute(track);
    QVERIFY(route.size() > track.size());
    for (const TrackPoint &point : route) {
        if (qAbs(point.longitude) < 179.8 || qAbs(point.longitude) > 180.0)
            QFAIL(qPrintable(
                    QStringLiteral("route point at longitude %1").arg(point.longitude, 0, 'f', 6)));
    }
}

QTEST_GUILESS_MAIN(tst_Examples)
#include "tst_examples.moc"
