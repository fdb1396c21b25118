#ifndef BENCHTRACKS_H
#define BENCHTRACKS_H

#include "track/trackpoint.h"

#include <QString>

// A winding walk of about 4 m steps from Amsterdam's centre, the density of a recording made
// on foot or by bike; the same points for the same count on every run.
QVector<TrackPoint> windingTrack(int count);

// A recorded drive written to path as GPX: one trkpt a second with elevation and time, as GPS
// loggers write them; the same file for the same count on every run. False when it cannot be
// written.
bool writeGpxDrive(const QString &path, int count);

#endif // BENCHTRACKS_H
