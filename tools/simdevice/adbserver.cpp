/*
 * Plays the server side of the adb protocol on the local host and answers shell requests for
 * simulated devices. AdbServer turns each accepted socket into a Connection, which reads
 * length-prefixed requests, lets a transport request pick a device, and passes one shell command
 * with that device's state to answerShellCommand. DeviceMode shapes the answers: delayed, cut off,
 * replaced by fixed output, or without shell protocol v2. What happened goes to standard output as
 * one JSON record per line, by way of a backlog, so a slow reader does not stall the devices.
 * prepareRecordOutput belongs before serving and finishRecordOutput at the end.
 */
#include "adbserver.h"

#include "deviceshell.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The version of Debian's adb client (1.0.41): any other number makes it kill the server.
const QByteArray serverVersion = "0029";
const QByteArray noDeviceMessage = "no devices/emulators found";
const int packetPayload = 32 * 1024;
// A client that neither closes nor sends anything for this long is let go.
const int lingerMs = 10000;

// The first byte of each shell v2 packet. The values go over the wire, so they cannot be
// renumbered.
enum PacketId : char { Stdin = 0, Stdout = 1, Stderr = 2, Exit = 3, CloseStdin = 4 };

QByteArray lengthPrefixed(const QByteArray &payload)
{
    // The length is four hexadecimal digits: "device" becomes "0006device". Four digits reach
    // ffff, so a payload must not exceed 65,535 bytes.
    return QByteArray::number(payload.size(), 16).rightJustified(4, '0') + payload;
}

QByteArray packet(char id, const QByteArray &data)
{
    // A packet is its id, the data length as four little-endian bytes, then the data. Exit code 1
    // is 03 01 00 00 00 01.
    QByteArray bytes(5, Qt::Uninitialized);
    bytes[0] = id;
    qToLittleEndian<quint32>(quint32(data.size()), bytes.data() + 1);
    return bytes + data;
}

QByteArray shellV2Stream(char id, const QByteArray &data)
{
    QByteArray stream;
    // 70,000 bytes become packets of 32,768, 32,768 and 4,464 bytes. Empty data makes no packet at
    // all.
    for (int at = 0; at < data.size(); at += packetPayload)
        stream += packet(id, data.mid(at, packetPayload));
    return stream;
}

// The first half of the output in whole packets on their own channels, then a packet cut
// off halfway; no exit packet. The client sees the connection die in the middle of an answer.
QByteArray cutShellV2Stream(const ShellAnswer &answer)
{
    // Standard error goes first, in the same order as in a complete answer.
    const QList<QPair<char, QByteArray>> parts = {{Stderr, answer.standardError},
                                                  {Stdout, answer.standardOutput}};
    // With 100 bytes of standard output alone the budget is 50: one whole packet of 50, then a
    // packet that announces the other 50 and ends after 25 of them.
    int budget = (answer.standardError.size() + answer.standardOutput.size()) / 2;
    QByteArray sent;
    for (const auto &part : parts) {
        if (part.second.isEmpty())
            continue;
        // The budget is only half the total, so any answer that is not empty reaches a part that
        // does not fit and ends in a cut packet.
        if (budget >= part.second.size()) {
            sent += packet(part.first, part.second);
            budget -= part.second.size();
            continue;
        }
        if (budget > 0)
            sent += packet(part.first, part.second.left(budget));
        const QByteArray rest = part.second.mid(budget);
        // The five header bytes always stay, so the client learns a length that never arrives in
        // full.
        sent += packet(part.first, rest).left(5 + rest.size() / 2);
        break;
    }
    return sent;
}

QByteArray fillerBytes(qint64 size)
{
    static const QByteArray line =
            "rovadel-simdevice filler output 0123456789 abcdefghijklmnopqrstuvwxyz\n";
    QByteArray bytes;
    bytes.reserve(int(size));
    // The line is 70 bytes long, so a size of 150 gives two whole lines and the first 10 bytes of
    // a third. A size of 0 gives nothing.
    while (bytes.size() + line.size() <= size)
        bytes += line;
    bytes += line.left(int(size - bytes.size()));
    return bytes;
}

QByteArray allByteValues()
{
    // Seven letters and signs plus 256 values make 263 bytes, among them NUL, line ends and
    // sequences that are not valid UTF-8.
    QByteArray bytes("binary:");
    for (int value = 0; value < 256; ++value)
        bytes += char(value);
    return bytes;
}

