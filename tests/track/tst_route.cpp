/*
 * Checks the free functions calculateDistance and buildRoute by the values they return and by the
 * exact debug lines they print. Two table-driven tests pin single distances and short tracks, and
 * two more check rules on routes too long or too varied to list. The tests count the points of a
 * gap themselves, as int(gap / 10) when the gap is over 10 m and 0 otherwise, and walk the route
 * with that count. Since the captured lines are part of the result, the order of measuring and
 * reading them matters in each test.
 */
#include "debugcapture.h"
#include "track/route.h"
#include "trackfixtures.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

using Points = QVector<TrackPoint>;
// QtTest stores table cells as QVariants, so TrackPoint must be a declared metatype before
// addColumn and QFETCH can use it. Qt then handles a QVector of it, and so Points, without a
// declaration of its own.
Q_DECLARE_METATYPE(TrackPoint)

namespace {

// The longest distance two points on the sphere can have: the haversine's a is then 1, and 2 *
// asin(1) * radius is pi * radius. It serves both as an expected value and as an upper bound.
constexpr double halfCircumference = M_PI * earthRadiusMetres;

// The latitude that lies this many metres north of the equator along a meridian.
double northOfEquator(double metres)
{
    // Holds only along a meridian, where a degree has the same length at every latitude. 25 m
    // gives about 0.000225 degrees, the deltaLat in the expected lines.
    return metres / metresPerDegree;
}

// Latitudes whose haversine distance from (0, 0) along the meridian is exactly 10 and 20 m
// in doubles (found by stepping through neighbouring doubles; the tests check it).
constexpr double exactly10m = 8.9932160591873057e-05;
constexpr double exactly20m = 0.00017986432118374611;

// The haversine's a before any clamping, to show that a row really needs the clamp.
double unclampedA(double lat1, double lon1, double lat2, double lon2)
{
    const double halfDeltaLat = ((lat2 - lat1) * degreesToRadians) * 0.5;
    const double halfDeltaLon = ((lon2 - lon1) * degreesToRadians) * 0.5;
    // For (9.04, 81.9241) and (-9.04, -98.0759) this is sin²(9.04°) + cos²(9.04°) * sin²(90°),
    // exactly 1 on paper. Rounding alone decides on which side of 1 it lands, so regrouping these
    // products can change the outcome.
    return std::sin(halfDeltaLat) * std::sin(halfDeltaLat)
            + ((std::cos(lat1 * degreesToRadians) * std::cos(lat2 * degreesToRadians))
               * std::sin(halfDeltaLon))
            * std::sin(halfDeltaLon);
}

// The call prints a distance line like any other, so a test must have read its captured lines
// before it measures with this.
double distanceQuietly(const TrackPoint &a, const TrackPoint &b)
{
    return calculateDistance(a.latitude, a.longitude, b.latitude, b.longitude);
}

QString describe(const Points &points)
{
    // 17 significant digits identify a double uniquely, so a point from a failure message can be
    // pasted back and gives the same bits.
    QStringList parts;
    for (const TrackPoint &p : points)
        parts.append(
                QStringLiteral("(%1, %2)").arg(p.latitude, 0, 'g', 17).arg(p.longitude, 0, 'g', 17));
    return parts.join(QLatin1Char(' '));
}

// Track points are copies and must match exactly; inserted points are computed and get a
// tolerance of about a micrometre.
bool closePoints(const Points &actual, const Points &expected, double tolerance)
{
    // Comes first because the loop indexes both vectors by the length of actual.
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i) {
        // A comparison with NaN is false, so the tolerance test below would accept NaN against any
        // number. A NaN latitude therefore has to meet a NaN latitude.
        if (std::isnan(expected.at(i).latitude) != std::isnan(actual.at(i).latitude))
            return false;
        if (!std::isnan(expected.at(i).latitude)
            && std::abs(actual.at(i).latitude - expected.at(i).latitude) > tolerance)
            return false;
        if (std::abs(actual.at(i).longitude - expected.at(i).longitude) > tolerance)
            return false;
    }
    return true;
}

} // namespace

// QtTest runs the private slots in the order declared here; a slot ending in _data is no test but
// fills the table of its namesake. Two slots share their names with the functions under test, so
// inside the class those need a leading ::.
class tst_Route : public QObject
{
    Q_OBJECT

private slots:
    void calculateDistance_data();
    void calculateDistance();
    void buildRoute_data();
    void buildRoute();
    void nearlyAntipodalRoute();
    void randomTracks();
};

