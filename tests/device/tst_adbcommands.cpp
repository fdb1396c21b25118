// The companion app's two commands as texts and as the arguments adb receives for them, in a
// German default locale: every number that reaches adb stays in C notation. tst_adbrunner sends
// them through the window to a fake adb.

#include "device/adbcommands.h"

#include <QLocale>
#include <QtTest>

namespace {

// Only letters, digits, full stops, commas, colons, minus signs, underscores, slashes and blanks.
bool plainForTheShell(const QString &command)
{
    for (const QChar c : command) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !QStringLiteral(".,:-_/ ").contains(c))
            return false;
    }
    return true;
}

} // namespace

class tst_AdbCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void broadcastText_data();
    void broadcastText();
    void launchCommand();
};

void tst_AdbCommands::broadcastText_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("tail");

    QTest::newRow("Berlin at 60") << 52.52 << 13.405 << 60.0
                                  << "geo:52.520000,13.405000 --ei speed 60";
    QTest::newRow("negative") << -33.8688 << -70.6693 << 60.0
                              << "geo:-33.868800,-70.669300 --ei speed 60";
    QTest::newRow("rounded to 6 decimals")
            << 48.8583706 << 2.2944813 << 60.0 << "geo:48.858371,2.294481 --ei speed 60";
    QTest::newRow("origin") << 0.0 << 0.0 << 60.0 << "geo:0.000000,0.000000 --ei speed 60";
    QTest::newRow("speed 0") << 52.52 << 13.405 << 0.0 << "geo:52.520000,13.405000 --ei speed 0";
    QTest::newRow("top speed") << 52.52 << 13.405 << 130.0
                               << "geo:52.520000,13.405000 --ei speed 130";
    QTest::newRow("fraction truncated")
            << 52.52 << 13.405 << 59.9 << "geo:52.520000,13.405000 --ei speed 59";
    QTest::newRow("toward zero") << 52.52 << 13.405 << -0.5
                                 << "geo:52.520000,13.405000 --ei speed 0";
}

void tst_AdbCommands::broadcastText()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(double, speed);
    QFETCH(QString, tail);

    const QString command =
            QLatin1String("am broadcast -n org.quelbo.rovadel/.MockLocationReceiver "
                          "-a org.quelbo.rovadel.ACTION_SET_LOCATION -d ")
            + tail;
    const QString broadcast = locationBroadcast(latitude, longitude, speed);
    QCOMPARE(broadcast, QLatin1String("shell \"") + command + QLatin1Char('"'));
    // adb gets two arguments, the second the whole command for the device's shell, which finds
    // nothing in it that it treats specially.
    QCOMPARE(adbArguments(broadcast), QStringList({QStringLiteral("shell"), command}));
    QVERIFY2(plainForTheShell(command), qPrintable(command));
}

void tst_AdbCommands::launchCommand()
{
    const QString launch = ::launchCommand();
    QCOMPARE(launch, QStringLiteral("shell am start -n org.quelbo.rovadel/.MainActivity"));
    QCOMPARE(adbArguments(launch),
             QStringList({"shell", "am", "start", "-n", "org.quelbo.rovadel/.MainActivity"}));
    QVERIFY(plainForTheShell(launch));
}

QTEST_GUILESS_MAIN(tst_AdbCommands)
#include "tst_adbcommands.moc"
