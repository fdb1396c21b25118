#ifndef MAPSCRIPTS_H
#define MAPSCRIPTS_H

#include "track/coordinates.h"
#include "track/trackpoint.h"

#include <QString>
#include <QStringList>

#include <limits>

// The longest script a QString holds here (its size is an int, and its allocation too).
constexpr qint64 maxScriptLength = (std::numeric_limits<int>::max() - 64) / 2;

// The script that draws points; a null string when it would be longer than maxLength.
QString trackScript(const QVector<TrackPoint> &points, qint64 maxLength = maxScriptLength);
QString followScript(const TrackPoint &point);
QString markerCreateScript();
QString markerRemoveScript();
QStringList loadCheckScripts();

#endif // MAPSCRIPTS_H
