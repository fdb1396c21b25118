#ifndef TRACKFIXTURES_H
#define TRACKFIXTURES_H

#include "track/trackpoint.h"

#include <QByteArray>
#include <QVector>

// The program's sphere: along a meridian the haversine distance is the latitude difference in
// radians times the radius.
constexpr double earthRadiusMetres = 6371000.0;
constexpr double degreesToRadians = 0.017453292519943295;
constexpr double metresPerDegree = earthRadiusMetres * degreesToRadians;

// Points along the meridian through (latitude, longitude), at these distances in metres north
// of it.
QVector<TrackPoint> meridianTrack(const QVector<double> &metres, double latitude = 1.5,
                                  double longitude = 2.5);

// A GPX 1.1 document holding the points as one track segment, each coordinate written so that
// it reads back as the same double.
QByteArray gpxText(const QVector<TrackPoint> &points);

#endif // TRACKFIXTURES_H
