#ifndef PLAYBACKRIG_H
#define PLAYBACKRIG_H

#include "windowrig.h"

#include <QVariant>

// A window rig with the readings the playback tests and the pace benchmark share.
class PlaybackRig : public WindowRig
{
public:
    struct Broadcast
    {
        QString latitude; // as written in the command
        QString longitude;
        int speed;
    };

    void setSpeed(int kmh) { probe.speedSlider()->setValue(kmh); }

    // Location broadcasts in the log view, in order.
    QVector<Broadcast> broadcasts() const;
    // The route index of each broadcast, matched in route order; -1 where none matches.
    QVector<int> sentIndices() const;

    // [latitude, longitude] of the marker while it is on the map, else an empty list.
    QVariantList markerPosition();
    bool markerRemoved();
};

#endif // PLAYBACKRIG_H
