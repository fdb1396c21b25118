#ifndef GPXTESTDATA_H
#define GPXTESTDATA_H

#include "track/trackpoint.h"

#include <QByteArray>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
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

// The fixtures as both the reader and the window's GPX loading must take them: the points read,
// the points skipped for invalid coordinates, the XML error (as a QXmlStreamReader::Error), the
// trkpt elements seen, and whether the window test also reads the drawing back from the page
// (about a second on a busy machine, so only where it matters).
inline void addGpxFixtureRows()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<Points>("expected");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("trkptElements");
    QTest::addColumn<bool>("checkPage");

    const int none = QXmlStreamReader::NoError;
    const int premature = QXmlStreamReader::PrematureEndOfDocumentError;
    const int malformed = QXmlStreamReader::NotWellFormedError;

    QTest::newRow("GPX 1.1, two tracks, three segments, waypoints and routes ignored")
            << "gpx11-two-tracks.gpx"
            << Points {{52.370216, 4.895168}, {52.3702, 4.9}, {-33.868820, 151.209296}} << 0 << none
            << 3 << false;
    QTest::newRow("GPX 1.0 namespace")
            << "gpx10.gpx" << Points {{48.858370, 2.294481}, {48.8584, 2.2945}} << 0 << none << 2
            << false;
    QTest::newRow("declared prefix gpx:trkpt")
            << "prefixed-elements.gpx" << Points {{51.5007, -0.1246}, {51.5014, -0.1419}} << 0
            << none << 2 << false;
    QTest::newRow("letter case: only trkpt")
            << "letter-case.gpx" << Points {{3.0, 3.0}} << 0 << none << 1 << false;
    QTest::newRow("outside trk and trkseg, and in a foreign namespace")
            << "outside-track.gpx" << Points {{1.5, 2.5}, {3.5, 4.5}, {5.5, 6.5}} << 0 << none << 3
            << false;
    QTest::newRow("truncated inside the third trkpt")
            << "truncated.gpx" << Points {{45.0, 7.0}, {45.1, 7.1}} << 0 << premature << 2 << true;
    QTest::newRow("mismatched end tag keeps the points before it")
            << "mismatched-tag.gpx" << Points {{1.0, 2.0}} << 0 << malformed << 1 << false;
    QTest::newRow("empty file") << "empty.gpx" << Points {} << 0 << premature << 0 << true;
    QTest::newRow("well formed without trkpt")
            << "no-trkpt.gpx" << Points {} << 0 << none << 0 << false;
    QTest::newRow("invalid coordinates skipped, boundaries kept")
            << "invalid-coordinates.gpx"
            << Points {{10.0, 20.0}, {90.0, -180.0}, {-90.0, 180.0}, {1.5, -25.0}} << 12 << none
            << 16 << true;
    QTest::newRow("invalid coordinates before an XML error")
            << "invalid-and-broken.gpx" << Points {{12.0, 34.0}, {12.2, 34.2}, {12.4, 34.4}} << 2
            << malformed << 5 << false;
    QTest::newRow("UTF-8 with a byte order mark")
            << "utf8-bom.gpx" << Points {{48.137154, 11.576124}, {47.376887, 8.541694}} << 0 << none
            << 2 << false;
    QTest::newRow("UTF-16 with a byte order mark")
            << "utf16-bom.gpx" << Points {{52.370216, 4.895168}, {52.3702, 4.9}} << 0 << none << 2
            << false;
    QTest::newRow("declared ISO-8859-1 with non-ASCII names")
            << "iso-8859-1.gpx"
            << Points {{48.137154, 11.576124}, {50.937531, 6.960279}, {51.227741, 6.773456}} << 0
            << none << 3 << false;
    // The reader stops inside the second point's name, after that point's start tag.
    QTest::newRow("entity expansion bomb")
            << "entity-bomb.gpx" << Points {{1.0, 2.0}, {3.0, 4.0}} << 0 << malformed << 2 << false;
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
