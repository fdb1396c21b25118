// Any list of points, finite or not, through the route builder. The input is read in one of two
// ways (chosen by its first byte) so that both arbitrary doubles and tracks that look like real
// ones (small steps, the poles, the 180th meridian) are reached.

#include "fuzzsetup.h"
#include "track/route.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Routes beyond this many points (gaps of a few hundred kilometres) are not built here: random
// doubles are mostly thousands of kilometres apart, and millions of legitimate points per input
// would only measure the allocator. The long routes have tests of their own.
constexpr qint64 maxFuzzRoutePoints = 1 << 15;

template<typename T> T take(const uint8_t *&data, size_t &size)
{
    T value {};
    std::memcpy(&value, data, sizeof value);
    data += sizeof value;
    size -= sizeof value;
    return value;
}

QVector<TrackPoint> rawPoints(const uint8_t *data, size_t size)
{
    QVector<TrackPoint> points;
    while (size >= 2 * sizeof(double)) {
        const double latitude = take<double>(data, size);
        const double longitude = take<double>(data, size);
        points.append({latitude, longitude});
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
            trackLike ? trackLikePoints(data + 1, size - 1) : rawPoints(data + 1, size - 1);

    // The size rule, worked out independently: every track point, and floor(d / 10) points
    // inserted into each gap of d > 10 m.
    QVector<int> inserted(qMax(0, track.size() - 1));
    qint64 expectedSize = track.size();
    for (int i = 1; i < track.size(); ++i) {
        const double d = calculateDistance(track[i - 1].latitude, track[i - 1].longitude,
                                           track[i].latitude, track[i].longitude);
        FUZZ_CHECK(std::isnan(d) || (d >= 0 && d <= 20015087.0));
        inserted[i - 1] = d > 10.0 ? int(d / 10.0) : 0;
        expectedSize += inserted[i - 1];
        if (expectedSize > maxFuzzRoutePoints)
            return 0;
    }

    const QVector<TrackPoint> route = buildRoute(track);

    FUZZ_CHECK(route.size() == expectedSize);
    int at = 0;
    for (int i = 0; i < track.size(); ++i) {
        if (i > 0) {
            const TrackPoint &from = track[i - 1];
            const TrackPoint &to = track[i];
            const bool bounded = isPosition(from) && isPosition(to);
            for (int j = 0; j < inserted[i - 1]; ++j) {
                const TrackPoint &p = route[at++];
                if (!bounded)
                    continue;
                // Between two positions every inserted point is a position on the way.
                FUZZ_CHECK(isPosition(p));
                const double tolerance = 1e-9;
                FUZZ_CHECK(p.latitude >= qMin(from.latitude, to.latitude) - tolerance);
                FUZZ_CHECK(p.latitude <= qMax(from.latitude, to.latitude) + tolerance);
            }
        }
        FUZZ_CHECK(sameBits(route[at++], track[i]));
    }
    return 0;
}
