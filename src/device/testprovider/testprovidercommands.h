#ifndef TESTPROVIDERCOMMANDS_H
#define TESTPROVIDERCOMMANDS_H

#include "device/adbcommands.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The test-provider bridge: an adb that turns the companion app's two commands into Android's
// own test location providers (Android 12 and later), so that a phone with nothing installed
// follows Rovadel. These are its pure parts; src/device/testprovider/main.cpp runs them.

// How long the bridge gives the commands of one run, below the caller's adb time-out so that the
// caller always hears why a command failed.
constexpr int bridgeBudgetMs = adbTimeoutMs - 2000;

// adb's leading options, split off the command that follows them.
struct AdbInvocation
{
    QStringList options;    // as given, passed on to the real adb unchanged
    QStringList command;    // the command word and its arguments
    bool understood = true; // false: an option the bridge does not know, or one missing its value
    QString serial;         // -s
    QString transportId;    // -t
    bool usb = false;       // -d
    bool emulator = false;  // -e
    QString host;           // -H
    QString port;           // -P
    QString socket;         // -L
};

AdbInvocation splitAdbInvocation(const QStringList &arguments);

enum class BridgeRequest {
    PassThrough,
    Launch,
    LocationBroadcast,
    LocationOutOfRange, // the window's form, but no place on Earth: never a location command
    RestoreLocation,
};

struct BroadcastLocation
{
    double latitude = 0;
    double longitude = 0;
    int speedKmh = 0;
};

// What the command after the leading options asks for. The launch command and the location
// broadcast are recognised in every form in which adb hands them to the device as the same
// line (five words after "shell", or one argument holding them, or anything between); the
// broadcast is read strictly, and one that does not read is passed through like any command.
BridgeRequest classifyBridgeRequest(const QStringList &command,
                                    BroadcastLocation *location = nullptr);

// One coordinate as the window writes it: an optional minus sign, one to three digits, a full
// stop and six decimals ("-0.000000" included).
bool parseFixedCoordinate(const QString &text, double *value);
bool coordinatesInRange(double latitude, double longitude);

// gps and network carry the mock for apps on Google's fused location; fused where it exists.
QStringList testProviderNames();

// The device's command lines, built from provider names of testProviderNames() and numbers
// only. The prepare script grants the shell the mock location op and adds and enables each
// provider, then gives it the location if one is passed; markers on standard output say what
// worked.
QString prepareProvidersScript(const QStringList &providers,
                               const BroadcastLocation *location = nullptr);
QString setLocationScript(const QStringList &providers, const BroadcastLocation &location);
// Removes the providers; with the companion app, also sends it its restore action.
QString removeProvidersScript(const QStringList &providers, bool companionApp = false);
// The launch's first run: the phone's API level, then the design's own "am start".
QString launchProbeScript();
// Selects the companion app as the phone's mock location app.
QString selectAppScript();

// The device commands of a script, one a line, as a person would type them after "adb shell":
// without the markers the bridge reads the answers by.
QStringList shownDeviceCommands(const QString &script);

// What the device answered to launchProbeScript().
struct LaunchAnswer
{
    bool shellRan = false;
    int sdk = 0;               // ro.build.version.sdk; 0 when it did not read
    bool appInstalled = false; // the companion app's activity started
    QByteArray standardOutput; // without the markers
};
LaunchAnswer readLaunchAnswer(const QByteArray &standardOutput, const QByteArray &standardError);

// Android 12 (API 31) added the shell's test provider commands.
constexpr int firstProviderSdk = 31;

// What the device answered to prepareProvidersScript (or removeProvidersScript).
struct PrepareAnswer
{
    bool shellRan = false; // the device's shell ran the script (otherwise adb itself failed)
    bool granted = false;
    QStringList ready;
    QStringList refused;
    QStringList located;       // took the location passed with the script
    QByteArray standardOutput; // the device's standard output without the markers
};

PrepareAnswer readPrepareAnswer(const QStringList &providers, const QByteArray &standardOutput);

enum class PrepareOutcome {
    AdbFailed, // adb itself failed (no device, no server) and said why
    GrantRefused,
    NoProviderCommands,
    LocationRefused, // providers ready, but none took the location passed with the script
    Ready,
};

PrepareOutcome prepareOutcome(const PrepareAnswer &answer, bool withLocation);

// Whether the device's answer to a location says that providers are missing or not allowed:
// a phone plugged in after the launch, a reboot, a revoked grant.
bool answerAsksForPrepare(const QByteArray &standardError, const QByteArray &standardOutput);

// The state file's name for the device that these options and adb's variables address.
QString bridgeStateName(const AdbInvocation &invocation, const QString &androidSerial,
                        const QString &serverAddress, const QString &serverPort,
                        const QString &serverSocket);

// What the bridge remembers of one device between its runs.
struct BridgeState
{
    QStringList providers;     // test providers the bridge added and enabled
    bool companionApp = false; // the launch found the companion app: broadcasts go to it
    int sdk = 0;               // the phone's API level, 0 when not known
    bool grantRefused = false; // said once; broadcasts go to the phone as they are
    // The window that prepared the phone: its process id and start time (/proc's field 22).
    qint64 ownerPid = 0;
    quint64 ownerStart = 0;
    // Counts the prepares: a watcher left for an earlier one ends when it changes.
    quint64 generation = 0;

    bool operator==(const BridgeState &other) const;
};
// Anything that does not read is left out: a foreign file never names a provider outside
// testProviderNames() and never makes a number out of anything but digits.
BridgeState readBridgeState(const QByteArray &contents);
QByteArray writeBridgeState(const BridgeState &state);

// A process's state letter and start time from its /proc/PID/stat; false if it does not read.
bool readProcessStat(const QByteArray &stat, char *state, quint64 *startTime);

// A command line as the log shows it: words joined by blanks, a word with a blank in quotes.
QString displayCommandLine(const QString &program, const QStringList &arguments);

// Until when the phone follows Rovadel: the end of the window that ran the bridge, or, when
// the location is kept, until "adb restore-location".
enum class Follows { UntilWindowEnds, KeptAfterwards };

QString providersReadyText(const QStringList &providers, Follows follows);
QString appSelectedText(Follows follows);
QString appNotSelectedText();
QString providersRemovedText();
QString adbNotFoundText();
QString noProviderCommandsText();
QString oldAndroidText(int sdk);
QString grantRefusedText();
QString locationRefusedText(const QStringList &providers);
QString outOfRangeText(const BroadcastLocation &location);

#endif // TESTPROVIDERCOMMANDS_H
