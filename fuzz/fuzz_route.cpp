// Any list of points, finite or not, through the route builder. The input is read in one of two
// ways (chosen by its first byte) so that both arbitrary doubles and tracks that look like real
// ones (small steps, the poles, the 180th meridian) are reached. Every route is checked against
// a computation of its own: the count rule for every gap, the size guard for the whole route,
// and for each gap between two positions every inserted point, at 10 m steps along the short
// way round in longitude and wrapped into [-180, 180].

#include "fuzzsetup.h"
#include "track/route.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

template<typename T> T take(const uint8_t *&data, size_t &size)
{
    T value {};
    std::memcpy(&value, data, sizeof value);
    data += sizeof value;
    size -= sizeof value;
    return value;
}

double wrapLongitude(double longitude);

// Any two doubles as the start (NaN, infinities, far beyond the ranges), then records of a tag
// byte and a point: tag 0xff, any two doubles again; any other tag, a step of up to about
// 3.6 km from the point before, across the 180th meridian too. Far-apart points make routes of
// millions of points, which take about a second each under the sanitizers: they come only where
// a tag asks for them, not from every random double, or the fuzzer would do little else.
QVector<TrackPoint> mixedPoints(const uint8_t *data, size_t size)
{
    QVector<TrackPoint> points;
    if (size < 2 * sizeof(double))
        return points;
    TrackPoint point {take<double>(data, size), take<double>(data, size)};
    points.append(point);
    while (size >= 1) {
        const uint8_t tag = take<uint8_t>(data, size);
        if (tag == 0xff) {
            if (size < 2 * sizeof(double))
                break;
            point.latitude = take<double>(data, size);
            point.longitude = take<double>(data, size);
        } else {
            if (size < 2 * sizeof(int16_t))
                break;
            point.latitude += take<int16_t>(data, size) * 1e-6;
            point.longitude = wrapLongitude(point.longitude + take<int16_t>(data, size) * 1e-6);
        }
        points.append(point);
    }
    return points;
}

double wrapLongitude(double longitude)
{
    return longitude > 180.0     ? longitude - 360.0
            : longitude < -180.0 ? longitude + 360.0
                                 : longitude;
}

// A start inside the usual ranges, then steps of up to about 3.6 km in each direction.
QVector<TrackPoint> trackLikePoints(const uint8_t *data, size_t size)
{
    QVector<TrackPoint> points;
    if (size < 2 * sizeof(int32_t))
        return points;
    TrackPoint point {take<int32_t>(data, size) / 2147483648.0 * 90.0,
                      take<int32_t>(data, size) / 2147483648.0 * 180.0};
    points.append(point);
    while (size >= 2 * sizeof(int16_t)) {
        point.latitude = qBound(-90.0, point.latitude + take<int16_t>(data, size) * 1e-6, 90.0);
        point.longitude = wrapLongitude(point.longitude + take<int16_t>(data, size) * 1e-6);
        points.append(point);
    }
    return points;
}

// The haversine distance, written out again from the formula: half differences in radians,
// a kept within [0, 1], 6371 km.
double referenceDistance(const TrackPoint &a, const TrackPoint &b)
{
    const double k = M_PI / 180.0;
    const double sinLat = std::sin((b.latitude - a.latitude) * k * 0.5);
    const double sinLon = std::sin((b.longitude - a.longitude) * k * 0.5);
    const double h =
            sinLat * sinLat + std::cos(a.latitude * k) * std::cos(b.latitude * k) * sinLon * sinLon;
    const double clamped = h < 0.0 ? 0.0 : h > 1.0 ? 1.0 : h;
    return 2.0 * std::atan2(std::sqrt(clamped), std::sqrt(1.0 - clamped)) * 6371.0 * 1000.0;
}

// The longitude difference from a to b that does not go round the far side of the globe.
double shortWay(double from, double to)
{
    double delta = std::fmod(to - from, 360.0);
    if (delta > 180.0)
        delta -= 360.0;
    else if (delta < -180.0)
        delta += 360.0;
    return delta;
}

double wrapped(double longitude)
{
    return longitude > 180.0     ? longitude - 360.0
            : longitude < -180.0 ? longitude + 360.0
                                 : longitude;
}

// Differences of a few ulps are rounding; a misplaced point is off by metres.
bool near(double actual, double expected)
{
    return std::fabs(actual - expected) <= 1e-9;
}

bool sameBits(const TrackPoint &a, const TrackPoint &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool isPosition(const TrackPoint &p)
{
    return std::isfinite(p.latitude) && std::isfinite(p.longitude) && std::fabs(p.latitude) <= 90
            && std::fabs(p.longitude) <= 180;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    disableDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool trackLike = data[0] & 1;
    const QVector<TrackPoint> track =
            trackLike ? trackLikePoints(data + 1, size - 1) : mixedPoints(data + 1, size - 1);

    // The count rule: floor(d / 10) points inserted into each gap of d > 10 m, none into a
    // shorter one or where d is not a number.
    QVector<qint64> inserted(qMax(0, track.size() - 1));
    QVector<double> distances(inserted.size());
    qint64 expectedSize = track.size();
    for (int i = 1; i < track.size(); ++i) {
        const double d = referenceDistance(track[i - 1], track[i]);
        FUZZ_CHECK(std::isnan(d) || (d >= 0 && d <= 20015087.0));
        distances[i - 1] = d;
        inserted[i - 1] = d > 10.0 ? qint64(d / 10.0) : 0;
        expectedSize += inserted[i - 1];
    }

    const QVector<TrackPoint> route = buildRoute(track);

    // The size guard alone decides what is too big, and then nothing is built.
    if (expectedSize > maxRoutePoints) {
        FUZZ_CHECK(route.isEmpty());
        return 0;
    }
    FUZZ_CHECK(route.size() == expectedSize);
    int at = 0;
    for (int i = 0; i < track.size(); ++i) {
        if (i > 0) {
            const TrackPoint &from = track[i - 1];
            const TrackPoint &to = track[i];
            const bool bounded = isPosition(from) && isPosition(to);
            const double step = 10.0 / distances[i - 1];
            const double deltaLat = to.latitude - from.latitude;
            const double deltaLon = shortWay(from.longitude, to.longitude);
            for (qint64 j = 1; j <= inserted[i - 1]; ++j) {
                const TrackPoint &p = route[at++];
                if (!bounded)
                    continue;
                // The j-th 10 m step of the gap, on the straight line in degrees.
                const double t = double(j) * step;
                FUZZ_CHECK(t > 0.0 && t <= 1.0 + 1e-12);
                FUZZ_CHECK(isPosition(p));
                FUZZ_CHECK(near(p.latitude, from.latitude + t * deltaLat));
                // Compared round the circle: a point at 180 and one at -180 are the same.
                FUZZ_CHECK(near(
                        std::remainder(p.longitude - wrapped(from.longitude + t * deltaLon), 360.0),
                        0.0));
            }
        }
        FUZZ_CHECK(sameBits(route[at++], track[i]));
    }
    return 0;
}
