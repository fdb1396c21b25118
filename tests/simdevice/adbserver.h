#ifndef ADBSERVER_H
#define ADBSERVER_H

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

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
    QString serial = QStringLiteral("rovadel-sim");

    QJsonObject toJson() const;
};

// A loopback server that speaks enough of the adb client-server protocol for the real adb
// client to find one device and run shell commands on it. Every request is written as one
// JSON line to the record sink when it has been answered.
class AdbServer : public QObject
{
    Q_OBJECT

public:
    explicit AdbServer(QObject *parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;

    DeviceMode mode;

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
};

#endif // ADBSERVER_H
