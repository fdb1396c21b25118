#ifndef ROUTE_H
#define ROUTE_H

#include "trackpoint.h"

// Great-circle distance in metres (haversine, earth radius 6371 km). Writes the
// "distance == " debug line.
double calculateDistance(double lat1, double lon1, double lat2, double lon2);

// The route that playback walks: every track point in order, with a point inserted every
// 10 m along each gap longer than 10 m. Writes the route's debug lines.
QVector<TrackPoint> buildRoute(const QVector<TrackPoint> &trackPoints);

#endif // ROUTE_H
