#ifndef GPXTESTDATA_H
#define GPXTESTDATA_H

#include "track/trackpoint.h"

#include <QByteArray>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <sys/inotify.h>
#include <unistd.h>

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

// A file of the test's own for the external-entity fixture to point at, watched with inotify:
// the kernel reports every open of it, whoever opens it.
class WatchedSecret
{
public:
    static constexpr const char *marker = "rovadel-secret-7f3a9c";

    WatchedSecret() : path(dir.filePath(QStringLiteral("secret.txt")))
    {
        QFile secret(path);
        if (!dir.isValid() || !secret.open(QIODevice::WriteOnly))
            qFatal("cannot write the secret file");
        secret.write(QByteArray(marker) + "\n");
        secret.close();
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0
            && inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS)
                    < 0) {
            close(watch);
            watch = -1;
        }
        if (watch < 0)
            qWarning("inotify unavailable; checking by content only");
    }
    ~WatchedSecret()
    {
        if (watch >= 0)
            close(watch);
    }
    WatchedSecret(const WatchedSecret &) = delete;
    WatchedSecret &operator=(const WatchedSecret &) = delete;

    // The external-entity fixture, its entity aimed at this file.
    QByteArray externalEntityDocument() const
    {
        QByteArray bytes = fixtureBytes("external-entity.gpx");
        bytes.replace("file:///etc/passwd", QUrl::fromLocalFile(path).toEncoded());
        return bytes;
    }

    bool wasOpened() const
    {
        char events[4096];
        return watch >= 0 && read(watch, events, sizeof events) > 0;
    }

private:
    QTemporaryDir dir;
    QString path;
    int watch = -1;
};

#endif // GPXTESTDATA_H
