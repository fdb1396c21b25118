/*
 * A latitude and longitude pair that QVector may copy as raw bytes.
 */
#ifndef TRACKPOINT_H
#define TRACKPOINT_H

#include <QVector>
#include <QtGlobal>

struct TrackPoint
{
    double latitude;
    double longitude;
};
Q_DECLARE_TYPEINFO(TrackPoint, Q_PRIMITIVE_TYPE);

inline bool operator==(const TrackPoint &a, const TrackPoint &b)
{
    // Exact, without tolerance: 0.0 equals -0.0, and a NaN coordinate differs even from itself.
    return a.latitude == b.latitude && a.longitude == b.longitude;
}
inline bool operator!=(const TrackPoint &a, const TrackPoint &b)
{
    return !(a == b);
}

#endif // TRACKPOINT_H
