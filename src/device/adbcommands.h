#ifndef ADBCOMMANDS_H
#define ADBCOMMANDS_H

#include <QString>
#include <QStringList>

// How long one adb command may run before it is stopped. The test-provider bridge keeps its
// own budget below it, so that its caller always hears why a command failed.
constexpr int adbTimeoutMs = 10000;

// What the log shows after a command that the time-out stopped (in the window's context).
QString adbTimedOutText();

// The program to run: the stored path when one is set, else "adb" through the search path.
QString effectiveAdbProgram(const QString &storedPath);

// What the log view shows for a command: program, one blank, the argument string, unquoted.
QString adbCommandLine(const QString &program, const QString &arguments);

// The argument string cut into adb's arguments: blanks separate words, double quotes group
// them, three quotes in a row stand for one. Never handed to a shell.
QStringList adbArguments(const QString &arguments);

QString launchCommand();
QString locationBroadcast(double latitude, double longitude, double speedKmh);
// The companion app's other action: it removes its test providers.
QString restoreLocationBroadcast();

#endif // ADBCOMMANDS_H
