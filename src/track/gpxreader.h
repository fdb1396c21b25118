#ifndef GPXREADER_H
#define GPXREADER_H

#include "trackpoint.h"

#include <QString>
#include <QXmlStreamReader>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

// True when the reader stands on a start element whose local name is exactly "trkpt".
bool isTrackPointElement(const QXmlStreamReader &reader);

// Reads the lat and lon attributes of the trkpt element the reader stands on, without moving
// it, and appends the position to points. Writes the "Append: " debug line. An element without
// a valid position is not stored: the function says why in a debug line and returns false.
bool appendTrackPoint(const QXmlStreamReader &reader, QVector<TrackPoint> &points);

struct GpxReadResult
{
    int skippedPoints = 0;
    QXmlStreamReader::Error error = QXmlStreamReader::NoError;
    QString errorString;
};

// Reads every trkpt of the document on device into points, appending in document order. Points
// read before an XML error stay; the error is reported in the result, never in a dialog.
GpxReadResult readTrackPoints(QIODevice *device, QVector<TrackPoint> &points);

#endif // GPXREADER_H
