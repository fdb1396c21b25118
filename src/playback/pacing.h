#ifndef PACING_H
#define PACING_H

// Travel time in milliseconds of a step of distanceMetres at speedKmh. Infinite at speed 0,
// NaN for a step of length 0 at speed 0.
double stepInterval(double distanceMetres, double speedKmh);

// The travel time that places the next step on the timeline. An interval that is not a number
// (the tick began at speed 0 and the slider has since left it) falls back to the step's travel
// time at speedNowKmh, and a step whose length is not a number takes no time, so the timeline
// never holds an infinite or NaN due time.
double timelineInterval(double intervalMs, double distanceMetres, double speedNowKmh);

// What to arm the timer with at nowMs for a step due at dueMs on the same clock: the time left,
// rounded to whole milliseconds, never below 0. Rounding errors do not add up, since each step
// is measured against its due time and not against the previous tick.
int timeUntil(double dueMs, double nowMs);

#endif // PACING_H
