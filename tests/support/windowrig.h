#ifndef WINDOWRIG_H
#define WINDOWRIG_H

#include "mainwindow.h"
#include "trackfixtures.h"
#include "windowprobe.h"

// A window as the user meets it: sized and shown as main does it, with the tests' view of its
// state. Most of a window test's time is making one and loading its page, so a test class
// usually keeps one for all of its cases.
class WindowRig
{
public:
    WindowRig();

    // The map page is up and the launch command that follows its load has been answered.
    bool ready(int timeoutMs = 30000);

    // Writes the points to a GPX file and reads it as "GPX" does.
    void load(const QVector<TrackPoint> &points);
    QString writeGpx(const QVector<TrackPoint> &points);

    // Triggers the menu-bar action with this text.
    void trigger(const QString &actionText);

    MainWindow window;
    MainWindowProbe probe;
};

#endif // WINDOWRIG_H
