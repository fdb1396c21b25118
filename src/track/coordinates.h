#ifndef COORDINATES_H
#define COORDINATES_H

#include <QString>

// A coordinate as the map scripts and the location broadcast write it: exactly 6 decimals,
// independent of the locale (4.9 -> "4.900000", -0.1277583 -> "-0.127758").
QString fixedCoordinate(double value);

#endif // COORDINATES_H
