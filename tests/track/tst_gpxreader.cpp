#include "debugcapture.h"
#include "gpxtestdata.h"
#include "track/gpxreader.h"

#include <QBuffer>
#include <QLocale>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace {

// A GPX document of any number of points, made as it is read, so that a test can offer
// millions of points without holding or writing them. Every point record has the same length.
class GeneratedGpx : public QIODevice
{
public:
    static constexpr qint64 recordLength = 41;

    explicit GeneratedGpx(qint64 points) : pointCount(points) { open(QIODevice::ReadOnly); }

    // Point i is (10.abc, 20.def) for the digits abcdef of i modulo a million.
    static TrackPoint point(qint64 i)
    {
        return {10.0 + i % 1000 * 1e-3, 20.0 + i / 1000 % 1000 * 1e-3};
    }

    qint64 served = 0; // bytes handed to the reader so far
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 written = 0;
        while (written < maxSize) {
            if (offset == pending.size() && !refill())
                break;
            const qint64 n = qMin<qint64>(maxSize - written, pending.size() - offset);
            std::memcpy(data + written, pending.constData() + offset, size_t(n));
            offset += int(n);
            written += n;
        }
        served += written;
        return written;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool refill()
    {
        static const QByteArray record = "<trkpt lat=\"10.000000\" lon=\"20.000000\"/>\n";
        Q_ASSERT(record.size() == recordLength);
        offset = 0;
        if (next == -1) {
            pending = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n";
        } else if (next < pointCount) {
            // Many records at once: one per call would make the test slow, not the reader.
            pending.clear();
            for (int i = 0; i < 4096 && next < pointCount; ++i, ++next) {
                pending += record;
                char *digits = pending.data() + pending.size() - recordLength;
                const int low = int(next % 1000), high = int(next / 1000 % 1000);
                for (int k = 0; k < 3; ++k) {
                    digits[17 - k] = char('0' + low / int(std::pow(10, k)) % 10);
                    digits[33 - k] = char('0' + high / int(std::pow(10, k)) % 10);
                }
            }
            return true;
        } else if (next == pointCount) {
            pending = "</trkseg></trk></gpx>\n";
        } else {
            pending.clear();
            return false;
        }
        ++next;
        return true;
    }

    const qint64 pointCount;
    qint64 next = -1; // -1: the header comes first
    QByteArray pending;
    int offset = 0;
};

// Reads a whole document from memory, adding to points. The caller's DebugCapture, if any, sees
// the reader's lines.
GpxReadResult readBytes(const QByteArray &bytes, Points &points)
{
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly))
        qFatal("a buffer did not open");
    return readTrackPoints(&device, points);
}

} // namespace

class tst_GpxReader : public QObject
{
    Q_OBJECT

private slots:
    void readTrackPoints_data();
    void readTrackPoints();
    void coordinateText_data();
    void coordinateText();
    void coordinatesConvertLikeToDouble();
    void appendDebugLines();
    void skippedPointsAreNamed();
    void entityExpansionIsRefused();
    void externalEntityIsNotRead();
    void boundOnPoints_data();
    void boundOnPoints();
};

void tst_GpxReader::readTrackPoints_data()
{
    addGpxFixtureRows();
}

void tst_GpxReader::readTrackPoints()
{
    QFETCH(QString, fixture);
    QFETCH(Points, expected);
    QFETCH(int, skipped);
    QFETCH(int, error);
    QFETCH(int, trkptElements);

    const QByteArray bytes = fixtureBytes(qPrintable(fixture));
    DebugCapture debug;
    Points points;
    const GpxReadResult result = readBytes(bytes, points);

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

namespace {

QByteArray onePointDocument(const QByteArray &lat, const QByteArray &lon)
{
    return "<gpx><trk><trkseg><trkpt lat=\"" + lat + "\" lon=\"" + lon
            + "\"/></trkseg></trk></gpx>";
}

Points readDocument(const QByteArray &document, int *skipped = nullptr)
{
    DebugCapture quiet;
    Points points;
    const GpxReadResult result = readBytes(document, points);
    if (skipped)
        *skipped = result.skippedPoints;
    return points;
}

quint64 bitsOf(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

void tst_GpxReader::coordinateText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");

    QTest::newRow("plain") << QByteArray("52.370216") << true << 52.370216;
    QTest::newRow("negative") << QByteArray("-0.1277583") << true << -0.1277583;
    QTest::newRow("integer") << QByteArray("13") << true << 13.0;
    QTest::newRow("negative zero") << QByteArray("-0") << true << -0.0;
    QTest::newRow("15 digits") << QByteArray("0.12345678901234") << true << 0.12345678901234;
    QTest::newRow("20 digits") << QByteArray("1.2345678901234567891") << true
                               << 1.2345678901234567891;
    QTest::newRow("leading zeros") << QByteArray("007.5") << true << 7.5;
    QTest::newRow("no integer part") << QByteArray(".5") << true << 0.5;
    QTest::newRow("no fraction digits") << QByteArray("5.") << true << 5.0;
    QTest::newRow("plus sign") << QByteArray("+4.5") << true << 4.5;
    QTest::newRow("exponent") << QByteArray("4.5e1") << true << 45.0;
    QTest::newRow("capital exponent") << QByteArray("-45E-1") << true << -4.5;
    QTest::newRow("blanks around") << QByteArray(" 1.5 ") << true << 1.5;
    QTest::newRow("boundary") << QByteArray("90.000000") << true << 90.0;
    QTest::newRow("just beyond") << QByteArray("90.000000000001") << false << 0.0;
    QTest::newRow("comma") << QByteArray("1,5") << false << 0.0;
    QTest::newRow("two points") << QByteArray("1.2.3") << false << 0.0;
    QTest::newRow("minus only") << QByteArray("-") << false << 0.0;
    QTest::newRow("trailing letters") << QByteArray("1.5x") << false << 0.0;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << false << 0.0;
    QTest::newRow("NaN") << QByteArray("NaN") << false << 0.0;
    QTest::newRow("Infinity") << QByteArray("Infinity") << false << 0.0;
    QTest::newRow("huge exponent") << QByteArray("1e400") << false << 0.0;
    QTest::newRow("Arabic-Indic digits") << QByteArray("\xd9\xa4\xd9\xa5") << false << 0.0;
}

void tst_GpxReader::coordinateText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(double, value);

    // A German default locale (decimal comma) must not change what a file means.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        int skipped = 0;
        const Points points = readDocument(onePointDocument(text, "4.5"), &skipped);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(skipped, valid ? 0 : 1);
        QCOMPARE(points.size(), valid ? 1 : 0);
        if (valid) {
            // Bit for bit what the toolkit's conversion gives, the sign of zero included.
            QCOMPARE(bitsOf(points.first().latitude), bitsOf(value));
            QCOMPARE(points.first().longitude, 4.5);
        }
    }
}

