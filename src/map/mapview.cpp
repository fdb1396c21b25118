/*
 * Feeds the map page its scripts: the track on request, and once the page has loaded the load
 * checks, followed by adb's launch command.
 */
#include "mainwindow.h"

#include "debuglog.h"
#include "device/adbcommands.h"
#include "map/mapscripts.h"

#include <QWebEnginePage>
#include <QWebEngineView>

void MainWindow::drawTrack()
{
    const QString script = trackScript(trackPoints);
    rvDebug() << "JS command:" << script;
    mapView->page()->runJavaScript(script);
}

void MainWindow::onLoadFinished(bool ok)
{
    if (!ok)
        return;
    for (const QString &script : loadCheckScripts())
        mapView->page()->runJavaScript(script);
    runAdbCommand(launchCommand());
}
