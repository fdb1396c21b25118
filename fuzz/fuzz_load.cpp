// Any bytes as a GPX file, along the whole load path: the reader, then the track script that
// draws the points. The script's array is read back with a parser of its own and must hold
// every point read, in order, each coordinate as a plain JavaScript number within rounding of
// the six decimals the script writes.

#include "fuzzsetup.h"
#include "map/mapscripts.h"
#include "track/gpxreader.h"

#include <QBuffer>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Reads [[lat, lon],[lat, lon],...] from text at *at, numbers as JavaScript writes decimals.
class ArrayReader
{
public:
    ArrayReader(const QString &text, int at) : text(text), at(at) { }

    bool pairs(QVector<TrackPoint> *points)
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        do {
            TrackPoint point;
            if (!take('[') || !number(&point.latitude) || !take(',') || !number(&point.longitude)
                || !take(']'))
                return false;
            points->append(point);
        } while (take(','));
        return take(']');
    }

private:
    void blanks()
    {
        while (at < text.size() && text.at(at).isSpace())
            ++at;
    }
    bool take(char c)
    {
        blanks();
        if (at < text.size() && text.at(at) == QLatin1Char(c)) {
            ++at;
            return true;
        }
        return false;
    }
    // A decimal literal: optional minus, digits, optional fraction, optional exponent. No
    // "nan", no "inf", no decimal comma: the page would read those as something else.
    bool number(double *value)
    {
        blanks();
        const int start = at;
        const auto digits = [&] {
            const int from = at;
            while (at < text.size() && text.at(at).isDigit() && text.at(at).unicode() < 128)
                ++at;
            return at > from;
        };
        if (at < text.size() && text.at(at) == QLatin1Char('-'))
            ++at;
        if (!digits())
            return false;
        if (at < text.size() && text.at(at) == QLatin1Char('.') && (++at, !digits()))
            return false;
        if (at < text.size()
            && (text.at(at) == QLatin1Char('e') || text.at(at) == QLatin1Char('E'))) {
            ++at;
            if (at < text.size()
                && (text.at(at) == QLatin1Char('-') || text.at(at) == QLatin1Char('+')))
                ++at;
            if (!digits())
                return false;
        }
        *value = std::strtod(text.mid(start, at - start).toLatin1().constData(), nullptr);
        return true;
    }

    const QString &text;
    int at;
};

// Six decimals: half a unit of the sixth place, and the rounding of the printed value itself.
bool within(double written, double value)
{
    return std::fabs(written - value) <= 0.5e-6 + 1e-12 * (1.0 + std::fabs(value));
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
    const GpxReadResult result = readTrackPoints(&buffer, points);
    FUZZ_CHECK(!result.tooManyPoints && points.size() <= maxTrackPoints);

    const QString script = trackScript(points);
    const QString declaration = QStringLiteral("latlngs = ");
    const int at = script.indexOf(declaration);
    FUZZ_CHECK(at >= 0);
    QVector<TrackPoint> drawn;
    FUZZ_CHECK(ArrayReader(script, at + declaration.size()).pairs(&drawn));
    FUZZ_CHECK(drawn.size() == points.size());
    for (int i = 0; i < points.size(); ++i) {
        FUZZ_CHECK(within(drawn[i].latitude, points[i].latitude));
        FUZZ_CHECK(within(drawn[i].longitude, points[i].longitude));
    }
    return 0;
}
