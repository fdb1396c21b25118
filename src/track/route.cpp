#include "route.h"

#include "debuglog.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

constexpr double stepMetres = 10.0;
constexpr double earthRadiusKm = 6371.0;
constexpr double degreesToRadians = 0.017453292519943295;

double haversine(double lat1, double lon1, double lat2, double lon2)
{
    const double halfDeltaLat = ((lat2 - lat1) * degreesToRadians) * 0.5;
    const double halfDeltaLon = ((lon2 - lon1) * degreesToRadians) * 0.5;
    double a = std::sin(halfDeltaLat) * std::sin(halfDeltaLat)
            + ((std::cos(lat1 * degreesToRadians) * std::cos(lat2 * degreesToRadians))
               * std::sin(halfDeltaLon))
                    * std::sin(halfDeltaLon);
    // Rounding can push a just past 1 for nearly antipodal points, which would make the
    // square root below NaN. (std::clamp keeps a NaN from non-finite input as NaN.)
    a = std::clamp(a, 0.0, 1.0);
    const double centralAngle = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    return (centralAngle * earthRadiusKm) * 1000.0;
}

// The longitude difference taken the short way round, so a gap across the 180th meridian is
// filled along the gap and not around the far side of the globe.
double shortLongitudeDelta(double lon1, double lon2)
{
    double delta = lon2 - lon1;
    if (delta > 180.0 || delta < -180.0)
        delta = std::remainder(delta, 360.0);
    return delta;
}

double normalizedLongitude(double longitude)
{
    if (longitude > 180.0)
        return longitude - 360.0;
    if (longitude < -180.0)
        return longitude + 360.0;
    return longitude;
}

int insertedCount(double distance)
{
    // A NaN distance fails the comparison and inserts nothing, as does a gap of exactly 10 m.
    return distance > stepMetres ? int(distance / stepMetres) : 0;
}

} // namespace

double calculateDistance(double lat1, double lon1, double lat2, double lon2)
{
    const double distance = haversine(lat1, lon1, lat2, lon2);
    rvDebug() << "distance == " << distance;
    return distance;
}

qint64 routeSize(const QVector<TrackPoint> &trackPoints)
{
    qint64 size = trackPoints.size();
    for (int i = 1; i < trackPoints.size(); ++i) {
        const TrackPoint &a = trackPoints.at(i - 1);
        const TrackPoint &b = trackPoints.at(i);
        size += insertedCount(haversine(a.latitude, a.longitude, b.latitude, b.longitude));
    }
    return size;
}

QVector<TrackPoint> buildRoute(const QVector<TrackPoint> &trackPoints)
{
    QVector<TrackPoint> route;
    buildRoute(trackPoints, route);
    return route;
}

RouteBuild buildRoute(const QVector<TrackPoint> &trackPoints, QVector<TrackPoint> &route)
{
    // Sizing the route first keeps a route of millions of points at its own size instead of
    // the up to twice as much that growing by doubling would hold.
    const qint64 size = routeSize(trackPoints);
    if (size > maxRoutePoints)
        return {false, size};
    route.clear();
    if (trackPoints.isEmpty())
        return {true, 0};
    route.reserve(int(size));

    TrackPoint previous = trackPoints.first();
    route.append(previous);
    rvDebug("First track point added: %.6f, %.6f", previous.latitude, previous.longitude);

    for (int i = 1; i < trackPoints.size(); ++i) {
        const TrackPoint current = trackPoints.at(i);
        const double distance = calculateDistance(previous.latitude, previous.longitude,
                                                  current.latitude, current.longitude);
        const int count = insertedCount(distance);
        if (count > 0) {
            const double fraction = stepMetres / distance;
            const double deltaLat = current.latitude - previous.latitude;
            const double deltaLon = shortLongitudeDelta(previous.longitude, current.longitude);
            rvDebug("deltaLat: % .6f, deltaLon: % .6f, fraction: % .6f, fraction * deltaLon: % .6f",
                    deltaLat, deltaLon, fraction, fraction * deltaLon);
            for (int j = 1; j <= count; ++j) {
                const double t = j * fraction;
                const TrackPoint inserted {previous.latitude + t * deltaLat,
                                           normalizedLongitude(previous.longitude + t * deltaLon)};
                route.append(inserted);
                rvDebug("New point added : % .6f, % .6f", inserted.latitude, inserted.longitude);
            }
        }
        route.append(current);
        rvDebug("Track point added : % .6f, % .6f", current.latitude, current.longitude);
        previous = current;
    }
    return {true, size};
}

QString noTrackPointsText()
{
    return QCoreApplication::translate("MainWindow", "No track points loaded.");
}

QString routeTooLongText(qint64 size)
{
    return QCoreApplication::translate("MainWindow",
                                       "This track makes a route of %1 points, more than the %2 "
                                       "that can be played.")
            .arg(size)
            .arg(maxRoutePoints);
}
