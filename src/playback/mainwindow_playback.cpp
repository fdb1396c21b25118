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
        QMessageBox::warning(this, tr("Error"), noTrackPointsText());
        return;
    }
    if (isPlaying)
        return;
    const RouteBuild route = buildRoute();
    if (!route.built) {
        QMessageBox::warning(this, tr("Error"), routeTooLongText(route.size));
        return;
    }
    isPlaying = true;
    locationSent = false;
    currentIndex = 0;
    mapView->page()->runJavaScript(markerCreateScript());
    playbackTimer = new QTimer(this);
    // Coarse timers fire up to 5 % early; the timeline makes up for lateness, not for that.
    playbackTimer->setTimerType(Qt::PreciseTimer);
    sendStopwatch = std::make_unique<QElapsedTimer>();
    timeline.start();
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

    const double stepDue = timeline.stepDue();
    const QString script = followScript(current);
    QCoreApplication::processEvents();
    mapView->page()->runJavaScript(script);

    if (isPlaying && sendDue(locationSent, *sendStopwatch)) {
        // The phone is to get the newest position, not a backlog: a broadcast that falls due
        // while adb still runs is left out, and the next free step sends.
        if (adbBusy()) {
            ++broadcastsLeftOut;
        } else {
            sendStopwatch->restart();
            sendMockLocation(current.latitude, current.longitude);
            locationSent = true;
        }
    }
    ++currentIndex;

    if (speedKmh > 0) {
        playbackTimer->setInterval(timeline.next(stepDue, interval, distance, speedKmh));
    } else {
        playbackTimer->stop();
        timeline.pause();
    }
}

void MainWindow::stopPlayGpxFile()
{
    if (!isPlaying)
        return;
    playbackTimer->stop();
    sendStopwatch.reset();
    QMessageBox::information(this, tr("Info"), tr("Playback stopped."));
    isPlaying = false;
    locationSent = false;
    mapView->page()->runJavaScript(markerRemoveScript());
}

void MainWindow::onSpeedChanged(int value)
{
    if (speedKmh == 0 && isPlaying) {
        // Leaving a pause starts a new timeline from now; a tick that is still pending (the
        // slider went to 0 and back between two ticks) keeps its place on the running one.
        if (!playbackTimer->isActive() && value > 0)
            timeline.resume(playbackTimer->interval());
        playbackTimer->start();
    }
    speedKmh = value;
    speedLabel->setText(QString::number(value) + QLatin1String(" km/h"));
}
