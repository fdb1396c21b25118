// Any bytes as a GPX file: the reader must return, every point it keeps must be a position, and
// it must keep exactly what the plain rule gives: each trkpt whose lat and lon convert with
// QString::toDouble to finite values within ±90 and ±180, bit for bit.

#include "fuzzsetup.h"
#include "track/gpxreader.h"

#include <QBuffer>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

struct Reference
{
    QVector<TrackPoint> points;
    int skippedPoints = 0;
    QXmlStreamReader::Error error = QXmlStreamReader::NoError;
};

bool coordinate(QStringView text, double limit, double *value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value) && std::fabs(*value) <= limit;
}

Reference readReference(QIODevice *device)
{
    Reference result;
    QXmlStreamReader reader(device);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("trkpt"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        TrackPoint point;
        if (coordinate(attributes.value(QLatin1String("lat")), 90.0, &point.latitude)
            && coordinate(attributes.value(QLatin1String("lon")), 180.0, &point.longitude))
            result.points.append(point);
        else
            ++result.skippedPoints;
    }
    result.error = reader.error();
    return result;
}

bool sameBits(const QVector<TrackPoint> &a, const QVector<TrackPoint> &b)
{
    return a.size() == b.size()
            && (a.isEmpty()
                || std::memcmp(a.constData(), b.constData(), a.size() * sizeof(TrackPoint)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    disableDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);

    QVector<TrackPoint> points;
    points.append(TrackPoint {1.0, 2.0}); // the reader appends; what was there stays
    const GpxReadResult result = readTrackPoints(&buffer, points);

    FUZZ_CHECK(!points.isEmpty() && points.first() == (TrackPoint {1.0, 2.0}));
    for (const TrackPoint &point : points) {
        FUZZ_CHECK(std::isfinite(point.latitude) && std::isfinite(point.longitude));
        FUZZ_CHECK(point.latitude >= -90.0 && point.latitude <= 90.0);
        FUZZ_CHECK(point.longitude >= -180.0 && point.longitude <= 180.0);
    }
    FUZZ_CHECK((result.error == QXmlStreamReader::NoError) == result.errorString.isEmpty());

    QBuffer again(&bytes);
    again.open(QIODevice::ReadOnly);
    const Reference reference = readReference(&again);
    points.removeFirst();
    FUZZ_CHECK(sameBits(points, reference.points));
    FUZZ_CHECK(result.skippedPoints == reference.skippedPoints);
    FUZZ_CHECK(result.error == reference.error);
    return 0;
}
