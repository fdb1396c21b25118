#ifndef ROUTE_H
#define ROUTE_H

#include "trackpoint.h"

// Great-circle distance in metres (haversine, earth radius 6371 km). Writes the
// "distance == " debug line.
double calculateDistance(double lat1, double lon1, double lat2, double lon2);

// The most points a route may hold (800 MB, half a million kilometres). A gap across the globe
// inserts two million points, so a small file of alternating far-apart points could otherwise
// ask for more than memory, or than a QVector, can hold.
constexpr qint64 maxRoutePoints = 50000000;

// The number of points buildRoute makes of trackPoints, worked out without making them.
qint64 routeSize(const QVector<TrackPoint> &trackPoints);

struct RouteBuild
{
    bool built;  // false: the route would hold more than maxRoutePoints
    qint64 size; // the points it holds, or would hold
};

// Replaces route with the route that playback walks: every track point in order, with a point
// inserted every 10 m along each gap longer than 10 m, and writes the route's debug lines. A
// route of more than maxRoutePoints is not built, and route keeps what it held. The old route
// is released before the new one is made, so the two never take memory together.
RouteBuild buildRoute(const QVector<TrackPoint> &trackPoints, QVector<TrackPoint> &route);

// The same, as a value; empty where the route would be too long.
QVector<TrackPoint> buildRoute(const QVector<TrackPoint> &trackPoints);

// The window's messages when Play finds nothing to play (in its translation context).
QString noTrackPointsText();
QString routeTooLongText(qint64 size);

#endif // ROUTE_H