QString features(const DeviceMode &mode)
{
    const QString common = QStringLiteral("cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,"
                                          "fixed_push_symlink_timestamp,abb_exec,remount_shell");
    // The client chooses its shell request by this list. handleDeviceService refuses v2 in legacy
    // mode, so the two have to agree.
    return mode.legacy ? common : QStringLiteral("shell_v2,") + common;
}

// Serves one client from its first request to the end of its socket and then deletes itself. The
// server is its parent, so the plain pointer back to it stays valid.
class Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, AdbServer *server)
        : QObject(server), socket(socket), server(server)
    {
        // The socket now belongs to this object and goes with it.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        // Deferred because the signal comes from the socket, which is a child of the object to be
        // deleted.
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        linger.setSingleShot(true);
        // The timer is first started after an answer, so it never cuts off a client that is still
        // asking or waiting. Inside the lambda this-> is needed, as the constructor's parameter
        // hides the member.
        connect(&linger, &QTimer::timeout, this, [this] {
            this->socket->abort();
            deleteLater();
        });
    }

private:
    // Moves only forward. A host question goes from Host straight to Answered; a transport request
    // leads to Transport, where the next request is for the device, and a shell command passes
    // through Answering. Only the first two states parse input.
    enum class State { Host, Transport, Answering, Answered };

    void onReadyRead()
    {
        // TCP may split or join requests at any byte. The rest of an incomplete request waits in
        // buffer, and the loop takes a transport request and a shell request that arrive together.
        buffer += socket->readAll();
        while (state == State::Host || state == State::Transport) {
            if (buffer.size() < 4)
                return;
            bool ok = false;
            // "0009host:kill" announces nine bytes. If only "0009host" has arrived, the check
            // below waits for more and leaves the buffer as it is.
            const int length = buffer.left(4).toInt(&ok, 16);
            if (!ok) {
                fail(QByteArray("invalid length"), true);
                return;
            }
            if (buffer.size() < 4 + length)
                return;
            const QByteArray request = buffer.mid(4, length);
            // Removed before handling, so the loop finds the next request at the front.
            buffer.remove(0, 4 + length);
            handleRequest(QString::fromUtf8(request));
        }
        // Whatever the client sends after its shell request (stdin data, the close-stdin
        // packet) is read and dropped; closing on unread input would reset the connection.
        buffer.clear();
        // Each arrival after the answer starts the wait anew, so only a silent client is let go.
        if (state == State::Answered)
            linger.start(lingerMs);
    }

    void startRecord(const QString &service, const QString &protocol)
    {
        // Starts empty so that no field of the previous request remains. That is why the shell
        // request has to enter the serial again.
        record = QJsonObject();
        record.insert(QStringLiteral("event"), QStringLiteral("request"));
        record.insert(QStringLiteral("service"), service);
        record.insert(QStringLiteral("protocol"), protocol);
        record.insert(QStringLiteral("receivedMs"), double(AdbServer::monotonicMs()));
        record.insert(QStringLiteral("receivedEpochMs"),
                      double(QDateTime::currentMSecsSinceEpoch()));
    }

    // Written before the answer goes out, so a client that has ended finds its record.
    void finishRecord(const QString &answer)
    {
        record.insert(QStringLiteral("answer"), answer);
        record.insert(QStringLiteral("answeredMs"), double(AdbServer::monotonicMs()));
        record.insert(QStringLiteral("answeredEpochMs"),
                      double(QDateTime::currentMSecsSinceEpoch()));
        AdbServer::writeRecord(record);
    }

    // With withPayload false the answer is the bare word OKAY, without even a zero length.
    void okay(const QByteArray &payload, bool withPayload, bool close)
    {
        finishRecord(QStringLiteral("okay"));
        socket->write(withPayload ? "OKAY" + lengthPrefixed(payload) : QByteArray("OKAY"));
        if (close)
            closeAfterWriting();
    }

    void fail(const QByteArray &message, bool close)
    {
        record.insert(QStringLiteral("failure"), QString::fromUtf8(message));
        finishRecord(QStringLiteral("fail"));
        socket->write("FAIL" + lengthPrefixed(message));
        if (close)
            closeAfterWriting();
    }

    // The client reads until the end of the stream, so the answer ends with a half close once
    // every byte has left; its own close (or stdin packets) may still follow and are read.
    void closeAfterWriting()
    {
        // Ends the parsing loop in onReadyRead.
        state = State::Answered;
        linger.start(lingerMs);
        // With nothing waiting, no bytesWritten signal would follow, so the half close has to
        // happen at once.
        if (socket->bytesToWrite() == 0) {
            shutdownWriting();
            return;
        }
        // QTcpSocket keeps its own write buffer, which a shutdown of the descriptor does not know
        // about. Shutting down before it is empty would lose the end of the answer.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (socket->bytesToWrite() == 0)
                shutdownWriting();
        });
    }

    void shutdownWriting()
    {
        // bytesWritten can report an empty buffer more than once; the flag keeps this to one
        // shutdown. Closing through Qt would end reading as well.
        if (!halfClosed && socket->state() == QAbstractSocket::ConnectedState) {
            halfClosed = true;
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        }
    }

    // The device a transport request selects: "" for the only one, "serial:S" or "id:N".
    static bool transportSelector(const QString &request, QString *selector)
    {
        static const QStringList anyDevice = {
                QStringLiteral("host:transport-any"),   QStringLiteral("host:transport-usb"),
                QStringLiteral("host:transport-local"), QStringLiteral("host:tport:any"),
                QStringLiteral("host:tport:usb"),       QStringLiteral("host:tport:local")};
        if (anyDevice.contains(request)) {
            selector->clear();
            return true;
        }
        // The request's name is replaced by a short tag: "host:tport:serial:ABC" gives
        // "serial:ABC" and "host:transport-id:2" gives "id:2". findDevice understands only these
        // tags and the empty selector.
        const QList<QPair<QString, QString>> prefixes = {
                {QStringLiteral("host:transport:"), QStringLiteral("serial:")},
                {QStringLiteral("host:tport:serial:"), QStringLiteral("serial:")},
                {QStringLiteral("host:transport-id:"), QStringLiteral("id:")},
                {QStringLiteral("host:tport:id:"), QStringLiteral("id:")}};
        for (const auto &prefix : prefixes) {
            if (request.startsWith(prefix.first)) {
                *selector = prefix.second + request.mid(prefix.first.size());
                return true;
            }
        }
        return false;
    }

    // Finds the device a selector names, or the FAIL message a real server gives.
    bool findDevice(const QString &selector, QString *serial, QByteArray *failure) const
    {
        const QStringList &serials = server->mode.serials;
        // Comes before the selector is looked at, so with noDevice set even a known serial gets
        // this message.
        if (server->mode.noDevice || serials.isEmpty()) {
            *failure = noDeviceMessage;
            return false;
        }
        // An empty selector works only while exactly one device exists.
        if (selector.isEmpty()) {
            if (serials.size() > 1) {
                *failure = "more than one device/emulator";
                return false;
            }
            *serial = serials.first();
            return true;
        }
        if (selector.startsWith(QLatin1String("serial:"))) {
            const QString wanted = selector.mid(7);
            if (!serials.contains(wanted)) {
                *failure = QStringLiteral("device '%1' not found").arg(wanted).toUtf8();
                return false;
            }
            *serial = wanted;
            return true;
        }
        bool ok = false;
        // Transport ids are positions in the serial list counted from 1, so "id:2" is the second
        // serial. The device list and the tport answer number them the same way.
        const int id = selector.mid(3).toInt(&ok);
        if (!ok || id < 1 || id > serials.size()) {
            *failure =
                    QStringLiteral("no device with transport id '%1'").arg(selector.mid(3)).toUtf8();
            return false;
        }
        *serial = serials.at(id - 1);
        return true;
    }

    void handleRequest(const QString &request)
    {
        const DeviceMode &mode = server->mode;
        // The same framing carries both kinds of request; after a transport request the next one
        // goes to the chosen device.
        if (state == State::Transport) {
            handleDeviceService(request);
            return;
        }
        startRecord(request, QStringLiteral("host"));

        QString selector;
        QByteArray failure;
        if (transportSelector(request, &selector)) {
            // Stores the device in the member serial, which the shell request on this connection
            // uses later.
            if (!findDevice(selector, &serial, &failure)) {
                fail(failure, true);
                return;
            }
            record.insert(QStringLiteral("serial"), serial);
            finishRecord(QStringLiteral("okay"));
            // The connection stays open here, unlike after the other host requests, and the next
            // request is read as a device service.
            state = State::Transport;
            if (request.startsWith(QLatin1String("host:tport:"))) {
                // A tport request also wants the transport id: eight little-endian bytes straight
                // after OKAY, with no length before them. The first device sends 01 and seven zero
                // bytes.
                QByteArray id(8, '\0');
                qToLittleEndian<quint64>(quint64(mode.serials.indexOf(serial) + 1), id.data());
                socket->write("OKAY" + id);
            } else {
                socket->write("OKAY");
            }
            return;
        }

        // host-serial:SERIAL:what, host-transport-id:N:what, host-usb:what and host-local:what
        // ask about one device; plain host:what about the only one.
        QString query = request;
        if (request.startsWith(QLatin1String("host-serial:"))) {
            // A serial may itself contain a colon, so the question starts after the last one:
            // "host-serial:A:B:features" asks serial "A:B" for "host:features".
            const int colon = request.lastIndexOf(QLatin1Char(':'));
            selector = QStringLiteral("serial:") + request.mid(12, colon - 12);
            query = QStringLiteral("host:") + request.mid(colon + 1);
        } else if (request.startsWith(QLatin1String("host-transport-id:"))) {
            const int colon = request.lastIndexOf(QLatin1Char(':'));
            selector = QStringLiteral("id:") + request.mid(18, colon - 18);
            query = QStringLiteral("host:") + request.mid(colon + 1);
        } else if (request.startsWith(QLatin1String("host-usb:"))
                   || request.startsWith(QLatin1String("host-local:"))) {
            // The selector stays empty here, so these forms mean the only device, as plain host:
            // does.
            query = QStringLiteral("host:") + request.mid(request.indexOf(QLatin1Char(':')) + 1);
        }
        // Answers a question about the selected device, or fails as a real server does.
        auto aboutDevice = [&](const std::function<QByteArray()> &payload) {
            QString device;
            if (!findDevice(selector, &device, &failure)) {
                fail(failure, true);
                return;
            }
            // Set before payload() runs, because the answer to host:get-serialno is read from this
            // member.
            serial = device;
            record.insert(QStringLiteral("serial"), device);
            okay(payload(), true, true);
        };

        if (query == QLatin1String("host:version")) {
            okay(serverVersion, true, true);
        } else if (query == QLatin1String("host:features")) {
            aboutDevice([&] { return features(mode).toUtf8(); });
        } else if (query == QLatin1String("host:host-features")) {
            // Asks about the server itself, so it succeeds even when there is no device.
            okay(features(mode).toUtf8(), true, true);
        } else if (query == QLatin1String("host:devices")
                   || query == QLatin1String("host:devices-l")) {
            QByteArray list;
            // With noDevice set the loop does not run and the client gets a successful but empty
            // list, OKAY0000.
            for (int i = 0; !mode.noDevice && i < mode.serials.size(); ++i) {
                if (query == QLatin1String("host:devices")) {
                    list += (mode.serials.at(i) + QStringLiteral("\tdevice\n")).toUtf8();
                    continue;
                }
                list += QStringLiteral("%1               device product:rovadel_sim "
                                       "model:Rovadel_Simulated_Device "
                                       "device:rovadel_sim transport_id:%2\n")
                                .arg(mode.serials.at(i))
                                .arg(i + 1)
                                .toUtf8();
            }
            okay(list, true, true);
        } else if (query == QLatin1String("host:get-state")) {
            aboutDevice([] { return QByteArray("device"); });
        } else if (query == QLatin1String("host:get-serialno")) {
            aboutDevice([&] { return serial.toUtf8(); });
        } else if (query == QLatin1String("host:kill")) {
            okay(QByteArray(), false, true);
            // Waits for the socket to disconnect, so the OKAY can reach the client before the
            // server is asked to end.
            connect(socket, &QTcpSocket::disconnected, server, &AdbServer::killRequested);
        } else {
            fail("unknown host service", true);
        }
    }

    void handleDeviceService(const QString &request)
    {
        QString command;
        bool v2 = false;
        if (request.startsWith(QLatin1String("shell:"))) {
            command = request.mid(6);
        } else if (request.startsWith(QLatin1String("shell,"))
                   && request.contains(QLatin1Char(':'))) {
            // shell,v2,TERM=xterm,raw:CMD: the options end at the first colon.
            const int colon = request.indexOf(QLatin1Char(':'));
            // The options are compared whole: "shell,v2,raw:ls" is v2, while "shell,raw:ls" is a
            // plain shell request.
            v2 = request.left(colon).split(QLatin1Char(',')).contains(QLatin1String("v2"));
            command = request.mid(colon + 1);
        } else {
            startRecord(request, QStringLiteral("device"));
            fail("unknown service", true);
            return;
        }
        // The client gets a refusal rather than a plain answer, which it would misread as v2
        // packets.
        if (v2 && server->mode.legacy) {
            startRecord(request, QStringLiteral("device"));
            fail("shell protocol v2 not supported", true);
            return;
        }
        startRecord(request, v2 ? QStringLiteral("shell_v2") : QStringLiteral("shell"));
        record.insert(QStringLiteral("command"), command);
        // The device was chosen by an earlier request, whose record is gone by now.
        record.insert(QStringLiteral("serial"), serial);
        // Set before any delay, so whatever arrives while the answer is pending is dropped and not
        // parsed as another request.
        state = State::Answering;
        // Accepts the service at once; mode.delayMs holds back only the output.
        socket->write("OKAY");
        // A copy, so a change of the server's mode during the delay does not reach a request
        // already accepted.
        const DeviceMode mode = server->mode;
        // The client may hang up during the delay, and the connection then deletes itself before
        // the answer is due.
        QPointer<Connection> self(this);
        auto answer = [self, command, v2, mode] {
            if (self)
                self->answerShell(command, v2, mode);
        };
        // Precise: from 2 s on, Qt's default single shot is coarse and may fire 5 % early.
        if (mode.delayMs > 0)
            QTimer::singleShot(mode.delayMs, Qt::PreciseTimer, this, answer);
        else
            answer();
    }

    void answerShell(const QString &command, bool v2, const DeviceMode &mode)
    {
        // states[serial] creates a default state for a device seen for the first time. The
        // location and broadcast records are written next, ahead of the request's own record.
        ShellAnswer answer = answerShellCommand(command, server->states[serial], mode.platform);
        recordLocations(answer.locations);
        recordAppBroadcasts(answer.appBroadcasts);
        // The command has already run, so its records and effects remain; only the output and the
        // exit code are replaced. outputBytes counts from 0 up, with 0 meaning empty output and a
        // negative number meaning off.
        if (mode.hasStdoutFile || mode.binary || mode.outputBytes >= 0) {
            answer.standardError.clear();
            answer.exitCode = 0;
            answer.standardOutput = mode.hasStdoutFile ? mode.stdoutFileBytes
                    : mode.binary                      ? allByteValues()
                                                       : fillerBytes(mode.outputBytes);
        }
        // These sizes are those of the complete answer, even when mode.drop then sends only part
        // of it.
        record.insert(QStringLiteral("exitCode"), answer.exitCode);
        record.insert(QStringLiteral("stdoutBytes"), answer.standardOutput.size());
        record.insert(QStringLiteral("stderrBytes"), answer.standardError.size());

        QByteArray stream;
        if (v2) {
            stream = shellV2Stream(Stderr, answer.standardError)
                    + shellV2Stream(Stdout, answer.standardOutput);
        } else {
            // The plain protocol has one channel and no exit code, so both outputs run together
            // and the code appears in the record alone.
            stream = answer.standardOutput + answer.standardError;
        }

        if (mode.drop) {
            finishRecord(QStringLiteral("dropped"));
            // The command took effect although its answer gets lost, so the new state is still
            // reported.
            server->recordState(serial);
            socket->write(v2 ? cutShellV2Stream(answer) : stream.left(stream.size() / 2));
            // write() only queues the bytes and abort() throws the queue away, so they must be
            // handed to the system in between.
            socket->flush();
            socket->abort();
            deleteLater();
            return;
        }

        finishRecord(QStringLiteral("okay"));
        server->recordState(serial);
        if (v2) {
            // The exit packet comes last, after all output, and holds a single byte: a code of 256
            // would arrive as 0.
            socket->write(stream + packet(Exit, QByteArray(1, char(answer.exitCode))));
            closeAfterWriting();
        } else {
            // Without shell protocol the end of the output is the end of the connection.
            socket->write(stream);
            closeAfterWriting();
        }
    }

    // A record of what the phone did for this request, named event, with the request's fields.
    QJsonObject requestEvent(const QString &name) const
    {
        // Copies from the record of the running request, so startRecord and the command and serial
        // fields have to come first.
        QJsonObject event;
        event.insert(QStringLiteral("event"), name);
        for (const char *field : {"serial", "service", "protocol", "command"})
            event.insert(QLatin1String(field), record.value(QLatin1String(field)));
        return event;
    }

    static void writeReceived(QJsonObject event)
    {
        event.insert(QStringLiteral("receivedMs"), double(AdbServer::monotonicMs()));
        event.insert(QStringLiteral("receivedEpochMs"), double(QDateTime::currentMSecsSinceEpoch()));
        AdbServer::writeRecord(event);
    }

    // One "app" record per broadcast the companion app's receiver got.
    void recordAppBroadcasts(const QList<AppBroadcast> &broadcasts)
    {
        static const QRegularExpression geo(
                QStringLiteral("^geo:(-?[0-9]+(?:\\.[0-9]+)?),(-?[0-9]+(?:\\.[0-9]+)?)$"));
        for (const AppBroadcast &broadcast : broadcasts) {
            QJsonObject event = requestEvent(QStringLiteral("app"));
            event.insert(QStringLiteral("action"), broadcast.action);
            event.insert(QStringLiteral("data"), broadcast.data);
            const QRegularExpressionMatch match = geo.match(broadcast.data);
            // The pattern takes plain decimal numbers only. "geo:48.1,-11.5" yields both
            // coordinates; "geo:48.1,11.5?z=3" does not match and leaves the record with its data
            // text alone.
            if (match.hasMatch()) {
                event.insert(QStringLiteral("latitude"), match.captured(1).toDouble());
                event.insert(QStringLiteral("longitude"), match.captured(2).toDouble());
            }
            // Leaving the field out keeps "no speed given" apart from a speed of 0.
            if (broadcast.hasSpeed)
                event.insert(QStringLiteral("speed"), broadcast.speed);
            event.insert(QStringLiteral("allowed"), broadcast.allowed);
            writeReceived(event);
        }
    }

    // One "location" record per location a provider took, with the request's own fields.
    void recordLocations(const QList<ProviderLocation> &locations)
    {
        for (const ProviderLocation &location : locations) {
            QJsonObject event = requestEvent(QStringLiteral("location"));
            event.insert(QStringLiteral("provider"), location.provider);
            event.insert(QStringLiteral("latitude"), location.latitude);
            event.insert(QStringLiteral("longitude"), location.longitude);
            event.insert(QStringLiteral("accuracy"), location.accuracy);
            event.insert(QStringLiteral("timeMs"), double(location.timeMs));
            event.insert(QStringLiteral("enabled"), location.enabled);
            writeReceived(event);
        }
    }

    QTcpSocket *socket;
    AdbServer *server;
    QString serial; // the device this connection's transport selected
    // Received bytes that do not yet form a whole request.
    QByteArray buffer;
    State state = State::Host;
    // The record of the current request, filled step by step and written by finishRecord.
    QJsonObject record;
    QTimer linger;
    bool halfClosed = false;
};
} // namespace

