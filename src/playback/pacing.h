#ifndef PACING_H
#define PACING_H

#include <QtGlobal>

// Travel time in milliseconds of a step of distanceMetres at speedKmh. Infinite at speed 0,
// NaN for a step of length 0 at speed 0.
double stepInterval(double distanceMetres, double speedKmh);

// The interval to re-arm the playback timer with, once a tick's own work took elapsedMs:
// the travel time less the work, never below 0. An interval that is not a number (the tick
// began at speed 0 and the slider has since left it) falls back to the step's travel time at
// speedNowKmh, so the value is never converted to an integer while it is infinite or NaN.
int rearmInterval(double intervalMs, qint64 elapsedMs, double distanceMetres, double speedNowKmh);

#endif // PACING_H
