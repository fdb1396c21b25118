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

enum class BridgeRequest { PassThrough, Launch, LocationBroadcast, RestoreLocation };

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

// One coordinate as the window writes it: an optional minus sign, digits, a full stop and six
// decimals, and nothing the number would not write back the same way.
bool parseFixedCoordinate(const QString &text, double *value);

// gps and network carry the mock for apps on Google's fused location; fused where it exists.
QStringList testProviderNames();

// The device's command lines, built from provider names of testProviderNames() and numbers
// only. The prepare script grants the shell the mock location op and adds and enables each
// provider, then gives it the location if one is passed; markers on standard output say what
// worked.
QString prepareProvidersScript(const QStringList &providers,
                               const BroadcastLocation *location = nullptr);
QString setLocationScript(const QStringList &providers, const BroadcastLocation &location);
QString removeProvidersScript(const QStringList &providers);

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
QStringList readBridgeState(const QByteArray &contents);
QByteArray writeBridgeState(const QStringList &providers);

// A command line as the log shows it: words joined by blanks, a word with a blank in quotes.
QString displayCommandLine(const QString &program, const QStringList &arguments);

QString providersReadyText(const QStringList &providers);
QString providersRemovedText();
QString adbNotFoundText();
QString noProviderCommandsText();
QString grantRefusedText();
QString locationRefusedText(const QStringList &providers);

#endif // TESTPROVIDERCOMMANDS_H
