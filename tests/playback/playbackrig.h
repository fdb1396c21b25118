#ifndef PLAYBACKRIG_H
#define PLAYBACKRIG_H

#include "debugcapture.h"
#include "linerecorder.h"
#include "modalanswerer.h"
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

// What a playback case starts from: the program's debug lines captured and timestamped (the
// recorder passes them on to the capture), message boxes answered, and a track along a
// meridian, at these distances in metres, loaded at a speed. Declared in this order, the
// handlers come off again in the reverse one.
struct PlaybackCase
{
    PlaybackCase(PlaybackRig &rig, const QVector<double> &metres, int kmh = 60);

    DebugCapture debug;
    LineRecorder recorder;
    ModalAnswerer answerer;
    PlaybackRig &rig;
    MainWindowProbe &probe;
};

#endif // PLAYBACKRIG_H
