#include "mapscripts.h"

QString fixedCoordinate(double value)
{
    return QString::number(value, 'f', 6);
}

QString generalCoordinate(double value)
{
    return QStringLiteral("%1").arg(value);
}

QString trackScript(const QVector<TrackPoint> &points)
{
    static const QLatin1String tail("];"
                                    "if (typeof polyline === 'undefined') {"
                                    "  polyline = L.polyline(latlngs);"
                                    "  polyline.addTo(map);"
                                    "} else {"
                                    "  polyline.setLatLngs(latlngs);"
                                    "}"
                                    "map.fitBounds(polyline.getBounds());");
    QString script;
    // About 25 characters per pair; one allocation instead of dozens for large tracks.
    script.reserve(16 + points.size() * 26 + tail.size());
    script += QLatin1String("var latlngs = [");
    for (const TrackPoint &point : points) {
        script += QLatin1Char('[');
        script += fixedCoordinate(point.latitude);
        script += QLatin1String(", ");
        script += fixedCoordinate(point.longitude);
        script += QLatin1String("],");
    }
    if (!points.isEmpty())
        script.chop(1);
    script += tail;
    return script;
}

QString followScript(const TrackPoint &point)
{
    // Six decimals, as in the track script: six significant digits would move the marker in
    // steps of up to 110 m wherever a longitude has three integer digits.
    const QString lat = fixedCoordinate(point.latitude);
    const QString lon = fixedCoordinate(point.longitude);
    return QStringLiteral("map.setView([%1, %2], 15);").arg(lat, lon)
            + QStringLiteral("marker.setLatLng([%1, %2]);").arg(lat, lon)
            + QLatin1String("marker.update();");
}

QString markerCreateScript()
{
    return QStringLiteral("var marker = L.marker([0, 0]).addTo(map);");
}

QString markerRemoveScript()
{
    return QStringLiteral("map.removeLayer(marker);");
}

QStringList loadCheckScripts()
{
    return {QStringLiteral("console.log('Web page loaded successfully')"),
            QStringLiteral("console.log(document.getElementById('map'))")};
}
