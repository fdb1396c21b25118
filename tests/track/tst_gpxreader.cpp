#include "debugcapture.h"
#include "gpxtestdata.h"
#include "track/gpxreader.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

class tst_GpxReader : public QObject
{
    Q_OBJECT

private slots:
    void readTrackPoints_data();
    void readTrackPoints();
    void appendDebugLines();
    void skippedPointsAreNamed();
    void entityExpansionIsRefused();
    void externalEntityIsNotRead();
};

void tst_GpxReader::readTrackPoints_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<Points>("expected");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("trkptElements");

    const int none = QXmlStreamReader::NoError;
    const int premature = QXmlStreamReader::PrematureEndOfDocumentError;
    const int malformed = QXmlStreamReader::NotWellFormedError;

    QTest::newRow("GPX 1.1, two tracks, three segments, waypoints and routes ignored")
            << "gpx11-two-tracks.gpx"
            << Points {{52.370216, 4.895168}, {52.3702, 4.9}, {-33.868820, 151.209296}} << 0 << none
            << 3;
    QTest::newRow("GPX 1.0 namespace")
            << "gpx10.gpx" << Points {{48.858370, 2.294481}, {48.8584, 2.2945}} << 0 << none << 2;
    QTest::newRow("declared prefix gpx:trkpt")
            << "prefixed-elements.gpx" << Points {{51.5007, -0.1246}, {51.5014, -0.1419}} << 0
            << none << 2;
    QTest::newRow("letter case: only trkpt")
            << "letter-case.gpx" << Points {{3.0, 3.0}} << 0 << none << 1;
    QTest::newRow("outside trk and trkseg, and in a foreign namespace")
            << "outside-track.gpx" << Points {{1.5, 2.5}, {3.5, 4.5}, {5.5, 6.5}} << 0 << none << 3;
    QTest::newRow("truncated inside the third trkpt")
            << "truncated.gpx" << Points {{45.0, 7.0}, {45.1, 7.1}} << 0 << premature << 2;
    QTest::newRow("mismatched end tag keeps the points before it")
            << "mismatched-tag.gpx" << Points {{1.0, 2.0}} << 0 << malformed << 1;
    QTest::newRow("empty file") << "empty.gpx" << Points {} << 0 << premature << 0;
    QTest::newRow("well formed without trkpt") << "no-trkpt.gpx" << Points {} << 0 << none << 0;
    QTest::newRow("invalid coordinates skipped, boundaries kept")
            << "invalid-coordinates.gpx"
            << Points {{10.0, 20.0}, {90.0, -180.0}, {-90.0, 180.0}, {1.5, -25.0}} << 12 << none
            << 16;
    QTest::newRow("invalid coordinates before an XML error")
            << "invalid-and-broken.gpx" << Points {{12.0, 34.0}, {12.2, 34.2}, {12.4, 34.4}} << 2
            << malformed << 5;
    QTest::newRow("UTF-8 with a byte order mark")
            << "utf8-bom.gpx" << Points {{48.137154, 11.576124}, {47.376887, 8.541694}} << 0 << none
            << 2;
    QTest::newRow("UTF-16 with a byte order mark")
            << "utf16-bom.gpx" << Points {{52.370216, 4.895168}, {52.3702, 4.9}} << 0 << none << 2;
    QTest::newRow("declared ISO-8859-1 with non-ASCII names")
            << "iso-8859-1.gpx"
            << Points {{48.137154, 11.576124}, {50.937531, 6.960279}, {51.227741, 6.773456}} << 0
            << none << 3;
}

void tst_GpxReader::readTrackPoints()
{
    QFETCH(QString, fixture);
    QFETCH(Points, expected);
    QFETCH(int, skipped);
    QFETCH(int, error);
    QFETCH(int, trkptElements);

    const QByteArray bytes = fixtureBytes(qPrintable(fixture));
    QBuffer device;
    device.setData(bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));

    DebugCapture debug;
    Points points;
    const GpxReadResult result = ::readTrackPoints(&device, points);

    QVERIFY(samePoints(points, expected));
    QCOMPARE(result.skippedPoints, skipped);
    QCOMPARE(int(result.error), error);
    // The user sees the toolkit's own description, whatever it is.
    const BareParse bare = bareParse(bytes);
    QCOMPARE(int(result.error), int(bare.error));
    QCOMPARE(result.errorString, bare.errorString);
    QCOMPARE(error == QXmlStreamReader::NoError, result.errorString.isEmpty());
    QCOMPARE(debug.linesStartingWith(QStringLiteral("Append: ")).size(), trkptElements);
}

