// rovadel-screenshots: takes the README's pictures of the real window with the real map page.
//
// Usage: rovadel-screenshots OUTPUT_DIR TRACK.gpx
//
// Loads the track through the "GPX" action, waits until the map has fitted it and writes
// window-track.png; then plays it at 60 km/h against the simulated device until a few
// broadcasts are in the log and writes window-playback.png. Exits non-zero when the window
// cannot be captured or a picture does not show the track. Requests that would leave the
// machine (map tiles) are blocked, so the map's background stays plain.

#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "windowprobe.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <cstdio>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "rovadel-screenshots: %s\n", qPrintable(message));
    return 1;
}

// Leaflet draws the track in #3388ff at half opacity and the marker icon in a similar blue;
// the window's own greys and the plain map background have no such colour.
int trackPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            if (b > r + 60 && b > g + 25)
                ++count;
        }
    }
    return count;
}

int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(line[x]);
    }
    return colours.size();
}

// Grabs the window, checks that the picture is the window with a track on it, and saves it.
QString shoot(MainWindow &window, const QString &path, int minimumTrackPixels)
{
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return QStringLiteral("the window could not be captured");
    if (image.width() < 600 || image.height() < 600)
        return QStringLiteral("the picture is only %1 by %2 pixels")
                .arg(image.width())
                .arg(image.height());
    const int colours = colourCount(image);
    if (colours < 16)
        return QStringLiteral("the picture has only %1 colours").arg(colours);
    const int blue = trackPixels(image);
    if (blue < minimumTrackPixels)
        return QStringLiteral("the track shows in only %1 pixels (at least %2 expected)")
                .arg(blue)
                .arg(minimumTrackPixels);
    if (!image.save(path))
        return QStringLiteral("cannot write %1").arg(path);
    std::printf("%s: %d by %d, %d colours, %d track pixels\n", qPrintable(path), image.width(),
                image.height(), colours, blue);
    return QString();
}

// Starts the simulated device on a free loopback port and points adb at it.
bool startDevice(QProcess &device)
{
    device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    device.start(QCoreApplication::applicationDirPath() + QLatin1String("/rovadel-simdevice"),
                 {QStringLiteral("--exit-on-stdin-eof")});
    if (!device.waitForStarted(10000))
        return false;
    while (device.waitForReadyRead(10000) || device.canReadLine()) {
        while (device.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(device.readLine()).object();
            if (line.value(QLatin1String("event")).toString() == QLatin1String("listening")) {
                const int port = line.value(QLatin1String("port")).toInt();
                qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(port));
                return port > 0;
            }
        }
    }
    return false;
}

int countOf(const QString &text, const QString &needle)
{
    return text.count(needle);
}

} // namespace

int main(int argc, char *argv[])
{
    TestApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return fail(QStringLiteral("usage: rovadel-screenshots OUTPUT_DIR TRACK.gpx"));
    const QString outputDir = QFileInfo(args.at(1)).absoluteFilePath();
    const QString track = QFileInfo(args.at(2)).absoluteFilePath();
    if (!QFileInfo(track).isReadable())
        return fail(QStringLiteral("cannot read %1").arg(track));
    if (!QDir().mkpath(outputDir))
        return fail(QStringLiteral("cannot create %1").arg(outputDir));

    QProcess device;
    const auto stopDevice = qScopeGuard([&] {
        device.closeWriteChannel();
        if (!device.waitForFinished(10000))
            device.kill();
        device.waitForFinished(10000);
    });
    if (!startDevice(device))
        return fail(QStringLiteral("the simulated device did not start"));

    ModalAnswerer answerer;
    MainWindow window;
    setUpLikeMain(window);
    MainWindowProbe probe(window);
    if (!waitForMap(probe.mapView(), 60000))
        return fail(QStringLiteral("the map page did not load"));
    // The launch command's answer is in the log once adb has ended.
    if (!QTest::qWaitFor([&] { return probe.logView()->toPlainText().contains("Starting:"); },
                         30000))
        return fail(QStringLiteral("the launch command did not reach the simulated device"));

    answerer.queueFile(track);
    menuAction(&window, QStringLiteral("GPX"))->trigger();
    if (probe.trackPoints().isEmpty())
        return fail(QStringLiteral("no track points loaded from %1").arg(track));

    // fitBounds animates; the map has settled when the track's middle is in view and the
    // centre stays put between two looks.
    QVariant lastCentre;
    const bool settled = QTest::qWaitFor(
            [&] {
                const QVariant centre = evaluate(
                        probe.mapView()->page(),
                        QStringLiteral(
                                "typeof polyline === 'object' && "
                                "map.getBounds().contains(polyline.getBounds().getCenter()) ? "
                                "map.getCenter().lat + ',' + map.getCenter().lng : ''"));
                const bool same = !centre.toString().isEmpty() && centre == lastCentre;
                lastCentre = centre;
                QTest::qWait(300);
                return same;
            },
            30000);
    if (!settled)
        return fail(QStringLiteral("the map did not fit the track"));

    QString error = shoot(window, outputDir + QLatin1String("/window-track.png"), 500);
    if (!error.isEmpty())
        return fail(error);

    probe.speedSlider()->setValue(60);
    menuAction(&window, QStringLiteral("Play"))->trigger();
    if (!QTest::qWaitFor(
                [&] {
                    return countOf(probe.logView()->toPlainText(),
                                   QStringLiteral("Broadcast completed"))
                            >= 10;
                },
                60000))
        return fail(QStringLiteral("playback sent no broadcasts to the simulated device"));
    QTest::qWait(500); // let the page draw the marker's last move

    error = shoot(window, outputDir + QLatin1String("/window-playback.png"), 300);
    if (!error.isEmpty())
        return fail(error);

    menuAction(&window, QStringLiteral("Stop"))->trigger();
    return 0;
}
