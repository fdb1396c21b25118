#ifndef PACING_H
#define PACING_H

#include <QElapsedTimer>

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

// A tick sends only if the previous send of this playback began more than this long ago.
constexpr qint64 sendSpacingMs = 800;

// Whether a step is to send its point: the first send of a playback, or the last one began
// more than sendSpacingMs ago on sinceLastSend (read only once a location was sent).
bool sendDue(bool locationSent, const QElapsedTimer &sinceLastSend);

// The playback's own timeline: when each step is due, in ms since the playback started. The
// first step after the start (or after a pause) starts it where it is shown; every later step
// is due where the previous one's travel time puts it, however late it ran.
class PlaybackTimeline
{
public:
    void start(); // a new playback: the clock from 0, the timeline not yet running
    double nowMs() const;
    bool running() const { return isRunning; }

    // The due time of the step being shown.
    double stepDue();
    // After a step due at dueMs whose interval was intervalMs: the next step's place, and what
    // to arm the timer with now.
    int next(double dueMs, double intervalMs, double distanceMetres, double speedNowKmh);
    void pause() { isRunning = false; }
    // Leaving a pause with a tick pending in pendingMs: the timeline starts again from now.
    void resume(int pendingMs);

private:
    QElapsedTimer clock;
    double nextDue = 0;
    bool isRunning = false;
};

#endif // PACING_H