void tst_Route::calculateDistance_data()
{
    // QFETCH must repeat these names and types. QtTest also checks the type of each cell, so a row
    // has to write 0.0, not 0, in a double column.
    QTest::addColumn<TrackPoint>("from");
    QTest::addColumn<TrackPoint>("to");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<QString>("line");

    QTest::newRow("equal points") << TrackPoint {52.52, 13.405} << TrackPoint {52.52, 13.405} << 0.0
                                  << 0.0 << "distance ==  0";
    // No tolerance here: buildRoute inserts points only above 10 m, so the rows at that limit need
    // a distance that is 10 to the last bit.
    QTest::newRow("exactly 10 m") << TrackPoint {0, 0} << TrackPoint {exactly10m, 0} << 10.0 << 0.0
                                  << "distance ==  10";
    QTest::newRow("exactly 20 m") << TrackPoint {0, 0} << TrackPoint {exactly20m, 0} << 20.0 << 0.0
                                  << "distance ==  20";
    // The tolerance is half a unit of the last digit given. The printed line carries six
    // significant digits, so 22.238985 appears as 22.239.
    QTest::newRow("(0, 0) to (0.0002, 0)") << TrackPoint {0, 0} << TrackPoint {0.0002, 0}
                                           << 22.238985 << 5e-7 << "distance ==  22.239";
    QTest::newRow("order does not matter") << TrackPoint {0.0002, 0} << TrackPoint {0, 0}
                                           << 22.238985 << 5e-7 << "distance ==  22.239";
    // The longitudes differ by 359.9998 degrees, but the squared sine of half of that equals the
    // one for 0.0002 degrees. The result is 22.238985 * cos(10°), about 21.9011 m.
    QTest::newRow("across the 180th meridian, the short way")
            << TrackPoint {10, 179.9999} << TrackPoint {10, -179.9999} << 21.901125 << 5e-7
            << "distance ==  21.9011";
    QTest::newRow("Paris to New York")
            << TrackPoint {48.8566, 2.3522} << TrackPoint {40.7128, -74.006} << 5837240.9 << 0.01
            << "distance ==  5.83724e+06";
    QTest::newRow("antipodal on the equator")
            << TrackPoint {0, 0} << TrackPoint {0, 180} << halfCircumference << 1e-6
            << "distance ==  2.00151e+07";
    // Rounding takes the haversine's a above 1 for this pair (checked below): unclamped, the
    // distance would be NaN.
    QTest::newRow("nearly antipodal, a rounded above 1")
            << TrackPoint {9.04, 81.9241} << TrackPoint {-9.04, -98.0759} << halfCircumference
            << 1e-6 << "distance ==  2.00151e+07";
    // A clamp written as std::min(1.0, a) returns 1.0 when a is NaN and would report half the
    // circumference. This row demands that NaN comes through.
    QTest::newRow("not a number") << TrackPoint {0, 0} << TrackPoint {qQNaN(), 0} << qQNaN() << 0.0
                                  << "distance ==  nan";
}

void tst_Route::calculateDistance()
{
    QFETCH(TrackPoint, from);
    QFETCH(TrackPoint, to);
    QFETCH(double, expected);
    QFETCH(double, tolerance);
    QFETCH(QString, line);

    // Tied to the row by the start of its name: a renamed row would still pass, but without proof
    // that it needs the clamp. The row "antipodal on the equator" does not match.
    if (QByteArray(QTest::currentDataTag()).startsWith("nearly antipodal"))
        QVERIFY(unclampedA(from.latitude, from.longitude, to.latitude, to.longitude) > 1.0);

    DebugCapture debug;
    const double distance =
            ::calculateDistance(from.latitude, from.longitude, to.latitude, to.longitude);
    // NaN needs its own branch, since abs(NaN - NaN) <= tolerance is false.
    if (std::isnan(expected)) {
        QVERIFY(std::isnan(distance));
    } else {
        QVERIFY2(std::abs(distance - expected) <= tolerance,
                 qPrintable(QString::number(distance, 'g', 17)));
        // Has no tolerance, so the antipodal rows may fall short of the bound by 1e-6 m but must
        // not exceed it.
        QVERIFY(distance <= halfCircumference);
    }
    // Compares the whole list, so a second line from a single call fails too.
    QCOMPARE(debug.lines(), QStringList {line});
}

