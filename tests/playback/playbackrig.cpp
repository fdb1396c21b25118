/*
 * Reads back what playback did, from the log text and from the map page. broadcasts() parses the
 * logged commands, and sentIndices() maps them onto the loaded route.
 */
#include "playbackrig.h"

#include "pagehelpers.h"

#include <QAction>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>
#include <QWebEngineView>

QVector<PlaybackRig::Broadcast> PlaybackRig::broadcasts() const
{
    // A line ending in "-d geo:1.500000,2.000000 --ei speed 60" yields the two coordinates as text
    // and 60; lines of another form are skipped.
    static const QRegularExpression pattern(QStringLiteral(
            "^\\S+ shell \"am broadcast .* -d geo:([^,]+),(\\S+) --ei speed (-?\\d+)\"$"));
    QVector<Broadcast> result;
    const QStringList lines = probe.logView()->toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            result.append({match.captured(1), match.captured(2), match.captured(3).toInt()});
    }
    return result;
}

QVector<int> PlaybackRig::sentIndices() const
{
    const QVector<TrackPoint> &route = probe.routePoints();
    QVector<int> indices;
    // The search resumes after the last match, so on a route A, B, A two broadcasts of A give 0
    // and 2. An unmatched broadcast gives -1 and leaves the start where it was.
    int from = 0;
    for (const Broadcast &sent : broadcasts()) {
        int found = -1;
        for (int i = from; i < route.size() && found < 0; ++i) {
            if (QString::number(route.at(i).latitude, 'f', 6) == sent.latitude
                && QString::number(route.at(i).longitude, 'f', 6) == sent.longitude)
                found = i;
        }
        indices.append(found);
        if (found >= 0)
            from = found + 1;
    }
    return indices;
}

QVariantList PlaybackRig::markerPosition()
{
    return evaluate(probe.mapView()->page(),
                    QStringLiteral("typeof marker === 'object' && map.hasLayer(marker)"
                                   " ? [marker.getLatLng().lat, marker.getLatLng().lng] : []"))
            .toList();
}

bool PlaybackRig::markerRemoved()
{
    // False also while the page has no marker yet, so true means one exists but is off the map.
    return evaluate(probe.mapView()->page(),
                    QStringLiteral("typeof marker === 'object' && !map.hasLayer(marker)"))
            .toBool();
}

PlaybackCase::PlaybackCase(PlaybackRig &rig, const QVector<double> &metres, int kmh)
    : rig(rig), probe(rig.probe)
{
    // The members are already constructed here, so debug lines written during the load are
    // recorded too.
    rig.load(meridianTrack(metres));
    rig.setSpeed(kmh);
}
