/*
 * Builds adb commands as single strings that serve both for display and, once adbArguments has
 * split them, as the process's argument list, so double quotes in them only steer that split.
 */
#include "adbcommands.h"

#include "track/coordinates.h"

#include <QCoreApplication>
#include <QProcess>

QString adbTimedOutText()
{
    // Whole seconds by integer division: 10000 ms shows as 10.
    return QCoreApplication::translate("MainWindow",
                                       "adb did not finish within %1 s and was stopped.")
            .arg(adbTimeoutMs / 1000);
}

QString effectiveAdbProgram(const QString &storedPath)
{
    return storedPath.isEmpty() ? QStringLiteral("adb") : storedPath;
}

QString adbCommandLine(const QString &program, const QString &arguments)
{
    return program + QLatin1Char(' ') + arguments;
}

QStringList adbArguments(const QString &arguments)
{
    return QProcess::splitCommand(arguments);
}

QString launchCommand()
{
    return QStringLiteral("shell am start -n org.quelbo.rovadel/.MainActivity");
}

QString locationBroadcast(double latitude, double longitude, double speedKmh)
{
    // The escaped quotes keep everything after "shell" together, so the split gives two arguments.
    // The speed loses its fraction: 4.9 is sent as 4.
    return QStringLiteral("shell \"am broadcast -n org.quelbo.rovadel/.MockLocationReceiver "
                          "-a org.quelbo.rovadel.ACTION_SET_LOCATION -d ")
            + QStringLiteral("geo:%1,%2").arg(fixedCoordinate(latitude), fixedCoordinate(longitude))
            + QStringLiteral(" --ei speed %1\"").arg(int(speedKmh));
}

QString restoreLocationBroadcast()
{
    // Without quotes, the split gives seven separate arguments.
    return QStringLiteral("shell am broadcast -n org.quelbo.rovadel/.MockLocationReceiver -a "
                          "org.quelbo.rovadel.ACTION_RESTORE_LOCATION");
}