QJsonObject DeviceMode::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("event"), QStringLiteral("mode"));
    object.insert(QStringLiteral("delayMs"), delayMs);
    object.insert(QStringLiteral("noDevice"), noDevice);
    object.insert(QStringLiteral("drop"), drop);
    object.insert(QStringLiteral("outputBytes"), double(outputBytes));
    object.insert(QStringLiteral("binary"), binary);
    object.insert(QStringLiteral("stdoutFile"), hasStdoutFile ? stdoutFile : QString());
    object.insert(QStringLiteral("legacy"), legacy);
    // The first serial, or an empty string when the list is empty, since value() accepts an index
    // out of range.
    object.insert(QStringLiteral("serial"), serials.value(0));
    object.insert(QStringLiteral("serials"), QJsonArray::fromStringList(serials));
    object.insert(QStringLiteral("android"), platform.androidVersion);
    object.insert(QStringLiteral("grantRefused"), platform.grantRefused);
    object.insert(QStringLiteral("locationRefused"), platform.locationRefused);
    object.insert(QStringLiteral("app"), platform.appInstalled);
    object.insert(QStringLiteral("refusedProviders"),
                  QJsonArray::fromStringList(platform.refusedProviders));
    return object;
}

void AdbServer::recordState(const QString &serial, bool always)
{
    QJsonObject state = states.value(serial).toJson();
    state.insert(QStringLiteral("serial"), serial);
    // An unchanged state is not written again unless the caller insists. On the first call the
    // stored object is empty and differs at least by the serial, so that one goes out.
    if (!always && recordedStates.value(serial) == state)
        return;
    // Stored before the event field is added. Otherwise the stored copy would differ from each new
    // state, and nothing would ever count as unchanged.
    recordedStates.insert(serial, state);
    state.insert(QStringLiteral("event"), QStringLiteral("state"));
    writeRecord(state);
}

