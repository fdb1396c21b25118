#ifndef BENCHTRACKS_H
#define BENCHTRACKS_H

#include "track/trackpoint.h"

// A winding walk of about 4 m steps from Amsterdam's centre, the density of a recording made
// on foot or by bike; the same points for the same count on every run.
QVector<TrackPoint> windingTrack(int count);

#endif // BENCHTRACKS_H
