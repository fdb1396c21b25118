#include "mainwindow.h"

#include "track/gpxreader.h"
#include "track/route.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace {

QString notARegularFile(FileKind kind)
{
    switch (kind) {
    case FileKind::Directory:
        return MainWindow::tr("this is a directory, not a file");
    case FileKind::Fifo:
        return MainWindow::tr("this is a named pipe (FIFO), not a regular file");
    case FileKind::Socket:
        return MainWindow::tr("this is a socket, not a regular file");
    case FileKind::CharacterDevice:
        return MainWindow::tr("this is a character device, not a regular file");
    case FileKind::BlockDevice:
        return MainWindow::tr("this is a block device, not a regular file");
    case FileKind::Regular:
    case FileKind::Other:
        break;
    }
    return MainWindow::tr("this is not a regular file");
}

} // namespace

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
    QFile file(path);
    FileKind kind;
    QString openError;
    if (!openRegularFile(file, &kind, &openError)) {
        const QString reason = kind == FileKind::Regular ? openError : notARegularFile(kind);
        QMessageBox::warning(this, tr("Error"), tr("Could not open file: ") + reason);
        return;
    }
    // Read aside: a file past the bound must leave the previous track and its drawing alone.
    QVector<TrackPoint> points;
    const GpxReadResult result = readTrackPoints(&file, points);
    if (result.tooManyPoints) {
        QMessageBox::warning(this, tr("Error"),
                             tr("The file holds more than %L1 track points, the most that the map "
                                "can draw; the previous track stays.")
                                     .arg(maxTrackPoints));
        return;
    }
    trackPoints.swap(points);
    points = QVector<TrackPoint>(); // the previous track goes before the script is built
    if (result.error != QXmlStreamReader::NoError)
        QMessageBox::warning(this, tr("Error"), tr("XML parsing error: ") + result.errorString);
    if (result.skippedPoints > 0)
        QMessageBox::warning(
                this, tr("Error"),
                tr("Skipped %1 track points without valid coordinates.").arg(result.skippedPoints));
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
