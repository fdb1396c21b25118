#ifndef TILESERVER_H
#define TILESERVER_H

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

class QTcpSocket;

// A tile server on a free loopback port that records every request with its headers and
// answers as the case needs: tiles (cached for ten minutes), 403 with and without an image,
// tiles after a delay, nothing at all, or no listening socket, so connections are refused.
class TileServer : public QObject
{
public:
    enum class Mode { Normal, ForbiddenImage, ForbiddenEmpty, Slow, Hang, NotListening };

    struct Request
    {
        QString path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        qint64 receivedMs = 0; // monotonic clock, as QElapsedTimer::msecsSinceReference
    };

    TileServer();
    ~TileServer() override;

    bool isUp() const { return serverPort != 0; }
    bool isListening() const { return server.isListening(); }
    // Back to Normal, the requests left hanging get their tiles: a network that has come back.
    // False if the server could not listen on its port again.
    [[nodiscard]] bool setMode(Mode mode);
    void setDelay(int ms) { delayMs = ms; } // for Mode::Slow
    quint16 port() const { return serverPort; }
    QString origin() const; // http://127.0.0.1:port
    QString host() const;   // 127.0.0.1:port

    const QList<Request> &requests() const { return recorded; }
    // Requests for tiles (/z/x/y.png), in order.
    QList<Request> tileRequests() const;
    void clear() { recorded.clear(); }

private:
    void take(QTcpSocket *socket);
    void answer(QTcpSocket *socket);
    void respond(QTcpSocket *socket, Mode as);

    QTcpServer server;
    quint16 serverPort = 0;
    Mode mode = Mode::Normal;
    int delayMs = 5000;
    QList<Request> recorded;
    QList<QPointer<QTcpSocket>> hanging;
    QByteArray tile;
};

// A program folder of the test's own: map.html and Leaflet as built, with a tiles.js of the
// test's (none for a null text), and the program itself when a case starts it.
class TilePageDir
{
public:
    explicit TilePageDir(const QByteArray &tilesJs);
    // A tiles.js naming server as the tile source.
    static QByteArray tilesJsFor(const TileServer &server);

    bool isValid() const { return valid; }
    QString path() const { return dir.path(); }
    QUrl mapUrl() const;
    // rovadel beside the page (a hard link where it can be, a copy otherwise); empty on failure.
    QString program();

private:
    QTemporaryDir dir;
    bool valid = false;
};

// The program itself, started with this process's environment (adb aimed at a simulated device,
// if one runs) but a home of its own: its settings, web profile and cache.
class ProgramRun
{
public:
    // quiet: its error output to /dev/null instead of this process's.
    ProgramRun(const QString &program, const QString &home, bool quiet = false);
    ~ProgramRun() { stop(); }
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    bool started() { return process.waitForStarted(10000); }
    // Ends it as a desktop session does on logout; the engine's disk cache writes as it goes.
    void stop();

    QProcess process;
    qint64 startedMs = 0; // monotonic clock, as QElapsedTimer::msecsSinceReference
};

#endif // TILESERVER_H
