/*
 * Plays the loaded track in the window: a timer walks the route points, moving the map along and
 * sending mock locations at a limited rate. Starting builds the route and arms the timer at 0 ms;
 * each tick shows one point and sets the interval until the next, so a speed change counts from
 * step to step. Speed 0 halts the timer without ending the playback, and the slider starts it
 * again.
 */
#include "mainwindow.h"

#include "debuglog.h"
#include "map/mapscripts.h"
#include "playback/pacing.h"
#include "track/route.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {
// Windows whose tick is under way. A timer that the slider restarts while a tick processes
// events (leaving speed 0) can time out again inside that same event processing; a tick
// started there would show the current point twice and skip the next one.
QSet<const MainWindow *> ticking;
} // namespace

void MainWindow::playGpxFile()
{
    if (trackPoints.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), tr("No track points loaded."));
        return;
    }
    if (isPlaying)
        return;
    // Counted before anything changes, so a refused track leaves the route and the playback state
    // as they were.
    const qint64 size = routeSize(trackPoints);
    if (size > maxRoutePoints) {
        QMessageBox::warning(this, tr("Error"),
                             tr("This track makes a route of %1 points, more than the %2 that "
                                "can be played.")
                                     .arg(size)
                                     .arg(maxRoutePoints));
        return;
    }
    isPlaying = true;
    locationSent = false;
    buildRoute();
    currentIndex = 0;
    mapView->page()->runJavaScript(markerCreateScript());
    playbackTimer = new QTimer(this);
    // Created but not started; locationSent being false lets the first send happen without reading
    // it.
    sendStopwatch = std::make_unique<QElapsedTimer>();
    connect(playbackTimer, &QTimer::timeout, this, [this] { onPlaybackTick(); });
    playbackTimer->start(0);
}

void MainWindow::onPlaybackTick()
{
    if (ticking.contains(this))
        return; // the running tick re-arms or stops the timer itself
    ticking.insert(this);
    const auto tickDone = qScopeGuard([this] { ticking.remove(this); });

    rvDebug() << "currentIndex == " << currentIndex;
    // A step needs a following point to measure its length: with 3 route points, the ticks at
    // index 0 and 1 show a point and the one at index 2 ends the playback.
    if (currentIndex >= routePoints.size() - 1) {
        playbackTimer->stop();
        QMessageBox::information(this, tr("Info"), tr("Playback finished."));
        isPlaying = false;
        mapView->page()->runJavaScript(markerRemoveScript());
        return;
    }

    // Copies: the event processing below may run "Play", which replaces routePoints.
    const TrackPoint current = routePoints.at(currentIndex);
    const TrackPoint next = routePoints.at(currentIndex + 1);
    const double distance =
            calculateDistance(current.latitude, current.longitude, next.latitude, next.longitude);
    rvDebug() << "distance == " << distance;
    const double interval = stepInterval(distance, speedKmh);
    rvDebug() << "interval == " << interval;

    QElapsedTimer tickStopwatch;
    tickStopwatch.start();
    const QString script = followScript(current);
    QCoreApplication::processEvents();
    mapView->page()->runJavaScript(script);

    // isPlaying is read again because the event processing above may have run Stop, which deletes
    // the stopwatch. With steps 600 ms apart, sends go out at 0 and 1200 ms, and the step at 600
    // is only drawn.
    if (isPlaying && (!locationSent || sendStopwatch->elapsed() > 800)) {
        sendStopwatch->restart();
        sendMockLocation(current.latitude, current.longitude);
        locationSent = true;
    }
    ++currentIndex;

    // setInterval does not start a stopped timer, so a Stop handled during this tick stays in
    // force.
    if (speedKmh > 0)
        playbackTimer->setInterval(
                rearmInterval(interval, tickStopwatch.elapsed(), distance, speedKmh));
    else
        playbackTimer->stop();
}

void MainWindow::stopPlayGpxFile()
{
    if (!isPlaying)
        return;
    // Stopped before the message box, whose event loop would otherwise deliver ticks while
    // isPlaying is still true and the stopwatch is gone.
    playbackTimer->stop();
    sendStopwatch.reset();
    QMessageBox::information(this, tr("Info"), tr("Playback stopped."));
    isPlaying = false;
    locationSent = false;
    mapView->page()->runJavaScript(markerRemoveScript());
}

void MainWindow::onSpeedChanged(int value)
{
    // speedKmh still holds the old value here, which is how leaving 0 is noticed; start() reuses
    // the interval set last.
    if (speedKmh == 0 && isPlaying)
        playbackTimer->start();
    speedKmh = value;
    speedLabel->setText(QString::number(value) + QLatin1String(" km/h"));
}
