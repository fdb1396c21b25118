#ifndef ADBSERVER_H
#define ADBSERVER_H

#include "deviceshell.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QTcpServer;
QT_END_NAMESPACE

// How the simulated device answers; it can change between two requests.
struct DeviceMode
{
    int delayMs = 0;            // wait this long before answering a shell command
    bool noDevice = false;      // report no attached device, as a server without one does
    bool drop = false;          // cut the connection halfway through a shell command's answer
    qint64 outputBytes = -1;    // >= 0: print this many filler bytes instead of the answer
    bool binary = false;        // print the byte values 0 to 255 after "binary:" instead
    bool hasStdoutFile = false; // print the bytes of a file instead
    QByteArray stdoutFileBytes;
    QString stdoutFile;
    bool legacy = false; // leave shell_v2 out of the features (raw "shell:" service)
    // The attached devices, in the order "adb devices" lists them; transport ids count from 1.
    QStringList serials = {QStringLiteral("rovadel-sim")};
    Platform platform; // what kind of phone each of them is

    QJsonObject toJson() const;
};

// A loopback server that speaks enough of the adb client-server protocol for the real adb
// client to find its devices and run shell commands on them. Every request is written as one
// JSON line to the record sink when it has been answered, every location a test provider took
// as a "location" line before it, and a device's state as a "state" line whenever it changed.
class AdbServer : public QObject
{
    Q_OBJECT

public:
    explicit AdbServer(QObject *parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;

    DeviceMode mode;
    // Each device's app-op modes and test providers, by serial.
    QMap<QString, DeviceState> states;

    // Writes a "state" record for the device if it changed since the last one (or always).
    void recordState(const QString &serial, bool always = false);
    // The device forgets its test providers, as a phone does when it restarts; its app-op
    // modes stay. An empty serial reboots every device.
    void reboot(const QString &serial);

    static qint64 monotonicMs();
    // Records go to standard output, one JSON line each, in order. A record is written before
    // its answer is sent, unless the reader has fallen behind by more than the pipe holds.
    static void writeRecord(const QJsonObject &record);
    static void prepareRecordOutput();
    static void finishRecordOutput();

signals:
    // The client asked the server to end (adb kill-server).
    void killRequested();

private:
    QTcpServer *server;
    QMap<QString, QJsonObject> recordedStates;
};

#endif // ADBSERVER_H
