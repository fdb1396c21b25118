#include "tileserver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

namespace {
const char *socketBuffer = "tileServerBuffer";
} // namespace

TileServer::TileServer()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(170, 211, 223));
    QBuffer png(&tile);
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");

    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            take(socket);
    });
    if (server.listen(QHostAddress::LocalHost))
        serverPort = server.serverPort();
}

TileServer::~TileServer() = default;

QString TileServer::origin() const
{
    return QStringLiteral("http://") + host();
}

QString TileServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(serverPort);
}

bool TileServer::setMode(Mode next)
{
    if (next == Mode::NotListening)
        server.close();
    else if (!server.isListening() && !server.listen(QHostAddress::LocalHost, serverPort))
        return false; // the port was taken meanwhile
    mode = next;
    if (mode == Mode::Normal) {
        for (const QPointer<QTcpSocket> &socket : qAsConst(hanging))
            if (socket)
                respond(socket, Mode::Normal);
        hanging.clear();
    }
    return true;
}

QList<TileServer::Request> TileServer::tileRequests() const
{
    static const QRegularExpression tilePath(QStringLiteral(R"re(^/\d+/\d+/\d+\.png$)re"));
    QList<Request> tiles;
    for (const Request &request : recorded)
        if (tilePath.match(request.path).hasMatch())
            tiles.append(request);
    return tiles;
}

void TileServer::take(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        QByteArray buffer = socket->property(socketBuffer).toByteArray() + socket->readAll();
        // Requests carry no body here; one connection may bring several, one after the other.
        for (int end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            buffer.remove(0, end + 4);
            Request request;
            QElapsedTimer clock;
            clock.start();
            request.receivedMs = clock.msecsSinceReference();
            const QList<QByteArray> words = lines.first().trimmed().split(' ');
            request.path = QString::fromLatin1(words.value(1));
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines.at(i).indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                           lines.at(i).mid(colon + 1).trimmed());
            }
            recorded.append(request);
            answer(socket);
        }
        socket->setProperty(socketBuffer, buffer);
    });
}

void TileServer::respond(QTcpSocket *socket, Mode as)
{
    QByteArray head;
    QByteArray body;
    if (as == Mode::ForbiddenImage || as == Mode::ForbiddenEmpty) {
        head = "HTTP/1.1 403 Forbidden\r\n";
        if (as == Mode::ForbiddenImage)
            body = tile;
    } else {
        head = "HTTP/1.1 200 OK\r\nCache-Control: max-age=600\r\n";
        body = tile;
    }
    if (!body.isEmpty())
        head += "Content-Type: image/png\r\n";
    socket->write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

void TileServer::answer(QTcpSocket *socket)
{
    switch (mode) {
    case Mode::Hang:
    case Mode::NotListening: // a connection made before the socket closed
        hanging.append(socket);
        return;
    case Mode::Slow:
        QTimer::singleShot(delayMs, this, [this, later = QPointer<QTcpSocket>(socket)] {
            if (later)
                respond(later, Mode::Normal);
        });
        return;
    default:
        respond(socket, mode);
    }
}

TilePageDir::TilePageDir(const QByteArray &tilesJs)
{
    const QString bin = QCoreApplication::applicationDirPath();
    valid = dir.isValid()
            && QFile::copy(bin + QLatin1String("/map.html"),
                           dir.filePath(QStringLiteral("map.html")))
            && QFile::link(bin + QLatin1String("/leaflet"), dir.filePath(QStringLiteral("leaflet")));
    if (valid && !tilesJs.isNull()) {
        QFile file(dir.filePath(QStringLiteral("tiles.js")));
        valid = file.open(QIODevice::WriteOnly) && file.write(tilesJs) == tilesJs.size();
    }
}

QByteArray TilePageDir::tilesJsFor(const TileServer &server)
{
    return "// Loopback tiles for the test\nwindow.rovadelTileSource = {\n    url: \""
            + server.origin().toLatin1()
            + "/{z}/{x}/{y}.png\",\n    attribution: 'test tiles', maxZoom: 19\n};\n";
}

QUrl TilePageDir::mapUrl() const
{
    return QUrl::fromLocalFile(dir.filePath(QStringLiteral("map.html")));
}

QString TilePageDir::program()
{
    const QString built = QCoreApplication::applicationDirPath() + QLatin1String("/rovadel");
    const QString beside = dir.filePath(QStringLiteral("rovadel"));
    if (QFile::exists(beside))
        return beside;
    // The program finds its page beside its real path: a symbolic link would not do.
    if (link(QFile::encodeName(built).constData(), QFile::encodeName(beside).constData()) == 0
        || QFile::copy(built, beside))
        return beside;
    return QString();
}

ProgramRun::ProgramRun(const QString &program, const QString &home, bool quiet)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QLatin1String("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QLatin1String("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QLatin1String("/cache"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(quiet ? QProcess::SeparateChannels
                                        : QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    if (quiet)
        process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    startedMs = clock.msecsSinceReference();
    process.start(program, QStringList());
}

void ProgramRun::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(20000);
    }
}