void tst_Route::buildRoute_data()
{
    QTest::addColumn<Points>("track");
    QTest::addColumn<Points>("route");
    QTest::addColumn<QStringList>("lines");

    // A latitude computed by division can land a hair beside its length, which would tip the count
    // at a multiple of 10 m. These gaps therefore end between multiples, and the rows at exactly
    // 10 and 20 m use the constants found by search.
    const double at10_5 = northOfEquator(10.5);
    const double at25 = northOfEquator(25);
    const double at37 = northOfEquator(37);
    const double at10 = northOfEquator(10);
    const double at20 = northOfEquator(20);
    const double at35 = northOfEquator(35);
    // The lines of a 25 m gap north from (0, 0).
    const QStringList gap25 = {"distance ==  25",
                               "deltaLat:  0.000225, deltaLon:  0.000000, fraction:  0.400000, "
                               "fraction * deltaLon:  0.000000",
                               "New point added :  0.000090,  0.000000",
                               "New point added :  0.000180,  0.000000",
                               "Track point added :  0.000225,  0.000000"};

    QTest::newRow("empty track") << Points {} << Points {} << QStringList {};
    QTest::newRow("one point") << Points {{48.1, 11.5}} << Points {{48.1, 11.5}}
                               << QStringList {"First track point added: 48.100000, 11.500000"};
    QTest::newRow("negative values")
            << Points {{-33.8688, -151.2093}} << Points {{-33.8688, -151.2093}}
            << QStringList {"First track point added: -33.868800, -151.209300"};
    // A gap of 0 m inserts nothing, and the repeated point stays: the route keeps duplicates of
    // the track.
    QTest::newRow("two equal points")
            << Points {{48.1, 11.5}, {48.1, 11.5}} << Points {{48.1, 11.5}, {48.1, 11.5}}
            << QStringList {"First track point added: 48.100000, 11.500000", "distance ==  0",
                            "Track point added :  48.100000,  11.500000"};
    // The limit is strict: 10 / 10 would count one point, which would sit right on the second
    // track point, but a gap must be longer than 10 m to get any.
    QTest::newRow("exactly 10 m inserts nothing")
            << Points {{0, 0}, {exactly10m, 0}} << Points {{0, 0}, {exactly10m, 0}}
            << QStringList {"First track point added: 0.000000, 0.000000", "distance ==  10",
                            "Track point added :  0.000090,  0.000000"};
    // The fraction is the part of the gap that 10 m covers: 10 / 10.5 = 0.952381. Multiplied by
    // the deltas it gives the step in degrees.
    QTest::newRow("10.5 m: one point at 10 m")
            << Points {{0, 0}, {at10_5, 0}} << Points {{0, 0}, {at10, 0}, {at10_5, 0}}
            << QStringList {"First track point added: 0.000000, 0.000000", "distance ==  10.5",
                            "deltaLat:  0.000094, deltaLon:  0.000000, fraction:  0.952381, "
                            "fraction * deltaLon:  0.000000",
                            "New point added :  0.000090,  0.000000",
                            "Track point added :  0.000094,  0.000000"};
    // 20 / 10 counts two points and the fraction is 0.5, so the second one lands at 2 * 0.5 of the
    // gap, its end. The route then holds that position twice.
    QTest::newRow("exactly 20 m: the second inserted point sits on the track point")
            << Points {{0, 0}, {exactly20m, 0}}
            << Points {{0, 0}, {at10, 0}, {exactly20m, 0}, {exactly20m, 0}}
            << QStringList {"First track point added: 0.000000, 0.000000",
                            "distance ==  20",
                            "deltaLat:  0.000180, deltaLon:  0.000000, fraction:  0.500000, "
                            "fraction * deltaLon:  0.000000",
                            "New point added :  0.000090,  0.000000",
                            "New point added :  0.000180,  0.000000",
                            "Track point added :  0.000180,  0.000000"};
    QTest::newRow("25 m: points at 10 and 20 m")
            << Points {{0, 0}, {at25, 0}} << Points {{0, 0}, {at10, 0}, {at20, 0}, {at25, 0}}
            << QStringList {"First track point added: 0.000000, 0.000000"} + gap25;
    QTest::newRow("(0, 0) to (0.0002, 0)")
            << Points {{0, 0}, {0.0002, 0}}
            << Points {{0, 0},
                       {0.0002 * 10 / 22.238985328911753, 0},
                       {0.0002 * 20 / 22.238985328911753, 0},
                       {0.0002, 0}}
            << QStringList {"First track point added: 0.000000, 0.000000",
                            "distance ==  22.239",
                            "deltaLat:  0.000200, deltaLon:  0.000000, fraction:  0.449661, "
                            "fraction * deltaLon:  0.000000",
                            "New point added :  0.000090,  0.000000",
                            "New point added :  0.000180,  0.000000",
                            "Track point added :  0.000200,  0.000000"};
    // The second gap is 12 m from the second track point; from the last inserted point it
    // would be 17 m, with another fraction.
    QTest::newRow("three points: each gap from the previous track point")
            << Points {{0, 0}, {at25, 0}, {at37, 0}}
            << Points {{0, 0}, {at10, 0}, {at20, 0}, {at25, 0}, {at35, 0}, {at37, 0}}
            << QStringList {"First track point added: 0.000000, 0.000000"} + gap25
                    + QStringList {"distance ==  12",
                                   "deltaLat:  0.000108, deltaLon:  0.000000, fraction:  0.833333, "
                                   "fraction * deltaLon:  0.000000",
                                   "New point added :  0.000315,  0.000000",
                                   "Track point added :  0.000333,  0.000000"};
    // The points go the short way across the meridian: 0.0002 degrees, not -359.9998.
    const double crossing = 10 / 21.901125170008676 * 0.0002;
    // The first step reaches 179.999991 and needs no change. The second reaches 180.000083, beyond
    // the range of longitudes, and becomes -179.999917 by subtracting 360.
    QTest::newRow("across the 180th meridian eastwards")
            << Points {{10, 179.9999}, {10, -179.9999}}
            << Points {{10, 179.9999},
                       {10, 179.9999 + crossing},
                       {10, 179.9999 + 2 * crossing - 360},
                       {10, -179.9999}}
            << QStringList {"First track point added: 10.000000, 179.999900",
                            "distance ==  21.9011",
                            "deltaLat:  0.000000, deltaLon:  0.000200, fraction:  0.456598, "
                            "fraction * deltaLon:  0.000091",
                            "New point added :  10.000000,  179.999991",
                            "New point added :  10.000000, -179.999917",
                            "Track point added :  10.000000, -179.999900"};
    // The mirror image of the row above: deltaLon is negative and a longitude below -180 gets 360
    // added.
    QTest::newRow("across the 180th meridian westwards")
            << Points {{10, -179.9999}, {10, 179.9999}}
            << Points {{10, -179.9999},
                       {10, -179.9999 - crossing},
                       {10, -179.9999 - 2 * crossing + 360},
                       {10, 179.9999}}
            << QStringList {"First track point added: 10.000000, -179.999900",
                            "distance ==  21.9011",
                            "deltaLat:  0.000000, deltaLon: -0.000200, fraction:  0.456598, "
                            "fraction * deltaLon: -0.000091",
                            "New point added :  10.000000, -179.999991",
                            "New point added :  10.000000,  179.999917",
                            "Track point added :  10.000000,  179.999900"};
    // NaN > 10 is false, so no deltaLat line and no inserted point appear, while the track point
    // itself is kept with its NaN.
    QTest::newRow("a distance that is not a number inserts nothing")
            << Points {{0, 0}, {qQNaN(), 0}} << Points {{0, 0}, {qQNaN(), 0}}
            << QStringList {"First track point added: 0.000000, 0.000000", "distance ==  nan",
                            "Track point added :  nan,  0.000000"};
}

