#ifndef SIMDEVICE_H
#define SIMDEVICE_H

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

// Runs rovadel-simdevice for a test: starts it on a free loopback port, points this process's
// adb (and every adb it starts) at it, reads back what the device received and changes how it
// answers while it runs.
class SimulatedDevice
{
public:
    // One request as the device recorded it. Times are milliseconds of the monotonic clock
    // (compare with monotonicMs() or QElapsedTimer::msecsSinceReference()).
    struct Record
    {
        QString service;  // the whole request, e.g. "shell,v2,TERM=xterm,raw:am start ..."
        QString protocol; // "host", "shell_v2", "shell" or "device"
        QString command;  // the shell command line; empty for other requests
        QString answer;   // "okay", "fail" or "dropped"
        QString failure;  // the FAIL message
        int exitCode = -1;
        qint64 receivedMs = 0;
        qint64 answeredMs = 0;
        qint64 receivedEpochMs = 0;
        qint64 answeredEpochMs = 0;
        qint64 stdoutBytes = 0;
        QString serial; // the device the request named; empty for host-wide requests

        bool isShell() const { return protocol.startsWith(QLatin1String("shell")); }
    };

    // One location a device's test provider took (set-test-provider-location), in order.
    struct Location
    {
        QString serial;
        QString provider;
        double latitude = 0;
        double longitude = 0;
        double accuracy = 0;
        qint64 timeMs = 0;     // the location's own time (--time or the device's clock)
        bool enabled = false;  // whether the provider was enabled, i.e. apps saw the location
        qint64 receivedMs = 0; // monotonic clock, when the provider took it
        qint64 receivedEpochMs = 0;
        QString command; // the whole shell command line that carried it
    };

    // One broadcast the companion app's receiver got, in order.
    struct AppBroadcast
    {
        QString serial;
        QString action; // "set-location", "restore" or the action as given
        QString data;
        bool hasLocation = false;
        double latitude = 0;
        double longitude = 0;
        bool hasSpeed = false;
        int speed = 0;
        bool allowed = false; // the app was then the selected mock location app
        qint64 receivedMs = 0;
        QString command;
    };

    // What one device holds now, as its last "state" record gave it.
    struct State
    {
        QString serial;
        QString mockLocation = QStringLiteral("default"); // the shell's MOCK_LOCATION mode
        bool mockLocationAllowed = false;
        QMap<QString, bool> providers; // test providers added, and whether each is enabled
        QMap<QString, QStringList> providerFlags;
        bool appMockLocationAllowed = false; // the companion app is the mock location app
    };

    SimulatedDevice();
    ~SimulatedDevice(); // stops the device and restores the environment
    SimulatedDevice(const SimulatedDevice &) = delete;
    SimulatedDevice &operator=(const SimulatedDevice &) = delete;

    // Starts the device with rovadel-simdevice's options (e.g. {"--delay", "100"}) and sets
    // ANDROID_ADB_SERVER_ADDRESS=127.0.0.1 and ANDROID_ADB_SERVER_PORT in this process.
    bool start(const QStringList &options = QStringList());
    // Ends the device and puts the previous ANDROID_ADB_SERVER_PORT back.
    void stop();
    bool isRunning() const;
    QString errorString() const { return error; }

    quint16 port() const { return serverPort; }
    // This process's environment with the two variables that aim adb at the device.
    QProcessEnvironment environment() const;

    // Control lines as rovadel-simdevice reads them ("delay 100", "no-device on", "normal",
    // ...); returns once the device has applied the line.
    bool control(const QString &line, int timeoutMs = 10000);
    bool setDelay(int ms) { return control(QStringLiteral("delay %1").arg(ms)); }
    bool setNoDevice(bool on) { return control(switchLine("no-device", on)); }
    bool setDrop(bool on) { return control(switchLine("drop", on)); }
    bool setBinary(bool on) { return control(switchLine("binary", on)); }
    bool setLegacy(bool on) { return control(switchLine("legacy", on)); }
    bool setOutputBytes(qint64 bytes); // negative: the normal answers again
    bool setNormal() { return control(QStringLiteral("normal")); }
    bool setAndroidVersion(int version)
    {
        return control(QStringLiteral("android %1").arg(version));
    }
    bool setGrantRefused(bool on) { return control(switchLine("refuse-grant", on)); }
    bool setAppInstalled(bool on) { return control(switchLine("app", on)); }
    // Every device (or the one named) forgets its test providers; app-op modes stay.
    bool reboot(const QString &serial = QString())
    {
        return control((QStringLiteral("reboot ") + serial).trimmed());
    }

    // The attached devices' serials, as started ("--serial A --serial B").
    QStringList serials() const { return deviceSerials; }

    // Everything recorded so far (without waiting), in order.
    QList<Record> records();
    QList<Record> shellRecords();
    QStringList shellCommands();
    // When the device received this shell command first, in ms of the monotonic clock; -1 if
    // it has not.
    qint64 shellReceivedMs(const QString &command);
    // Waits until at least count shell commands have been recorded.
    bool waitForShellCommands(int count, int timeoutMs = 30000);
    // The locations the device's providers took (every device's when serial is empty).
    QList<Location> locations(const QString &serial = QString());
    // Waits until at least count locations have been recorded (for the device, if named).
    bool waitForLocations(int count, const QString &serial = QString(), int timeoutMs = 30000);
    // The broadcasts the companion app got (on every device when serial is empty).
    QList<AppBroadcast> appBroadcasts(const QString &serial = QString());
    bool waitForAppBroadcasts(int count, const QString &serial = QString(), int timeoutMs = 30000);
    // The device's state now (the first device's when serial is empty).
    State state(const QString &serial = QString());
    // Forgets what was recorded so far (requests and locations; states stay).
    void clearRecords();

    static QString program();
    static qint64 monotonicMs();

private:
    static QString switchLine(const char *name, bool on)
    {
        return QLatin1String(name) + (on ? QLatin1String(" on") : QLatin1String(" off"));
    }
    void readOutput();
    bool waitForEvent(const QString &event, int countBefore, int timeoutMs);
    // Reads the device's output, and lets this process's events run, until done() holds.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);

    QProcess *process = nullptr;
    QByteArray pendingOutput;
    QList<QJsonObject> events;
    QList<Record> recorded;
    QList<Location> recordedLocations;
    QList<AppBroadcast> recordedAppBroadcasts;
    QMap<QString, State> states;
    QStringList deviceSerials;
    quint16 serverPort = 0;
    QByteArray previousPort;
    QByteArray previousAddress;
    bool environmentSet = false;
    QString error;
};

#endif // SIMDEVICE_H
