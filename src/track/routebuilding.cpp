/*
 * Forwards to the free route functions; the leading :: keeps calculateDistance from calling
 * itself.
 */
#include "mainwindow.h"

#include "track/route.h"

double MainWindow::calculateDistance(double lat1, double lon1, double lat2, double lon2)
{
    return ::calculateDistance(lat1, lon1, lat2, lon2);
}

RouteBuild MainWindow::buildRoute()
{
    return ::buildRoute(trackPoints, routePoints);
}