void tst_Route::buildRoute()
{
    QFETCH(Points, track);
    QFETCH(Points, route);
    QFETCH(QStringList, lines);

    DebugCapture debug;
    const Points built = ::buildRoute(track);
    // Has to stand before the loop below, whose measurements add distance lines to the same
    // capture.
    QCOMPARE(debug.lines(), lines);
    // 1e-11 degrees is about 1.1 micrometres on the ground. It applies to track points as well, so
    // the loop below checks separately that those are exact.
    QVERIFY2(closePoints(built, route, 1e-11), qPrintable(describe(built)));

    // Track points are the track's own values, not recomputed ones; inserted points lie 10 m
    // apart from their gap's first track point.
    int index = 0;
    // index follows the track points through the route. For points at 0, 25 and 37 m it goes 0,
    // then 0 + 2 + 1 = 3, then 3 + 1 + 1 = 5, the last of six.
    for (int k = 0; k < track.size(); ++k) {
        if (k > 0) {
            const double gap = distanceQuietly(track.at(k - 1), track.at(k));
            // The comparison also keeps a NaN gap away from the cast to int, which would be
            // undefined for it.
            const int inserted = gap > 10 ? int(gap / 10) : 0;
            for (int j = 1; j <= inserted; ++j)
                QVERIFY(std::abs(distanceQuietly(track.at(k - 1), built.at(index + j)) - 10 * j)
                        < 1e-6);
            index += inserted + 1;
        }
        QVERIFY(index < built.size());
        // NaN never equals itself, so a point with a NaN latitude can only be checked for being
        // NaN; the exact comparison is left to the others.
        QCOMPARE(std::isnan(built.at(index).latitude), std::isnan(track.at(k).latitude));
        if (!std::isnan(track.at(k).latitude))
            QCOMPARE(built.at(index), track.at(k));
    }
}

