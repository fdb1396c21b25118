#ifndef MAPSCRIPTS_H
#define MAPSCRIPTS_H

#include "track/trackpoint.h"

#include <QString>
#include <QStringList>

// Coordinate texts, both independent of the locale.
QString fixedCoordinate(double value);   // exactly 6 decimals: 4.9 -> "4.900000"
QString generalCoordinate(double value); // %g, 6 significant digits: 4.895168 -> "4.89517"

QString trackScript(const QVector<TrackPoint> &points);
QString followScript(const TrackPoint &point);
QString markerCreateScript();
QString markerRemoveScript();
QStringList loadCheckScripts();

#endif // MAPSCRIPTS_H