void AdbServer::reboot(const QString &serial)
{
    for (const QString &device : mode.serials) {
        // An empty serial reboots all devices; an unknown one matches nothing. Of the state only
        // the test providers are cleared, the rest outlives the reboot.
        if (serial.isEmpty() || device == serial) {
            states[device].testProviders.clear();
            recordState(device);
        }
    }
}

AdbServer::AdbServer(QObject *parent) : QObject(parent), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, [this] {
        // Several clients may be waiting when the signal arrives. Each Connection is a child of
        // this server and deletes itself, so no pointer is kept.
        while (QTcpSocket *socket = server->nextPendingConnection())
            new Connection(socket, this);
    });
}

bool AdbServer::listen(quint16 port)
{
    // Reachable from this machine only. With port 0 the system picks a free port, which port()
    // then reports.
    return server->listen(QHostAddress::LocalHost, port);
}

quint16 AdbServer::port() const
{
    return server->serverPort();
}

QString AdbServer::errorString() const
{
    return server->errorString();
}

qint64 AdbServer::monotonicMs()
{
    // QElapsedTimer's reference is the monotonic clock, which every process shares.
    QElapsedTimer timer;
    // The timer has no valid start before this call, and msecsSinceReference() reports that start,
    // not an elapsed time.
    timer.start();
    return timer.msecsSinceReference();
}

