#include "mapscripts.h"

#include <algorithm>
#include <cstring>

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
// shows (any value below zero, even one that rounds to zero; not a negative zero). False from
// 2^40 on (no coordinate; also infinities and NaN): those take the toolkit's own formatting.
struct Millionths
{
    quint64 units;
    bool negative;
};

// mantissa * 10^6 shifted right by bits (12 to 126), truncated. The product (below 2^73) is
// taken in two halves of 32-bit weight, since standard C++ has no 128-bit integer.
quint64 shiftedMillionths(quint64 mantissa, int bits)
{
    const quint64 low = (mantissa & 0xffffffffu) * 1000000u; // below 2^52
    const quint64 high = (mantissa >> 32) * 1000000u;        // below 2^41, weighs 2^32
    if (bits < 32)
        return (high << (32 - bits)) + (low >> bits);
    bits -= 32;
    return bits < 64 ? (high + (low >> 32)) >> bits : 0;
}

bool toMillionths(double value, Millionths *result)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = int(bits >> 52) & 0x7ff;
    if (biased >= 1023 + 40) // 2^40 and more (beyond 1e12), infinities, NaN
        return false;
    result->negative = value < 0;
    quint64 mantissa = bits & ((quint64(1) << 52) - 1);
    int shift; // |value| = mantissa / 2^shift
    if (biased == 0) {
        shift = 1074; // subnormal or zero
    } else {
        mantissa |= quint64(1) << 52;
        shift = 1075 - biased; // > 12 here
    }
    if (shift >= 128 || mantissa == 0) { // below 2^-75: rounds to zero
        result->units = 0;
        return true;
    }
    // The millionths and the first dropped bit; adding that bit rounds half up.
    const quint64 halves = shiftedMillionths(mantissa, shift - 1);
    result->units = (halves + 1) >> 1;
    return true;
}

int decimalDigits(quint64 value)
{
    int digits = 1;
    for (; value >= 100; value /= 100)
        digits += 2;
    return value >= 10 ? digits + 1 : digits;
}

qint64 fixedLength(double value)
{
    Millionths m;
    if (!toMillionths(value, &m))
        return fixedCoordinate(value).size();
    return (m.negative ? 1 : 0) + decimalDigits(m.units / 1000000) + 7;
}

// "00" to "99"
constexpr char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233"
                              "34353637383940414243444546474849505152535455565758596061626364656667"
                              "6869707172737475767778798081828384858687888990919293949596979899";

// Writes the last `count` digits of value (count even) ending at end.
inline void writeDigitPairs(QChar *end, quint64 value, int count)
{
    for (; count > 0; count -= 2, value /= 100) {
        const char *pair = digitPairs + 2 * (value % 100);
        *--end = QLatin1Char(pair[1]);
        *--end = QLatin1Char(pair[0]);
    }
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
    const quint64 fraction = m.units % 1000000;
    QChar *const wholeEnd = out + decimalDigits(whole);
    QChar *p = wholeEnd;
    for (; whole >= 100; whole /= 100) {
        const char *pair = digitPairs + 2 * (whole % 100);
        *--p = QLatin1Char(pair[1]);
        *--p = QLatin1Char(pair[0]);
    }
    if (whole >= 10) {
        *--p = QLatin1Char(digitPairs[2 * whole + 1]);
        *--p = QLatin1Char(digitPairs[2 * whole]);
    } else {
        *--p = QLatin1Char(char('0' + whole));
    }
    *wholeEnd = QLatin1Char('.');
    writeDigitPairs(wholeEnd + 7, fraction, 6);
    return wholeEnd + 7;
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
