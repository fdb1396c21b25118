/*
 * Makes synthetic tracks for the benches, one as points in memory and one written out as a GPX
 * file. Both are walks whose heading drifts by small random turns drawn from fixed seeds.
 */
#include "benchtracks.h"

#include <QFile>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <random>

QVector<TrackPoint> windingTrack(int count)
{
    std::mt19937 random(20260101);
    std::normal_distribution<double> turn(0.0, 0.15);
    QVector<TrackPoint> points;
    points.reserve(count);
    double latitude = 52.370216, longitude = 4.895168, heading = 0.0;
    for (int i = 0; i < count; ++i) {
        points.append({latitude, longitude});
        // Summed over the steps, the sine turns the heading by up to 0.002 * 5000 * 2 = 20 radians
        // in half a period (about 15708 points) and then back again, so long tracks curl as well
        // as jitter.
        heading += turn(random) + 0.002 * std::sin(i / 5000.0);
        latitude += 4.0 / 111320.0 * std::cos(heading);
        // A degree of longitude shrinks with the cosine of the latitude; dividing by it keeps the
        // step near 4 m in every direction.
        longitude += 4.0 / (111320.0 * std::cos(latitude * M_PI / 180.0)) * std::sin(heading);
    }
    return points;
}

bool writeGpxDrive(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gpx version=\"1.1\" creator=\"rovadel bench\" "
                      "xmlns=\"http://www.topografix.com/GPX/1/1\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
                      "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
                      "<trk><name>Synthetic drive</name><trkseg>\n";
    QRandomGenerator random(11);
    double lat = 47.3, lon = 8.5, ele = 420, heading = 0;
    for (int i = 0; i < count; ++i) {
        // bounded(0.2) lies in [0, 0.2), so taking off 0.1 centres the turn on zero.
        heading += random.bounded(0.2) - 0.1;
        lat += std::cos(heading) * 0.00012;
        lon += std::sin(heading) * 0.00018;
        ele += random.bounded(1.0) - 0.5;
        char line[160];
        // The index is the second: i = 90061 gives 2024-05-02T01:01:01Z. The day stays within 1 to
        // 28.
        const int length = std::snprintf(line, sizeof line,
                                         " <trkpt lat=\"%.6f\" lon=\"%.6f\"><ele>%.1f</ele>"
                                         "<time>2024-05-%02dT%02d:%02d:%02dZ</time></trkpt>\n",
                                         lat, lon, ele, 1 + (i / 86400) % 28, (i / 3600) % 24,
                                         (i / 60) % 60, i % 60);
        text.append(line, length);
        // Writing out past 16 MiB bounds the memory used for large counts. A short write ends the
        // run with the partial file left in place.
        if (text.size() > (1 << 24)) {
            if (file.write(text) != text.size())
                return false;
            text.clear();
        }
    }
    text += "</trkseg></trk>\n</gpx>\n";
    return file.write(text) == text.size();
}
