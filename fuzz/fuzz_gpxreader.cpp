// Any bytes as a GPX file: the reader must return, and every point it keeps must be a position.

#include "fuzzsetup.h"
#include "track/gpxreader.h"

#include <QBuffer>

#include <cmath>
#include <cstdint>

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
    FUZZ_CHECK(result.skippedPoints >= 0);
    FUZZ_CHECK((result.error == QXmlStreamReader::NoError) == result.errorString.isEmpty());
    return 0;
}
