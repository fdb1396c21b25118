#include "playback/pacing.h"

#include <QtTest>

#include <cmath>
#include <limits>

class tst_Pacing : public QObject
{
    Q_OBJECT

private slots:
    void stepInterval_data();
    void stepInterval();
    void rearmInterval_data();
    void rearmInterval();
};

namespace {
const double infinity = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();
} // namespace

void tst_Pacing::stepInterval_data()
{
    QTest::addColumn<double>("metres");
    QTest::addColumn<double>("kmh");
    QTest::addColumn<double>("expected");

    QTest::newRow("10 m at 60 km/h") << 10.0 << 60.0 << 600.0;
    // The speed is divided by 3.6 first: 10 / (130 / 3.6) * 1000, not 10 * 3.6 / 130 * 1000.
    QTest::newRow("10 m at 130 km/h") << 10.0 << 130.0 << 10 / (130 / 3.6) * 1000;
    QTest::newRow("zero length") << 0.0 << 60.0 << 0.0;
    QTest::newRow("speed 0") << 10.0 << 0.0 << infinity;
    QTest::newRow("zero length at speed 0") << 0.0 << 0.0 << notANumber;
    QTest::newRow("distance not a number") << notANumber << 60.0 << notANumber;
}

void tst_Pacing::stepInterval()
{
    QFETCH(double, metres);
    QFETCH(double, kmh);
    QFETCH(double, expected);
    const double interval = ::stepInterval(metres, kmh);
    if (std::isnan(expected))
        QVERIFY(std::isnan(interval));
    else
        QCOMPARE(interval, expected); // the same operations in the same order: bit for bit
}

void tst_Pacing::rearmInterval_data()
{
    QTest::addColumn<double>("interval");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<double>("metres");
    QTest::addColumn<double>("speedNow");
    QTest::addColumn<int>("expected");

    QTest::newRow("60 km/h, 3 ms of work") << 600.0 << qint64(3) << 10.0 << 60.0 << 597;
    QTest::newRow("130 km/h, truncated")
            << 10 / (130 / 3.6) * 1000 << qint64(3) << 10.0 << 130.0 << 273;
    QTest::newRow("work as long as the step") << 600.0 << qint64(600) << 10.0 << 60.0 << 0;
    QTest::newRow("work longer than the step") << 600.0 << qint64(950) << 10.0 << 60.0 << 0;
    QTest::newRow("below 1 ms left") << 600.9 << qint64(600) << 10.0 << 60.0 << 0;
    QTest::newRow("zero-length step") << 0.0 << qint64(2) << 0.0 << 60.0 << 0;
    // A tick that began at speed 0 and saw the slider leave 0 during its event processing.
    QTest::newRow("infinite, slider now 60") << infinity << qint64(5) << 10.0 << 60.0 << 595;
    QTest::newRow("infinite, work longer than the new step")
            << infinity << qint64(700) << 10.0 << 60.0 << 0;
    QTest::newRow("zero length at speed 0, slider now 60")
            << notANumber << qint64(1) << 0.0 << 60.0 << 0;
    QTest::newRow("distance not a number") << notANumber << qint64(1) << notANumber << 60.0 << 0;
    QTest::newRow("beyond an int")
            << 1e12 << qint64(0) << 0.0 << 1.0 << std::numeric_limits<int>::max();
}

void tst_Pacing::rearmInterval()
{
    QFETCH(double, interval);
    QFETCH(qint64, elapsed);
    QFETCH(double, metres);
    QFETCH(double, speedNow);
    QFETCH(int, expected);
    QCOMPARE(::rearmInterval(interval, elapsed, metres, speedNow), expected);
}

QTEST_APPLESS_MAIN(tst_Pacing)
#include "tst_pacing.moc"