namespace {
// Records not yet taken by the reader. A parent that reads only now and then (a test whose
// thread is busy) must not make the device stop answering, so a full pipe queues them here.
QByteArray backlog;
// Exists only while standard output is a non-blocking pipe. It is enabled exactly while the
// backlog waits for room in that pipe.
QSocketNotifier *drain = nullptr;

void flushBacklog()
{
    while (!backlog.isEmpty()) {
        const ssize_t written = ::write(STDOUT_FILENO, backlog.constData(), size_t(backlog.size()));
        if (written > 0) {
            // A pipe may take just part of the data. Only that part is removed, so the next write
            // goes on in the middle of a record and the reader gets its lines whole.
            backlog.remove(0, int(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN && drain) {
            // The pipe is full: the notifier calls this function again once there is room, and the
            // event loop runs on meanwhile.
            drain->setEnabled(true);
            return;
        } else {
            backlog.clear(); // nobody reads any more
        }
    }
    // A pipe with free space counts as writable all the time, so a notifier left on with nothing
    // to send would fire without pause.
    if (drain)
        drain->setEnabled(false);
}
} // namespace

void AdbServer::prepareRecordOutput()
{
    struct stat status;
    if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode))
        return; // a terminal or a file takes every line at once
    // A pipe of its own (the parent made it for this process): a bigger buffer, and writes
    // that never block.
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    // Reads the flags first so that only O_NONBLOCK is added.
    fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    // Needs the application object to exist, and fires only while its event loop runs.
    drain = new QSocketNotifier(STDOUT_FILENO, QSocketNotifier::Write, qApp);
    drain->setEnabled(false);
    QObject::connect(drain, &QSocketNotifier::activated, qApp, [] { flushBacklog(); });
}

void AdbServer::finishRecordOutput()
{
    // Without a notifier nothing was changed, or an earlier call has already cleaned up.
    if (!drain)
        return;
    delete drain;
    drain = nullptr;
    // Back in blocking mode, the flush below waits for the reader until all records are out; no
    // event loop is needed for that any more.
    fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);
    flushBacklog();
}

void AdbServer::writeRecord(const QJsonObject &record)
{
    // Compact JSON contains no line break of its own, so each line is one whole record.
    backlog += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // While the notifier is on the pipe is known to be full, so the record just queues behind the
    // others and the order is kept.
    if (!drain || !drain->isEnabled())
        flushBacklog();
}