void tst_GpxReader::coordinatesConvertLikeToDouble()
{
    // Texts as GPX writers make them, from 1 to 17 decimals, compared with QString::toDouble.
    QRandomGenerator random(20240501);
    QByteArray document = "<gpx>";
    Points expected;
    for (int i = 0; i < 4000; ++i) {
        const int decimals = 1 + i % 17;
        const double lat = random.bounded(180.0) - 90.0;
        const double lon = random.bounded(360.0) - 180.0;
        const QByteArray latText = QByteArray::number(lat, 'f', decimals);
        const QByteArray lonText = QByteArray::number(lon, 'f', 17 - decimals + 1);
        document += "<trkpt lat=\"" + latText + "\" lon=\"" + lonText + "\"/>";
        expected.append(
                {QString::fromLatin1(latText).toDouble(), QString::fromLatin1(lonText).toDouble()});
    }
    document += "</gpx>";
    QVERIFY(samePoints(readDocument(document), expected));
}

void tst_GpxReader::appendDebugLines()
{
    DebugCapture debug;
    Points points;
    readBytes(fixtureBytes("prefixed-elements.gpx"), points);
    // The local name, quoted by the debug stream after its separating blank.
    QCOMPARE(debug.lines(),
             QStringList(
                     {QStringLiteral("Append:  \"trkpt\""), QStringLiteral("Append:  \"trkpt\"")}));
}

void tst_GpxReader::skippedPointsAreNamed()
{
    DebugCapture debug;
    Points points;
    readBytes(fixtureBytes("invalid-coordinates.gpx"), points);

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
    DebugCapture debug;
    Points points;
    const GpxReadResult result = readBytes(fixtureBytes("entity-bomb.gpx"), points);
    QCOMPARE(result.error, QXmlStreamReader::NotWellFormedError);
    QVERIFY2(result.errorString.contains(QLatin1String("entity"), Qt::CaseInsensitive),
             qPrintable(result.errorString));
    // The reader stops inside the second point's name, after that point's start tag.
    QVERIFY(samePoints(points, Points {{1.0, 2.0}, {3.0, 4.0}}));
}

void tst_GpxReader::externalEntityIsNotRead()
{
    const WatchedSecret secret;
    const QByteArray bytes = secret.externalEntityDocument();
    QVERIFY(bytes.contains("secret.txt"));

    DebugCapture debug;
    Points points;
    const GpxReadResult result = readBytes(bytes, points);

    QVERIFY(samePoints(points, Points {{1.0, 2.0}, {3.0, 4.0}}));
    QCOMPARE(result.error, QXmlStreamReader::NoError);
    for (const QString &line : debug.lines())
        QVERIFY2(!line.contains(QLatin1String(WatchedSecret::marker)), qPrintable(line));
    QVERIFY2(!secret.wasOpened(), "the secret file was opened while the GPX file was read");
}

void tst_GpxReader::boundOnPoints_data()
{
    QTest::addColumn<qint64>("pointsInFile");
    QTest::newRow("exactly the bound") << qint64(maxTrackPoints);
    QTest::newRow("one past the bound") << qint64(maxTrackPoints) + 1;
    // About 2 GB of GPX: the reader must stop long before the end.
    QTest::newRow("fifty million") << qint64(50000000);
}

void tst_GpxReader::boundOnPoints()
{
    QFETCH(qint64, pointsInFile);
    const bool tooMany = pointsInFile > maxTrackPoints;
    // Four million "Append: " lines would be most of the time.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    GeneratedGpx device(pointsInFile);
    Points points;
    points.append({1.0, 2.0}); // the bound counts what this document adds
    const GpxReadResult result = ::readTrackPoints(&device, points);
    QLoggingCategory::setFilterRules(QString());

    QCOMPARE(result.tooManyPoints, tooMany);
    QVERIFY2(result.error == QXmlStreamReader::NoError, qPrintable(result.errorString));
    QCOMPARE(points.size(), maxTrackPoints + 1);
    QCOMPARE(points.first(), (TrackPoint {1.0, 2.0}));
    for (const qint64 i : {qint64(0), qint64(123456), qint64(maxTrackPoints - 1)})
        QCOMPARE(points.at(int(i) + 1), GeneratedGpx::point(i));
    if (tooMany) {
        // Read up to the first point past the bound and a buffer's worth beyond, no further.
        const qint64 needed = (qint64(maxTrackPoints) + 1) * GeneratedGpx::recordLength;
        QVERIFY2(device.served < needed + (1 << 20), qPrintable(QString::number(device.served)));
    }
}

QTEST_GUILESS_MAIN(tst_GpxReader)
#include "tst_gpxreader.moc"
