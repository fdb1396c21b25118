#include "mainwindow.h"

#include "track/route.h"

double MainWindow::calculateDistance(double lat1, double lon1, double lat2, double lon2)
{
    return ::calculateDistance(lat1, lon1, lat2, lon2);
}

void MainWindow::buildRoute()
{
    routePoints.clear(); // frees the last route before the new one is built
    routePoints = ::buildRoute(trackPoints);
}