void tst_GpxReader::appendDebugLines()
{
    const QByteArray bytes = fixtureBytes("prefixed-elements.gpx");
    QBuffer device;
    device.setData(bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    DebugCapture debug;
    Points points;
    ::readTrackPoints(&device, points);
    // The local name, quoted by the debug stream after its separating blank.
    QCOMPARE(debug.lines(),
             QStringList(
                     {QStringLiteral("Append:  \"trkpt\""), QStringLiteral("Append:  \"trkpt\"")}));
}

void tst_GpxReader::skippedPointsAreNamed()
{
    const QByteArray bytes = fixtureBytes("invalid-coordinates.gpx");
    QBuffer device;
    device.setData(bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    DebugCapture debug;
    Points points;
    ::readTrackPoints(&device, points);

    const QStringList skipped = debug.linesStartingWith(QStringLiteral("Skipped trkpt"));
    const QStringList expected = {
            QStringLiteral("at line 6 lat: \"\" lon: \"20.0\""),
            QStringLiteral("at line 7 lat: \"10.0\" lon: \"\""),
            QStringLiteral("at line 8 lat: \"\" lon: \"\""),
            QStringLiteral("at line 9 lat: \"abc\" lon: \"20.0\""),
            QStringLiteral("at line 10 lat: \"\" lon: \"20.0\""),
            QStringLiteral("at line 11 lat: \"nan\" lon: \"20.0\""),
            QStringLiteral("at line 12 lat: \"10.0\" lon: \"inf\""),
            QStringLiteral("at line 13 lat: \"-inf\" lon: \"20.0\""),
            QStringLiteral("at line 14 lat: \"90.0001\" lon: \"20.0\""),
            QStringLiteral("at line 15 lat: \"10.0\" lon: \"-180.5\""),
            QStringLiteral("at line 16 lat: \"1,5\" lon: \"20.0\""),
            QStringLiteral("at line 17 lat: \"\" lon: \"20.0\""),
    };
    QCOMPARE(skipped.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(skipped.at(i),
                 QStringLiteral("Skipped trkpt without valid coordinates ") + expected.at(i));
    // Each skipped element still had its "Append: " line first.
    QCOMPARE(debug.lines().at(1), QStringLiteral("Append:  \"trkpt\""));
    QVERIFY(debug.lines().at(2).startsWith(QLatin1String("Skipped trkpt")));
}

void tst_GpxReader::entityExpansionIsRefused()
{
    // Fully expanded, the name would be 8.8 million characters: small enough not to hurt this
    // machine should the reader's limit ever go, large enough to pass that limit many times.
    const QByteArray bytes = fixtureBytes("entity-bomb.gpx");
    QBuffer device;
    device.setData(bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    DebugCapture debug;
    Points points;
    const GpxReadResult result = ::readTrackPoints(&device, points);
    QCOMPARE(result.error, QXmlStreamReader::NotWellFormedError);
    QVERIFY2(result.errorString.contains(QLatin1String("entity"), Qt::CaseInsensitive),
             qPrintable(result.errorString));
    // The reader stops inside the second point's name, after that point's start tag.
    QVERIFY(samePoints(points, Points {{1.0, 2.0}, {3.0, 4.0}}));
}

void tst_GpxReader::externalEntityIsNotRead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray marker = "rovadel-secret-7f3a9c";
    const QString secretPath = dir.filePath(QStringLiteral("secret.txt"));
    {
        QFile secret(secretPath);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write(marker + "\n");
    }
    QByteArray bytes = fixtureBytes("external-entity.gpx");
    bytes.replace("file:///etc/passwd", QUrl::fromLocalFile(secretPath).toEncoded());
    QVERIFY(bytes.contains("secret.txt"));

    // The kernel reports every open of the secret file, whoever opens it.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0)
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(secretPath).constData(),
                                  IN_OPEN | IN_ACCESS)
                >= 0);
    else
        qWarning("inotify unavailable; checking by content only");

    QBuffer device;
    device.setData(bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    DebugCapture debug;
    Points points;
    const GpxReadResult result = ::readTrackPoints(&device, points);

    QVERIFY(samePoints(points, Points {{1.0, 2.0}, {3.0, 4.0}}));
    QCOMPARE(result.error, QXmlStreamReader::NoError);
    for (const QString &line : debug.lines())
        QVERIFY2(!line.contains(QLatin1String(marker)), qPrintable(line));
    if (watch >= 0) {
        char events[4096];
        const ssize_t size = read(watch, events, sizeof events);
        close(watch);
        QVERIFY2(size < 0, "the secret file was opened while the GPX file was read");
    }
}

QTEST_GUILESS_MAIN(tst_GpxReader)
#include "tst_gpxreader.moc"
