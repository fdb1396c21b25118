#ifndef PLAYBACKRIG_H
#define PLAYBACKRIG_H

#include "mainwindow.h"
#include "trackfixtures.h"
#include "windowprobe.h"

#include <QVariant>

// A window as the user meets it, with the map page loaded, plus the readings the playback
// tests and the pace benchmark share.
class PlaybackRig
{
public:
    struct Broadcast
    {
        QString latitude; // as written in the command
        QString longitude;
        int speed;
    };

    PlaybackRig();

    // The map page is up and the launch command that follows its load has been answered.
    bool ready(int timeoutMs = 30000);

    // Writes the points to a GPX file and reads it as "GPX" does.
    void load(const QVector<TrackPoint> &points);
    QString writeGpx(const QVector<TrackPoint> &points);

    void trigger(const QString &actionText);
    void setSpeed(int kmh) { probe.speedSlider()->setValue(kmh); }

    // Location broadcasts in the log view, in order.
    QVector<Broadcast> broadcasts() const;
    // The route index of each broadcast, matched in route order; -1 where none matches.
    QVector<int> sentIndices() const;

    // [latitude, longitude] of the marker while it is on the map, else an empty list.
    QVariantList markerPosition();
    bool markerRemoved();

    MainWindow window;
    MainWindowProbe probe;
};

#endif // PLAYBACKRIG_H
