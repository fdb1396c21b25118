/*
 * Lets the user pick a GPX file and replaces the window's track with its points. The previous
 * points are dropped only once the file is open; problems met while reading are shown, and then
 * the track is drawn.
 */
#include "mainwindow.h"

#include "track/gpxreader.h"

#include <QFile>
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, tr("Error"), tr("Could not open file: ") + file.errorString());
        return;
    }
    // readTrackPoints appends, so the old track has to go first.
    trackPoints.clear();
    const GpxReadResult result = readTrackPoints(&file, trackPoints);
    // No return here: points read before the XML error are kept and drawn.
    if (result.error != QXmlStreamReader::NoError)
        QMessageBox::warning(this, tr("Error"), tr("XML parsing error: ") + result.errorString);
    if (result.skippedPoints > 0)
        QMessageBox::warning(
                this, tr("Error"),
                tr("Skipped %1 track points without valid coordinates.").arg(result.skippedPoints));
    drawTrack();
}
