/*
 * Turns a set of samples into order statistics and a one-line text. Samples may come in any order:
 * percentile and spreadOf sort their own by-value copy and then read it through sortedPercentile,
 * which relies on that order.
 */
#include "benchstats.h"

#include <algorithm>
#include <cmath>

namespace {
double sortedPercentile(const QVector<double> &sorted, double p)
{
    if (sorted.isEmpty())
        return 0;
    // For {1, 2, 3, 4} and p = 25 the rank is 0.25 * 3 = 0.75, giving 1 + (2 - 1) * 0.75 = 1.75.
    const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * (sorted.size() - 1);
    const int below = int(std::floor(rank));
    // At p = 100 below is already the last index, so the cap keeps above inside the vector.
    const int above = std::min(below + 1, int(sorted.size()) - 1);
    return sorted.at(below) + (sorted.at(above) - sorted.at(below)) * (rank - below);
}
} // namespace

double percentile(QVector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return sortedPercentile(values, p);
}

double median(const QVector<double> &values)
{
    return percentile(values, 50);
}

Spread spreadOf(QVector<double> values)
{
    Spread spread;
    if (values.isEmpty())
        return spread;
    std::sort(values.begin(), values.end());
    spread.count = values.size();
    spread.min = values.first();
    spread.p25 = sortedPercentile(values, 25);
    spread.median = sortedPercentile(values, 50);
    spread.p75 = sortedPercentile(values, 75);
    spread.p99 = sortedPercentile(values, 99);
    spread.max = values.last();
    return spread;
}

QString spreadText(const Spread &spread, int decimals)
{
    const auto number = [decimals](double value) { return QString::number(value, 'f', decimals); };
    return QStringLiteral("median %1 (min %2, p25-p75 %3-%4, max %5)")
            .arg(number(spread.median), number(spread.min), number(spread.p25), number(spread.p75),
                 number(spread.max));
}
