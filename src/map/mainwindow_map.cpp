#include "mainwindow.h"

#include "debuglog.h"
#include "device/adbcommands.h"
#include "map/mapscripts.h"

#include <QMessageBox>
#include <QWebEnginePage>
#include <QWebEngineView>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void MainWindow::drawTrack()
{
    {
        const QString script = trackScript(trackPoints);
        if (script.isNull()) {
            // Longer than a string can hold: nothing is handed over, the points stay loaded.
            QMessageBox::warning(
                    this, tr("Error"),
                    tr("The track has too many points to draw: %1.").arg(trackPoints.size()));
            return;
        }
        rvDebug() << "JS command:" << script;
        mapView->page()->runJavaScript(script);
    }
#ifdef __GLIBC__
    // Reading a large file and handing its script over leave tens of MB of freed heap that
    // glibc keeps resident (it returns only the top of the heap by itself); give it back.
    if (trackPoints.size() >= 100000)
        malloc_trim(0);
#endif
}

void MainWindow::onLoadFinished(bool ok)
{
    if (!ok)
        return;
    for (const QString &script : loadCheckScripts())
        mapView->page()->runJavaScript(script);
    runAdbCommand(launchCommand());
}