void tst_Route::nearlyAntipodalRoute()
{
    const Points track {{9.04, 81.9241}, {-9.04, -98.0759}};
    QVERIFY(unclampedA(9.04, 81.9241, -9.04, -98.0759) > 1.0);

    // Two million lines would only slow the test; their texts are checked above.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const Points route = ::buildRoute(track);
    // Filter rules hold for the whole process. randomTracks runs next and reads the debug lines,
    // so they have to be on again.
    QLoggingCategory::setFilterRules(QString());

    const int inserted = int(halfCircumference / 10); // 2,001,508
    // The inserted points plus the two track points.
    QCOMPARE(route.size(), inserted + 2);
    QCOMPARE(route.first(), track.first());
    QCOMPARE(route.last(), track.last());
    for (const TrackPoint &p : route) {
        // Written as a negated "in range" so that NaN fails too: with plain > comparisons it would
        // slip through. The message is built only on failure, not two million times.
        if (!(std::abs(p.longitude) <= 180.0 && std::abs(p.latitude) <= 9.04)) {
            QFAIL(qPrintable(QStringLiteral("point off the gap: %1, %2")
                                     .arg(p.latitude, 0, 'g', 17)
                                     .arg(p.longitude, 0, 'g', 17)));
        }
    }
}

// Random tracks, some across the 180th meridian, with repeated points and long gaps.
void tst_Route::randomTracks()
{
    // The fixed seed gives the same tracks in each run, so the track number in a failure message
    // leads back to the same points.
    QRandomGenerator random(20261231);
    DebugCapture debug;

    for (int trackIndex = 0; trackIndex < 300; ++trackIndex) {
        const bool nearMeridian = trackIndex % 5 == 0;
        // Every fifth track starts within 0.001 degrees of the 180th meridian, so even short steps
        // cross it. A start such as 180.0005 is brought back to -179.9995 below.
        TrackPoint point {random.bounded(160.0) - 80.0,
                          nearMeridian ? 179.999 + random.bounded(0.002)
                                       : random.bounded(360.0) - 180.0};
        if (point.longitude > 180)
            point.longitude -= 360;
        Points track {point};
        const int count = 2 + random.bounded(39);
        for (int i = 1; i < count; ++i) {
            // About one step in twenty repeats the point and one in twenty is 2 to 5 km long; the
            // rest stay under 200 m.
            const int kind = random.bounded(20);
            const double metres = kind == 0 ? 0.0
                    : kind == 1             ? 2000.0 + random.bounded(3000.0)
                                            : random.bounded(200.0);
            const double bearing = random.bounded(2 * M_PI);
            // The limit of 85 degrees keeps the cosine in the next division at 0.087 or more.
            point.latitude = qBound(
                    -85.0, point.latitude + std::cos(bearing) * metres / metresPerDegree, 85.0);
            point.longitude += std::sin(bearing) * metres
                    / (metresPerDegree * std::cos(point.latitude * degreesToRadians));
            // One correction is enough: 5 km at 85 degrees latitude is only about 0.52 degrees of
            // longitude.
            if (point.longitude > 180)
                point.longitude -= 360;
            else if (point.longitude < -180)
                point.longitude += 360;
            track.append(point);
        }

        debug.clear();
        const Points route = ::buildRoute(track);
        // A copy taken before any measuring, since distanceQuietly below adds lines of its own to
        // the capture.
        const QStringList lines = debug.lines();
        const QString context = QStringLiteral("track %1: %2").arg(trackIndex).arg(describe(track));

        QVERIFY2(!lines.isEmpty() && lines.first().startsWith(QLatin1String("First track point")),
                 qPrintable(context));
        int line = 1;
        int index = 0;
        double trackLength = 0;
        double routeLength = 0;
        QVERIFY(route.first() == track.first());
        for (int k = 1; k < track.size(); ++k) {
            const TrackPoint &from = track.at(k - 1);
            const TrackPoint &to = track.at(k);
            const double gap = distanceQuietly(from, to);
            const int inserted = gap > 10 ? int(gap / 10) : 0;

            // The lines of one gap, in their order.
            QVERIFY2(lines.value(line++).startsWith(QLatin1String("distance ==  ")),
                     qPrintable(context));
            // The deltaLat line is printed only for a gap that gets points. value() yields an
            // empty string past the end, so a missing line fails the check instead of reading out
            // of range.
            if (inserted > 0)
                QVERIFY2(lines.value(line++).startsWith(QLatin1String("deltaLat: ")),
                         qPrintable(context));
            for (int j = 0; j < inserted; ++j)
                QVERIFY2(lines.value(line++).startsWith(QLatin1String("New point added : ")),
                         qPrintable(context));
            QVERIFY2(lines.value(line++).startsWith(QLatin1String("Track point added : ")),
                     qPrintable(context));

            // Each track point once, in order, after its gap's inserted points.
            index += inserted + 1;
            QVERIFY2(index < route.size() && route.at(index) == to, qPrintable(context));

            // Points spaced evenly in degrees are 10 m apart only where the metres per degree
            // of longitude match those at the gap's mean latitude: a step may stretch by the
            // ratio of the cosines of the latitudes nearest to and farthest from the equator.
            const double nearLat = (from.latitude < 0) != (to.latitude < 0)
                    ? 0.0
                    : std::min(std::abs(from.latitude), std::abs(to.latitude));
            const double farLat = std::max(std::abs(from.latitude), std::abs(to.latitude));
            // Between latitudes 80 and 80.04 the ratio is about 1.004, so a step may measure up to
            // 10.04 m. The last factor leaves room for rounding.
            const double stretch = std::cos(nearLat * degreesToRadians)
                    / std::cos(farLat * degreesToRadians) * (1 + 1e-9);
            double gapLength = 0;
            // Starts at the first inserted point and ends at the track point, measuring each from
            // its predecessor. With index 3 and two inserted points the steps are 0-1, 1-2 and
            // 2-3.
            for (int i = index - inserted; i <= index; ++i) {
                const TrackPoint &p = route.at(i);
                QVERIFY2(std::abs(p.longitude) <= 180.0, qPrintable(context));
                const double step = distanceQuietly(route.at(i - 1), p);
                QVERIFY2(step <= 10 * stretch + 1e-9,
                         qPrintable(context
                                    + QStringLiteral(", step %1 m at route point %2")
                                              .arg(step, 0, 'g', 17)
                                              .arg(i)));
                gapLength += step;
            }
            // The pieces may be longer or shorter than the direct gap by the same ratio. The
            // absolute 1e-9 covers gaps of 0 m, where a ratio allows nothing.
            QVERIFY2(gapLength <= gap * stretch + 1e-9 && gapLength >= gap / stretch - 1e-9,
                     qPrintable(context));
            trackLength += gap;
            routeLength += gapLength;
        }
        // Together with the next check this shows that neither the route nor the log has anything
        // left after the last track point.
        QCOMPARE(index + 1, route.size());
        QCOMPARE(line, lines.size());
        // Measured here: at most 5.8e-7 of the length over these tracks.
        QVERIFY2(std::abs(routeLength - trackLength) <= 1e-5 * trackLength + 1e-9,
                 qPrintable(context));
    }
}

// Runs the tests under a QCoreApplication, without a GUI. As Q_OBJECT stands in a .cpp here, the
// generated moc code has to be included after the class.
QTEST_GUILESS_MAIN(tst_Route)
#include "tst_route.moc"
