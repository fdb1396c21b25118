#include "mainwindow.h"

#include "track/gpxreader.h"
#include "track/route.h"

#include <QFileDialog>
#include <QMessageBox>

void MainWindow::openGpxFile()
{
    QFileDialog dialog(this, tr("Open GPX File"), QString(), tr("GPX Files (*.gpx)"));
    // exec() cannot make an already visible dialog modal, so ask for it before showing.
    dialog.setModal(true);
    dialog.showNormal();
    if (dialog.exec() != 1)
        return;
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty())
        loadGpxFile(files.first());
}

void MainWindow::loadGpxFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // Read aside: a file that cannot be used must leave the previous track and its drawing alone.
    QVector<TrackPoint> points;
    const GpxFileLoad load = ::loadGpxFile(path, points);
    if (!load.refusal.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), load.refusal);
        return;
    }
    trackPoints.swap(points);
    points = QVector<TrackPoint>(); // the previous track goes before the script is built
    if (!load.xmlError.isEmpty())
        QMessageBox::warning(this, tr("Error"), load.xmlError);
    if (!load.skipped.isEmpty())
        QMessageBox::warning(this, tr("Error"), load.skipped);
    drawTrack();
}

double MainWindow::calculateDistance(double lat1, double lon1, double lat2, double lon2)
{
    return ::calculateDistance(lat1, lon1, lat2, lon2);
}

RouteBuild MainWindow::buildRoute()
{
    return ::buildRoute(trackPoints, routePoints);
}
