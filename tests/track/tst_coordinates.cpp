#include "track/coordinates.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstdio>

// The coordinate texts must not follow the default locale: each check runs in C and in
// German, where the decimal separator is a comma and thousands are grouped with full stops.
class tst_Coordinates : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }
    void fixedNotation_data();
    void fixedNotation();
    void followsPrintf();
};

void tst_Coordinates::fixedNotation_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("fixed");

    // The examples of the notation, then rounding, signs and magnitudes.
    QTest::newRow("52.370216") << 52.370216 << "52.370216";
    QTest::newRow("4.9") << 4.9 << "4.900000";
    QTest::newRow("-0.1277583") << -0.1277583 << "-0.127758";
    QTest::newRow("0.00001234") << 0.00001234 << "0.000012";
    QTest::newRow("4.895168") << 4.895168 << "4.895168";
    QTest::newRow("151.209296") << 151.209296 << "151.209296";
    QTest::newRow("13") << 13.0 << "13.000000";
    QTest::newRow("zero") << 0.0 << "0.000000";
    // The toolkit drops the sign of an exact negative zero (printf keeps it); the same number.
    QTest::newRow("negative zero") << -0.0 << "0.000000";
    QTest::newRow("rounds up") << 52.3702166 << "52.370217";
    QTest::newRow("rounds to a whole number") << 179.9999996 << "180.000000";
    QTest::newRow("negative, rounds away") << -33.8688208 << "-33.868821";
    QTest::newRow("negative below a millionth") << -0.0000004 << "-0.000000";
    QTest::newRow("-180") << -180.0 << "-180.000000";
    QTest::newRow("90") << 90.0 << "90.000000";
    QTest::newRow("a ten-thousandth") << 0.0001 << "0.000100";
    QTest::newRow("rounds up to a ten-thousandth") << 0.000099999996 << "0.000100";
    QTest::newRow("thousands not grouped") << 123456.7 << "123456.700000";
    QTest::newRow("over a million") << 1234567.0 << "1234567.000000";
    QTest::newRow("rounds up to a million") << 999999.5 << "999999.500000";
}

void tst_Coordinates::fixedNotation()
{
    QFETCH(double, value);
    QFETCH(QString, fixed);
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        QCOMPARE(fixedCoordinate(value), fixed);
    }
}

void tst_Coordinates::followsPrintf()
{
    // The notation is printf's "%.6f" in the C locale, over the whole range of coordinates and
    // down to values far below a millionth.
    QRandomGenerator random(4711);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::pow(10.0, random.bounded(-8, 7));
        const double value = (random.generateDouble() * 2.0 - 1.0) * scale;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.6f", value);
        QVERIFY2(fixedCoordinate(value) == QLatin1String(expected),
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(expected),
                                                         fixedCoordinate(value))));
    }
}

QTEST_GUILESS_MAIN(tst_Coordinates)
#include "tst_coordinates.moc"
