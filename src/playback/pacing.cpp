/*
 * Keeps playback on a clock of its own. Each step's due time is the previous due time plus travel
 * time, and the timer gets whatever is left until then, so a late tick shortens the next wait
 * instead of delaying the whole route.
 */
#include "pacing.h"

#include <cmath>
#include <limits>

double stepInterval(double distanceMetres, double speedKmh)
{
    // Dividing by 3.6 turns km/h into m/s: 10 m at 60 km/h takes 600 ms.
    return distanceMetres / (speedKmh / 3.6) * 1000;
}

double timelineInterval(double intervalMs, double distanceMetres, double speedNowKmh)
{
    if (!std::isfinite(intervalMs))
        intervalMs = stepInterval(distanceMetres, speedNowKmh);
    return std::isfinite(intervalMs) ? intervalMs : 0;
}

int timeUntil(double dueMs, double nowMs)
{
    const double remaining = std::round(dueMs - nowMs);
    // Negated so that a NaN also ends up as 0.
    if (!(remaining > 0))
        return 0;
    // QTimer takes an int; a step of thousands of kilometres at 1 km/h stays representable.
    return remaining >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                : int(remaining);
}

bool sendDue(bool locationSent, const QElapsedTimer &sinceLastSend)
{
    return !locationSent || sinceLastSend.elapsed() > sendSpacingMs;
}

void PlaybackTimeline::start()
{
    clock.start();
    isRunning = false;
}

double PlaybackTimeline::nowMs() const
{
    return double(clock.nsecsElapsed()) / 1e6;
}

double PlaybackTimeline::stepDue()
{
    if (!isRunning) {
        nextDue = nowMs();
        isRunning = true;
    }
    return nextDue;
}

int PlaybackTimeline::next(double dueMs, double intervalMs, double distanceMetres,
                           double speedNowKmh)
{
    // A step due at 1000 with 600 ms of travel puts the next at 1600; if it is already 1650, the
    // timer gets 0.
    nextDue = dueMs + timelineInterval(intervalMs, distanceMetres, speedNowKmh);
    return timeUntil(nextDue, nowMs());
}

void PlaybackTimeline::resume(int pendingMs)
{
    nextDue = nowMs() + pendingMs;
    isRunning = true;
}
