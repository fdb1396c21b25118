#include "windowrig.h"

#include "pagehelpers.h"

#include <QAction>
#include <QTest>
#include <QTextEdit>

WindowRig::WindowRig() : probe(window)
{
    setUpLikeMain(window);
}

bool WindowRig::ready(int timeoutMs)
{
    return waitForMap(probe.mapView(), timeoutMs)
            && QTest::qWaitFor(
                    [this] {
                        return probe.logView()->toPlainText().contains(
                                QLatin1String("am start -n"));
                    },
                    timeoutMs)
            && probe.waitForAdbIdle(timeoutMs);
}

QString WindowRig::writeGpx(const QVector<TrackPoint> &points)
{
    static int serial = 0;
    return writeTestFile(QStringLiteral("track-%1.gpx").arg(++serial), gpxText(points));
}

void WindowRig::load(const QVector<TrackPoint> &points)
{
    probe.loadGpxFile(writeGpx(points));
}

void WindowRig::trigger(const QString &actionText)
{
    if (QAction *action = menuAction(&window, actionText))
        action->trigger();
    else
        qFatal("no action %s", qPrintable(actionText));
}
