#ifndef DEVICESHELL_H
#define DEVICESHELL_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What kind of phone the shell plays. The same for every device of one simulated server.
struct Platform
{
    // Below 12 "cmd location" has no "providers" command: it answers "Unknown command:
    // providers" on stdout, exit 255, as Android 11's location shell command does.
    int androidVersion = 14;
    // "appops set" is refused, as on some vendor builds: a SecurityException, exit 255.
    bool grantRefused = false;
    // Test providers this phone will not add (a vendor build without "fused", say):
    // add-test-provider answers an IllegalArgumentException, exit 255.
    QStringList refusedProviders;
    // set-test-provider-location is refused once the provider is added and enabled: a stand-in
    // for a phone that takes the providers but not their locations, an IllegalArgumentException.
    bool locationRefused = false;
    // Whether the companion app (org.quelbo.rovadel) is installed.
    bool appInstalled = true;
};

// ro.build.version.sdk for an Android version (12 is 31, 11 is 30, 6 is 23).
int sdkLevel(int androidVersion);

// One broadcast the companion app's receiver got.
struct AppBroadcast
{
    QString action; // "set-location", "restore" or the intent's action as given
    QString data;   // the intent's data, e.g. "geo:52.520000,13.405000"
    bool hasSpeed = false;
    int speed = 0;        // the "speed" extra
    bool allowed = false; // whether the app was then the selected mock location app
};

struct TestProvider
{
    bool enabled = false; // a new test provider starts disabled
    QStringList flags;    // as add-test-provider received them
};

// One location a test provider took through set-test-provider-location.
struct ProviderLocation
{
    QString provider;
    double latitude = 0;
    double longitude = 0;
    double accuracy = 100; // the platform's default without --accuracy
    qint64 timeMs = 0;     // --time, or the device's clock when it took the location
    bool enabled = false;  // whether the provider was enabled, i.e. whether apps saw it
};

// What one phone keeps from one shell command to the next, until it reboots: the app-op
// modes set with "appops set" and the test providers added.
struct DeviceState
{
    // Keyed "PACKAGE/OP" and "UID/OP", OP as the op's name, e.g. "com.android.shell/MOCK_LOCATION".
    QMap<QString, QString> packageModes;
    QMap<QString, QString> uidModes;
    QMap<QString, TestProvider> testProviders;

    // The companion app's MOCK_LOCATION mode ("default" until "appops set" changes it).
    QString appMockLocationMode() const;

    // The shell's (uid 2000) effective MOCK_LOCATION mode: its uid mode when one is set,
    // otherwise its package mode, otherwise "default" (which refuses, as on Android).
    QString mockLocationMode() const;
    QJsonObject toJson() const;

private:
    QString mockLocationModeOf(const QString &uid, const QString &package) const;
};

// What the simulated device's shell prints for one command line, and the locations its test
// providers took while running it.
struct ShellAnswer
{
    QByteArray standardOutput;
    QByteArray standardError;
    int exitCode = 0;
    QList<ProviderLocation> locations;
    QList<AppBroadcast> appBroadcasts;
};

// A command line as the device's sh reads it: and-lists ("a && b") separated by ";" or new
// lines, each command a list of words. Blanks separate words; single quotes keep everything
// up to the next single quote; double quotes group, a backslash in them escapes only $ ` " \;
// outside quotes a backslash escapes the next character; "#" at a word's start begins a
// comment. Pipes, redirections, "&", "||", subshells and $ or ` expansions are not simulated:
// such a line runs nothing and gets an error (exit 2) rather than a wrong meaning. On a
// syntax error or such a line, error holds sh's message and exitCode its status.
struct CommandList
{
    QList<QList<QStringList>> andLists;
    QString error;
    int exitCode = 0;
};
CommandList parseCommandList(const QString &commandLine);

// Runs a command line on a phone in the given state, as its sh runs it: "a; b" runs both and
// exits with b's status, "a && b" runs b only if a exited 0. The shell knows:
// - "am start -n C" ("Starting: Intent { cmp=C }") and "am broadcast" with -n, -a, -d, -c,
//   --es, --ei, --ez ("Broadcasting: Intent { act=A dat=D flg=0x400000 cmp=C (has extras) }",
//   "Broadcast completed: result=0"), as a phone with the companion app does; also as
//   "cmd activity ...". Without the companion app, "am start -n org.quelbo.rovadel/..." also
//   answers "Error type 3" and "Error: Activity class {org.quelbo.rovadel/CLASS} does not
//   exist." on stderr (exit 0, as am does), and "appops" for the package "Error: No UID for
//   org.quelbo.rovadel in user 0"; with it, its receiver's broadcasts are kept as AppBroadcast.
// - "getprop ro.build.version.sdk" and "getprop ro.build.version.release"; any other name
//   prints an empty line.
// - "appops set [--user 0] PACKAGE|UID OP allow|deny|ignore|default|foreground" (silent, exit
//   0) and "appops get [--user 0] PACKAGE|UID [OP]", also as "cmd appops ...". PACKAGE is
//   com.android.shell (uid 2000) or android (uid 1000); OP is "android:mock_location" or
//   "MOCK_LOCATION" (any "android:..." op is kept too). "get" prints "Uid mode: OP: MODE" for a
//   uid mode, then "OP: MODE" for each package mode, or "No operations." when neither is set.
//   An unknown package: "Error: No UID for P in user 0", exit 255.
// - "cmd location providers add-test-provider P [--requiresNetwork] [--requiresSatellite]
//   [--requiresCell] [--hasMonetaryCost] [--supportsAltitude] [--supportsSpeed]
//   [--supportsBearing] [--powerRequirement N] [--accuracy N]", "remove-test-provider P",
//   "set-test-provider-enabled P true|false", "set-test-provider-location P
//   [--location LAT,LON] [--accuracy M] [--time MS]", silent with exit 0 on success, and
//   "cmd location is-location-enabled" ("true"). Errors as Android's shell command gives them,
//   on stderr with exit 255: an empty line, "Exception occurred while executing 'providers':",
//   then the exception and two stack lines, e.g. "java.lang.SecurityException:
//   com.android.shell from uid 2000 not allowed to perform MOCK_LOCATION" without the grant
//   (modes deny and default; under "ignore" the command silently does nothing, as noteOp
//   then returns false), "java.lang.IllegalArgumentException: Received unexpected option:
//   --x", "java.lang.IllegalArgumentException: Unexpected location format: [1, 2, 3]" (the
//   --location text split at commas, Java's split), "java.lang.NumberFormatException: For
//   input string: \"x\"" (coordinates are Java doubles), "java.lang.IllegalArgumentException:
//   provider doesn't exist: P" for a name the phone does not know, and "P provider is not a
//   test provider" for one of its own providers (gps, network, fused, passive) not added as
//   a test provider. An unknown verb prints "Unknown command: V" on stdout, exit 255.
// - The built-ins "true", "false" and "echo [-n] WORDS".
// - Any other "cmd SERVICE": "cmd: Can't find service: SERVICE", exit 20; any other program:
//   "/system/bin/sh: NAME: not found" on stderr, exit 127.
ShellAnswer answerShellCommand(const QString &commandLine, DeviceState &state,
                               const Platform &platform);

#endif // DEVICESHELL_H
