#include "trackfixtures.h"

QVector<TrackPoint> meridianTrack(const QVector<double> &metres, double latitude, double longitude)
{
    QVector<TrackPoint> points;
    for (double m : metres)
        points.append({latitude + m / metresPerDegree, longitude});
    return points;
}

QByteArray gpxText(const QVector<TrackPoint> &points)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gpx version=\"1.1\" creator=\"tests\"><trk><trkseg>\n";
    for (const TrackPoint &point : points)
        text += "<trkpt lat=\"" + QByteArray::number(point.latitude, 'g', 17) + "\" lon=\""
                + QByteArray::number(point.longitude, 'g', 17) + "\"/>\n";
    text += "</trkseg></trk></gpx>\n";
    return text;
}
