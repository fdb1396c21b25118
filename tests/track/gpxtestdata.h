#ifndef GPXTESTDATA_H
#define GPXTESTDATA_H

#include "track/trackpoint.h"

#include <QByteArray>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

using Points = QVector<TrackPoint>;
Q_DECLARE_METATYPE(TrackPoint)

// The GPX fixtures kept in the source tree.
inline QString gpxFixture(const char *name)
{
    return QStringLiteral(ROVADEL_GPX_DIR "/") + QLatin1String(name);
}

inline QByteArray fixtureBytes(const char *name)
{
    QFile file(gpxFixture(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing GPX fixture %s", name);
    return file.readAll();
}

// What a bare reader loop makes of the document: the error the program must pass on verbatim.
struct BareParse
{
    QXmlStreamReader::Error error;
    QString errorString;
};

inline BareParse bareParse(const QByteArray &document)
{
    QXmlStreamReader reader(document);
    while (!reader.atEnd())
        reader.readNext();
    return {reader.error(), reader.errorString()};
}

// Exact comparison (the points are stored as converted, so no tolerance), with the first
// difference in the failure message.
inline bool samePoints(const Points &actual, const Points &expected)
{
    if (actual.size() != expected.size()) {
        qWarning("point count %d, expected %d", int(actual.size()), int(expected.size()));
        return false;
    }
    for (int i = 0; i < actual.size(); ++i) {
        if (actual.at(i) != expected.at(i)) {
            qWarning("point %d is (%.9g, %.9g), expected (%.9g, %.9g)", i, actual.at(i).latitude,
                     actual.at(i).longitude, expected.at(i).latitude, expected.at(i).longitude);
            return false;
        }
    }
    return true;
}

#endif // GPXTESTDATA_H
