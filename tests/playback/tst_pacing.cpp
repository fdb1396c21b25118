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
    void timelineInterval_data();
    void timelineInterval();
    void timeUntil_data();
    void timeUntil();
    void lateTicksDoNotAddUp();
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

void tst_Pacing::timelineInterval_data()
{
    QTest::addColumn<double>("interval");
    QTest::addColumn<double>("metres");
    QTest::addColumn<double>("speedNow");
    QTest::addColumn<double>("expected");

    QTest::newRow("finite stays") << 600.0 << 10.0 << 130.0 << 600.0;
    QTest::newRow("zero-length step") << 0.0 << 0.0 << 60.0 << 0.0;
    // A tick that began at speed 0 and saw the slider leave 0 during its event processing.
    QTest::newRow("infinite, slider now 60") << infinity << 10.0 << 60.0 << 600.0;
    QTest::newRow("zero length at speed 0, slider now 60") << notANumber << 0.0 << 60.0 << 0.0;
    QTest::newRow("distance not a number") << notANumber << notANumber << 60.0 << 0.0;
    QTest::newRow("infinite, slider still 0") << infinity << 10.0 << 0.0 << 0.0;
}

void tst_Pacing::timelineInterval()
{
    QFETCH(double, interval);
    QFETCH(double, metres);
    QFETCH(double, speedNow);
    QFETCH(double, expected);
    QCOMPARE(::timelineInterval(interval, metres, speedNow), expected);
}

void tst_Pacing::timeUntil_data()
{
    QTest::addColumn<double>("due");
    QTest::addColumn<double>("now");
    QTest::addColumn<int>("expected");

    QTest::newRow("on time") << 600.0 << 3.0 << 597;
    QTest::newRow("rounded to nearest") << 10 / (130 / 3.6) * 1000 << 3.2 << 274;
    QTest::newRow("due now") << 600.0 << 600.0 << 0;
    QTest::newRow("late: at once, never negative") << 600.0 << 950.0 << 0;
    QTest::newRow("below half a millisecond left") << 600.4 << 600.0 << 0;
    QTest::newRow("beyond an int") << 1e12 << 0.0 << std::numeric_limits<int>::max();
    QTest::newRow("not a number") << notANumber << 0.0 << 0;
}

void tst_Pacing::timeUntil()
{
    QFETCH(double, due);
    QFETCH(double, now);
    QFETCH(int, expected);
    QCOMPARE(::timeUntil(due, now), expected);
}

void tst_Pacing::lateTicksDoNotAddUp()
{
    // 92 steps of 276.92 ms, each tick waking 1.6 ms late and arming for the time left: the
    // last step is due where the sum of the travel times puts it, not 92 x 1.6 ms later.
    const double step = 10 / (130 / 3.6) * 1000;
    double now = 0;
    double due = 0;
    for (int i = 0; i < 92; ++i) {
        due += step;
        now += ::timeUntil(due, now) + 1.6;
    }
    QVERIFY2(std::abs(now - due) < 2.2, qPrintable(QString::number(now - due)));
}

QTEST_APPLESS_MAIN(tst_Pacing)
#include "tst_pacing.moc"
