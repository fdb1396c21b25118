#include "benchtracks.h"

#include <cmath>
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
        heading += turn(random) + 0.002 * std::sin(i / 5000.0);
        latitude += 4.0 / 111320.0 * std::cos(heading);
        longitude += 4.0 / (111320.0 * std::cos(latitude * M_PI / 180.0)) * std::sin(heading);
    }
    return points;
}
