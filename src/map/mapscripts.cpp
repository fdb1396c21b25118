#include "mapscripts.h"

#include <algorithm>
#include <cmath>

QString fixedCoordinate(double value)
{
    return QString::number(value, 'f', 6);
}

QString generalCoordinate(double value)
{
    return QStringLiteral("%1").arg(value);
}

namespace {

const QLatin1String trackScriptHead("var latlngs = [");
const QLatin1String trackScriptTail("];"
                                    "if (typeof polyline === 'undefined') {"
                                    "  polyline = L.polyline(latlngs);"
                                    "  polyline.addTo(map);"
                                    "} else {"
                                    "  polyline.setLatLngs(latlngs);"
                                    "}"
                                    "map.fitBounds(polyline.getBounds());");

// A coordinate in fixed notation as millionths: |value| rounded to 6 decimals the way
// QString::number(value, 'f', 6) rounds it (exactly, halves away from zero), and the sign it
// shows (any value below zero, even one that rounds to zero; not a negative zero). False for
// values that text does not hold as plain digits of this size (not finite, or 1e12 and more):
// those take the toolkit's own formatting.
struct Millionths
{
    quint64 units;
    bool negative;
};

bool toMillionths(double value, Millionths *result)
{
    const double magnitude = std::fabs(value);
    if (!(magnitude < 1e12)) // also NaN
        return false;
    result->negative = value < 0;
    if (magnitude == 0) {
        result->units = 0;
        return true;
    }
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent
    const auto mantissa = quint64(std::ldexp(fraction, 53));  // exact: 53 bits
    const int shift = 53 - exponent; // magnitude = mantissa / 2^shift, shift > 12 here
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
    if (shift >= 128) { // below 2^-75: rounds to zero
        result->units = 0;
        return true;
    }
    quint64 units = quint64(scaled >> shift);
    const unsigned __int128 remainder = scaled - (static_cast<unsigned __int128>(units) << shift);
    if (remainder >= (static_cast<unsigned __int128>(1) << (shift - 1)))
        ++units;
    result->units = units;
    return true;
}

int decimalDigits(quint64 value)
{
    int digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

qint64 fixedLength(double value)
{
    Millionths m;
    if (!toMillionths(value, &m))
        return fixedCoordinate(value).size();
    return (m.negative ? 1 : 0) + decimalDigits(m.units / 1000000) + 7;
}

QChar *writeFixed(QChar *out, double value)
{
    Millionths m;
    if (!toMillionths(value, &m)) {
        const QString text = fixedCoordinate(value);
        return std::copy(text.constBegin(), text.constEnd(), out);
    }
    if (m.negative)
        *out++ = QLatin1Char('-');
    quint64 whole = m.units / 1000000;
    auto fraction = quint32(m.units % 1000000);
    QChar *const wholeEnd = out + decimalDigits(whole);
    for (QChar *p = wholeEnd; p != out; whole /= 10)
        *--p = QLatin1Char(char('0' + whole % 10));
    out = wholeEnd;
    *out++ = QLatin1Char('.');
    for (int i = 5; i >= 0; --i, fraction /= 10)
        out[i] = QLatin1Char(char('0' + fraction % 10));
    return out + 6;
}

QChar *writeLatin1(QChar *out, QLatin1String text)
{
    for (const char c : text)
        *out++ = QLatin1Char(c);
    return out;
}

} // namespace

QString trackScript(const QVector<TrackPoint> &points, qint64 maxLength)
{
    // Sized exactly first, then written in place: a 1M-point script is 22M characters, and
    // growing it (or joining per-point strings) would copy it several times over.
    qint64 length = trackScriptHead.size() + trackScriptTail.size();
    for (const TrackPoint &point : points)
        length += fixedLength(point.latitude) + fixedLength(point.longitude) + 5; // "[, ],"
    if (!points.isEmpty())
        --length; // no comma after the last pair
    if (length > maxLength)
        return QString();

    QString script(int(length), Qt::Uninitialized);
    QChar *out = writeLatin1(script.data(), trackScriptHead);
    for (const TrackPoint &point : points) {
        *out++ = QLatin1Char('[');
        out = writeFixed(out, point.latitude);
        *out++ = QLatin1Char(',');
        *out++ = QLatin1Char(' ');
        out = writeFixed(out, point.longitude);
        *out++ = QLatin1Char(']');
        *out++ = QLatin1Char(',');
    }
    if (!points.isEmpty())
        --out;
    out = writeLatin1(out, trackScriptTail);
    Q_ASSERT(out == script.constData() + script.size());
    return script;
}

QString followScript(const TrackPoint &point)
{
    // Six decimals, as in the track script: six significant digits would move the marker in
    // steps of up to 110 m wherever a longitude has three integer digits.
    const QString lat = fixedCoordinate(point.latitude);
    const QString lon = fixedCoordinate(point.longitude);
    return QStringLiteral("map.setView([%1, %2], 15);").arg(lat, lon)
            + QStringLiteral("marker.setLatLng([%1, %2]);").arg(lat, lon)
            + QLatin1String("marker.update();");
}

QString markerCreateScript()
{
    return QStringLiteral("var marker = L.marker([0, 0]).addTo(map);");
}

QString markerRemoveScript()
{
    return QStringLiteral("map.removeLayer(marker);");
}

QStringList loadCheckScripts()
{
    return {QStringLiteral("console.log('Web page loaded successfully')"),
            QStringLiteral("console.log(document.getElementById('map'))")};
}
