#include "gpxreader.h"

#include "debuglog.h"

#include <QIODevice>

#include <cmath>

namespace {

bool parseCoordinate(const QStringRef &text, double limit, double *value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    // toDouble accepts "nan" and "inf"; neither is a position.
    return ok && std::isfinite(*value) && *value >= -limit && *value <= limit;
}

} // namespace

bool isTrackPointElement(const QXmlStreamReader &reader)
{
    return reader.isStartElement() && reader.name() == QLatin1String("trkpt");
}

bool appendTrackPoint(const QXmlStreamReader &reader, QVector<TrackPoint> &points)
{
    rvDebug() << "Append: " << reader.name();

    const QXmlStreamAttributes attributes = reader.attributes();
    const QStringRef latText = attributes.value(QLatin1String("lat"));
    const QStringRef lonText = attributes.value(QLatin1String("lon"));
    TrackPoint point;
    if (!parseCoordinate(latText, 90.0, &point.latitude)
        || !parseCoordinate(lonText, 180.0, &point.longitude)) {
        rvDebug() << "Skipped trkpt without valid coordinates at line" << reader.lineNumber()
                  << "lat:" << latText << "lon:" << lonText;
        return false;
    }
    points.append(point);
    return true;
}

GpxReadResult readTrackPoints(QIODevice *device, QVector<TrackPoint> &points)
{
    GpxReadResult result;
    QXmlStreamReader reader(device);
    while (!reader.atEnd()) {
        reader.readNext();
        if (isTrackPointElement(reader) && !appendTrackPoint(reader, points))
            ++result.skippedPoints;
    }
    result.error = reader.error();
    result.errorString = reader.errorString();
    return result;
}
