#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include <QString>
#include <QVector>

// The figures a bench prints for a set of samples: the median with its spread.
struct Spread
{
    int count = 0;
    double min = 0;
    double p25 = 0;
    double median = 0;
    double p75 = 0;
    double p99 = 0;
    double max = 0;
};

// The p-th percentile (0 to 100) of values, linearly interpolated between the two nearest
// ranks, so the 50th is the usual median of an even count. 0 for no values.
double percentile(QVector<double> values, double p);
double median(const QVector<double> &values);

Spread spreadOf(QVector<double> values);

// "median 12.3 (min 10.1, p25-p75 11.0-13.0, max 15.2)" with the given decimals.
QString spreadText(const Spread &spread, int decimals = 1);

#endif // BENCHSTATS_H
