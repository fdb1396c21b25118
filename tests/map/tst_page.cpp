// The map page against what a user can do to it (drop files on it, click every link it shows,
// reload it from its context menu) and against what script in it could try: navigate away,
// open windows, read local files, send requests to other hosts. None of it may leave the view
// without the map, and nothing may reach a file or a host the page does not need.

#include "debugcapture.h"
#include "device/adbcommands.h"
#include "mainwindow.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "windowrig.h"

#include "map/mappage.h"
#include "map/mapscripts.h"

#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

#include <cmath>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QString launchLine = adbCommandLine(QStringLiteral("adb"), launchCommand());

// The points of every polyline on the map, one list per polyline.
QVariantList polylinesOnMap(QWebEnginePage *page)
{
    return evaluate(page,
                    QStringLiteral("(function () { var lines = [];"
                                   "  map.eachLayer(function (layer) {"
                                   "    if (layer instanceof L.Polyline)"
                                   "      lines.push(layer.getLatLngs().map("
                                   "          function (p) { return [p.lat, p.lng]; }));"
                                   "  });"
                                   "  return lines; })()"))
            .toList();
}

bool mapShowsOnly(QWebEnginePage *page, const QVector<TrackPoint> &points)
{
    const QVariantList lines = polylinesOnMap(page);
    if (lines.size() != 1)
        return false;
    const QVariantList drawn = lines.first().toList();
    if (drawn.size() != points.size())
        return false;
    for (int i = 0; i < points.size(); ++i) {
        const QVariantList pair = drawn.at(i).toList();
        if (pair.size() != 2 || qAbs(pair.at(0).toDouble() - points.at(i).latitude) > 1e-6
            || qAbs(pair.at(1).toDouble() - points.at(i).longitude) > 1e-6)
            return false;
    }
    return true;
}

bool pageHasMap(QWebEngineView *view, const QUrl &mapUrl)
{
    return view->url() == mapUrl
            && evaluate(view->page(), QStringLiteral("typeof map === 'object' && map !== null"))
                       .toBool();
}

// The widget a real drop lands on: the one under the cursor, or the nearest parent that
// accepts drops, as the window's drag handling picks it.
QWidget *dropTarget(QWidget *widget)
{
    while (widget && !widget->acceptDrops())
        widget = widget->parentWidget();
    return widget;
}

int countOf(const QString &text, const QString &line)
{
    return text.split(QLatin1Char('\n')).count(line);
}

// A file of the test's own, with inotify watching every open of it, whoever opens it.
class WatchedFile
{
public:
    static constexpr const char *marker = "rovadel-page-secret-51c2e8";

    WatchedFile() : path(writeTestFile(QStringLiteral("secret.txt"), QByteArray(marker) + "\n"))
    {
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0
            && inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
            close(watch);
            watch = -1;
        }
    }
    ~WatchedFile()
    {
        if (watch >= 0)
            close(watch);
    }
    WatchedFile(const WatchedFile &) = delete;
    WatchedFile &operator=(const WatchedFile &) = delete;

    bool watched() const { return watch >= 0; }
    bool wasOpened() const
    {
        char events[4096];
        return watch >= 0 && read(watch, events, sizeof events) > 0;
    }

    const QString path;

private:
    int watch = -1;
};

// A loopback HTTP server that records the request line of everything that reaches it and
// answers 404.
class RequestRecorder : public QObject
{
public:
    RequestRecorder()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    buffered[socket] += socket->readAll();
                    const int end = buffered[socket].indexOf("\r\n");
                    if (end < 0)
                        return;
                    requests.append(QString::fromLatin1(buffered[socket].left(end)));
                    buffered.remove(socket);
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server.listen(QHostAddress::LocalHost);
    }

    QString origin() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    }
    bool sawPath(const QString &path) const
    {
        for (const QString &line : requests)
            if (line.startsWith(QLatin1String("GET ") + path + QLatin1Char(' ')))
                return true;
        return false;
    }

    QTcpServer server;
    int connections = 0;
    QStringList requests;
    QHash<QTcpSocket *, QByteArray> buffered;
};

// Runs js, which sets window.outcome sooner or later, and waits for that outcome.
QString outcomeOf(QWebEnginePage *page, const QString &js)
{
    evaluate(page, QStringLiteral("window.outcome = undefined; %1; true").arg(js));
    QString outcome;
    const bool ended = QTest::qWaitFor(
            [&] {
                const QVariant value = evaluate(page, QStringLiteral("window.outcome"), 1000);
                outcome = value.toString();
                return value.isValid() && !value.isNull();
            },
            20000);
    return ended ? outcome : QString();
}

} // namespace

// Stands in for the system browser: records what the page hands on instead of opening it.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

class tst_Page : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void dropKeepsMap_data();
    void dropKeepsMap();
    void linksKeepMap_data();
    void linksKeepMap();
    void reloadFromContextMenu();
    void scriptCannotLeaveMap_data();
    void scriptCannotLeaveMap();
    void scriptReadsNoOtherFile_data();
    void scriptReadsNoOtherFile();
    void imagesReachOnlyTheTileHost();
    void socketsAndWorkersReachNothing();
    void panLooksOnlyAtPiecesInView();

private:
    QWebEngineView *view() const { return rig->probe.mapView(); }

    UrlRecorder browser;
    std::unique_ptr<WindowRig> rig;
    QUrl mapUrl;
};

void tst_Page::initTestCase()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    mapUrl = QUrl::fromLocalFile(QCoreApplication::applicationDirPath()
                                 + QLatin1String("/map.html"));
}

void tst_Page::cleanupTestCase()
{
    rig.reset();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// One window serves every case, since starting the web engine is most of a case's time; a
// case that lost the map gets its successor a fresh window.
void tst_Page::init()
{
    browser.urls.clear();
    if (rig && pageHasMap(view(), mapUrl))
        return;
    rig.reset(); // the old window first: two web engines starting at once only slow each other
    rig = std::make_unique<WindowRig>();
    QVERIFY(QTest::qWaitForWindowExposed(&rig->window));
    QVERIFY(waitForMap(view()));
    QCOMPARE(view()->url(), mapUrl);
}

void tst_Page::dropKeepsMap_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    // The page cancels dragover and drop itself; with its listeners bypassed, the engine falls
    // back to opening the file, and only the page object's navigation policy keeps the map.
    QTest::addColumn<bool>("bypassPageListeners");

    const QByteArray gpx = gpxText({{52.37, 4.89}, {52.38, 4.90}});
    const QByteArray html = "<html><body><p id=\"other\">not the map</p></body></html>";
    QTest::newRow("gpx file") << "dropped.gpx" << gpx << false;
    QTest::newRow("html file") << "dropped.html" << html << false;
    QTest::newRow("gpx file, page listeners bypassed") << "dropped.gpx" << gpx << true;
    QTest::newRow("html file, page listeners bypassed") << "dropped.html" << html << true;
}

void tst_Page::dropKeepsMap()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(bool, bypassPageListeners);

    QWebEnginePage *page = view()->page();
    // A capturing listener on window runs before the page's own listeners on document, so it
    // both sees the drop arrive and, when asked, keeps them from ever running.
    QVERIFY(evaluate(page,
                     QStringLiteral("if (!window.seen) {"
                                    "  ['dragover', 'drop'].forEach(function (type) {"
                                    "    window.addEventListener(type, function (event) {"
                                    "      ++window.seen[type];"
                                    "      if (window.bypass) event.stopImmediatePropagation();"
                                    "    }, true);"
                                    "  });"
                                    "}"
                                    "window.seen = { dragover: 0, drop: 0 };"
                                    "window.bypass = %1; true")
                             .arg(bypassPageListeners ? "true" : "false"))
                    .toBool());

    const QString path = writeTestFile(fileName, contents);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QWidget *target = dropTarget(view()->focusProxy());
    QVERIFY(target);
    const QPoint centre = target->rect().center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    QDragEnterEvent enter(centre, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    for (int step = 1; step <= 3; ++step) {
        QDragMoveEvent move(centre + QPoint(step, step), actions, &mime, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }
    QDropEvent drop(centre + QPoint(3, 3), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);

    // Without a cancelled dragover the page never sees the drop; the engine handles it.
    const QString arrived = bypassPageListeners ? QStringLiteral("window.seen.dragover > 0")
                                                : QStringLiteral("window.seen.drop === 1");
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, arrived).toBool(), 20000);
    // A navigation the drop set off would show within moments; give it ample time.
    QVERIFY(!QTest::qWaitFor([&] { return view()->url() != mapUrl; }, 3000));
    QVERIFY(pageHasMap(view(), mapUrl));
    QVERIFY(browser.urls.isEmpty());

    // The map still works: the next file draws.
    const QVector<TrackPoint> next {{48.85, 2.35}, {48.86, 2.36}, {48.87, 2.35}};
    rig->probe.loadGpxFile(writeTestFile(QStringLiteral("next.gpx"), gpxText(next)));
    QTRY_VERIFY_WITH_TIMEOUT(mapShowsOnly(page, next), 20000);
}

void tst_Page::linksKeepMap_data()
{
    QTest::addColumn<bool>("realMouse");
    QTest::newRow("mouse click") << true;
    QTest::newRow("script click") << false;
}

void tst_Page::linksKeepMap()
{
    QFETCH(bool, realMouse);
    QWebEnginePage *page = view()->page();

    // Every visible anchor with its href and the centre of its box in view coordinates.
    const QVariantList anchors =
            evaluate(page,
                     QStringLiteral("Array.prototype.map.call(document.querySelectorAll('a'),"
                                    "  function (a) { var r = a.getBoundingClientRect();"
                                    "    return { href: a.href, text: a.textContent,"
                                    "             x: r.left + r.width / 2, y: r.top + r.height / 2,"
                                    "             visible: r.width > 0 && r.height > 0 }; })"))
                    .toList();
    QStringList externalLinks;
    for (const QVariant &entry : anchors) {
        const QUrl href(entry.toMap().value(QStringLiteral("href")).toString());
        if (href.scheme() == QLatin1String("http") || href.scheme() == QLatin1String("https"))
            externalLinks.append(href.toString());
    }
    // The zoom buttons and the attribution: Leaflet's own link and the tile source's.
    QVERIFY2(anchors.size() >= 3, qPrintable(QString::number(anchors.size())));
    QVERIFY2(externalLinks.contains(QStringLiteral("https://www.openstreetmap.org/copyright")),
             qPrintable(externalLinks.join(QLatin1Char(' '))));

    for (int i = 0; i < anchors.size(); ++i) {
        const QVariantMap anchor = anchors.at(i).toMap();
        const QString href = anchor.value(QStringLiteral("href")).toString();
        QVERIFY2(anchor.value(QStringLiteral("visible")).toBool(), qPrintable(href));
        const int handedOn = browser.urls.size();
        if (realMouse) {
            const QPoint at(qRound(anchor.value(QStringLiteral("x")).toDouble()),
                            qRound(anchor.value(QStringLiteral("y")).toDouble()));
            QTest::mouseClick(view()->focusProxy(), Qt::LeftButton, Qt::NoModifier, at);
        } else {
            evaluate(page,
                     QStringLiteral("document.querySelectorAll('a')[%1].click(); true").arg(i));
        }

        if (externalLinks.contains(href)) {
            QTRY_COMPARE_WITH_TIMEOUT(browser.urls.size(), handedOn + 1, 20000);
            QCOMPARE(browser.urls.last(), QUrl(href));
        } else {
            // In-page controls (zoom): give a stray navigation time to show.
            QVERIFY2(!QTest::qWaitFor([&] { return view()->url() != mapUrl; }, 1000),
                     qPrintable(href));
        }
        QVERIFY2(pageHasMap(view(), mapUrl), qPrintable(href));
    }
    QCOMPARE(browser.urls.size(), externalLinks.size());
}

void tst_Page::reloadFromContextMenu()
{
    DebugCapture debug;
    MainWindowProbe &probe = rig->probe;
    QWebEnginePage *page = view()->page();
    QTRY_VERIFY_WITH_TIMEOUT(countOf(probe.logView()->toPlainText(), launchLine) > 0, 20000);
    const int launches = countOf(probe.logView()->toPlainText(), launchLine);

    const QVector<TrackPoint> first {{52.37, 4.89}, {52.38, 4.90}};
    probe.loadGpxFile(writeTestFile(QStringLiteral("first.gpx"), gpxText(first)));
    QTRY_VERIFY_WITH_TIMEOUT(mapShowsOnly(page, first), 20000);

    // A right click on the map opens the view's standard context menu; take its Reload.
    QSignalSpy loads(view(), &QWebEngineView::loadFinished);
    const QPoint onMap = view()->focusProxy()->rect().center();
    QTest::mouseClick(view()->focusProxy(), Qt::RightButton, Qt::NoModifier, onMap);
    QMenu *menu = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
                        menu = m;
                return menu != nullptr;
            }(),
            20000);
    QAction *reload = page->action(QWebEnginePage::Reload);
    QVERIFY(menu->actions().contains(reload));
    QVERIFY(reload->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(reload).center());

    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 20000);
    QCOMPARE(loads.first().first().toBool(), true);
    QVERIFY(waitForMap(view()));
    QVERIFY(pageHasMap(view(), mapUrl));
    // The reload emptied the page: no track until the next file.
    QCOMPARE(polylinesOnMap(page).size(), 0);
    // The launch command runs again, in the log view and in the debug lines.
    QTRY_COMPARE_WITH_TIMEOUT(countOf(probe.logView()->toPlainText(), launchLine), launches + 1,
                              20000);
    QVERIFY(debug.lines().contains(QStringLiteral("file name \"\"")));

    const QVector<TrackPoint> second {{-33.86, 151.21}, {-33.87, 151.22}, {-33.88, 151.21}};
    probe.loadGpxFile(writeTestFile(QStringLiteral("second.gpx"), gpxText(second)));
    QTRY_VERIFY_WITH_TIMEOUT(mapShowsOnly(page, second), 20000);
}

void tst_Page::scriptCannotLeaveMap_data()
{
    QTest::addColumn<QString>("script"); // %1: the URL of another page

    QTest::newRow("location.href") << "location.href = '%1'";
    QTest::newRow("location.replace") << "location.replace('%1')";
    QTest::newRow("a data: page") << "location.assign('data:text/html,<p>not the map</p>')";
    QTest::newRow("an http page") << "location.href = '%2/page.html'";
    QTest::newRow("form submission")
            << "var f = document.createElement('form'); f.action = '%1'; f.method = 'get';"
               "document.body.appendChild(f); f.submit()";
    QTest::newRow("form submission to map.html")
            << "var f = document.createElement('form'); f.action = location.href;"
               "var i = document.createElement('input'); i.name = 'q'; i.value = 'x';"
               "f.appendChild(i); document.body.appendChild(f); f.submit()";
    QTest::newRow("link clicked by script to a local page")
            << "var a = document.createElement('a'); a.href = '%1';"
               "document.body.appendChild(a); a.click()";
    QTest::newRow("window.open") << "window.openResult = String(window.open('%1'))";
    QTest::newRow("window.open of an http page")
            << "window.openResult = String(window.open('%2/window.html'))";
    QTest::newRow("window.open of map.html")
            << "window.openResult = String(window.open(location.href))";
}

void tst_Page::scriptCannotLeaveMap()
{
    QFETCH(QString, script);
    RequestRecorder http;
    const QString other =
            QUrl::fromLocalFile(writeTestFile(QStringLiteral("other.html"),
                                              "<html><body><p>not the map</p></body></html>"))
                    .toString();
    QWebEnginePage *page = view()->page();
    // Gone after any load, a reload of map.html included.
    QVERIFY(evaluate(page, QStringLiteral("window.stayed = true")).toBool());
    const int windows = QApplication::topLevelWidgets().size();

    evaluate(page,
             QString(script).replace(QLatin1String("%1"), other)
                             .replace(QLatin1String("%2"), http.origin())
                     + QLatin1String("; true"));
    // A navigation that script set off would show within moments; give it ample time.
    // (A refused navigation still reports a load start, and a failed load: not a change.)
    QVERIFY(!QTest::qWaitFor(
            [&] {
                return view()->url() != mapUrl
                        || evaluate(page, QStringLiteral("window.stayed"), 1000) != QVariant(true);
            },
            3000));
    QVERIFY(pageHasMap(view(), mapUrl));
    QCOMPARE(evaluate(page, QStringLiteral("window.stayed === true")), QVariant(true));
    if (script.startsWith(QLatin1String("window.openResult")))
        QCOMPARE(evaluate(page, QStringLiteral("window.openResult")), QVariant("null"));
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    QCOMPARE(http.connections, 0);
    QVERIFY(browser.urls.isEmpty());
}

void tst_Page::scriptReadsNoOtherFile_data()
{
    QTest::addColumn<QString>("script"); // %1: the URL to read; sets window.outcome
    QTest::addColumn<bool>("ownFile");   // read tiles.js instead: the page's own file

    const QString syncXhr = QStringLiteral(
            "try { var x = new XMLHttpRequest(); x.open('GET', '%1', false); x.send();"
            "  window.outcome = 'read: ' + x.status + ' ' + x.responseText;"
            "} catch (e) { window.outcome = 'refused: ' + e; }");
    const QString asyncFetch =
            QStringLiteral("fetch('%1').then(function (r) { return r.text(); })"
                           "  .then(function (t) { window.outcome = 'read: ' + t; },"
                           "        function (e) { window.outcome = 'refused: ' + e; })");
    const QString scriptTag =
            QStringLiteral("var s = document.createElement('script'); s.src = '%1';"
                           "s.onload = function () { window.outcome = 'read: loaded'; };"
                           "s.onerror = function () { window.outcome = 'refused: error'; };"
                           "document.head.appendChild(s)");
    // A refused frame may never report a load: look into it after a while either way.
    const QString frame = QStringLiteral(
            "var f = document.createElement('iframe'); f.src = '%1';"
            "document.body.appendChild(f);"
            "setTimeout(function () {"
            "  try { window.outcome = 'read: ' + f.contentDocument.body.textContent; }"
            "  catch (e) { window.outcome = 'refused: ' + e; } }, 2000)");
    QTest::newRow("synchronous XHR") << syncXhr << false;
    QTest::newRow("fetch") << asyncFetch << false;
    QTest::newRow("script element") << scriptTag << false;
    QTest::newRow("iframe") << frame << false;
    // A file the page needs loads the same way: what refuses the others is the request policy.
    // (Script cannot read even that one with XHR or fetch: the page's own policy allows no
    // connections at all.)
    QTest::newRow("script element of tiles.js") << scriptTag << true;
}

void tst_Page::scriptReadsNoOtherFile()
{
    QFETCH(QString, script);
    QFETCH(bool, ownFile);
    const WatchedFile secret;
    QVERIFY(secret.watched());
    const QString url = ownFile ? mapUrl.resolved(QUrl(QStringLiteral("tiles.js"))).toString()
                                : QUrl::fromLocalFile(secret.path).toString();
    QWebEnginePage *page = view()->page();

    const QString outcome = outcomeOf(page, script.arg(url));
    if (ownFile) {
        QCOMPARE(outcome, QStringLiteral("read: loaded"));
    } else {
        QVERIFY2(!outcome.isEmpty(), "the attempt never ended");
        QVERIFY2(!outcome.contains(QLatin1String(WatchedFile::marker)), qPrintable(outcome));
        QVERIFY2(!secret.wasOpened(), "the file was opened");
        // /etc/passwd exists on every Linux machine: its first line names root.
        const QString passwd = outcomeOf(page, script.arg(QStringLiteral("file:///etc/passwd")));
        QVERIFY2(!passwd.contains(QLatin1String("root:")), qPrintable(passwd));
    }
    QVERIFY(pageHasMap(view(), mapUrl));
}

// The window's page and a page whose tiles.js names a loopback tile server: images reach that
// host and no other; nothing else reaches any host.
void tst_Page::imagesReachOnlyTheTileHost()
{
    RequestRecorder tiles;
    RequestRecorder elsewhere;
    QVERIFY(tiles.server.isListening() && elsewhere.server.isListening());

    QTemporaryDir dir;
    const QString bin = QCoreApplication::applicationDirPath();
    QVERIFY(QFile::copy(bin + QLatin1String("/map.html"), dir.filePath(QStringLiteral("map.html"))));
    QVERIFY(QFile::link(bin + QLatin1String("/leaflet"), dir.filePath(QStringLiteral("leaflet"))));
    QFile tilesJs(dir.filePath(QStringLiteral("tiles.js")));
    QVERIFY(tilesJs.open(QIODevice::WriteOnly));
    tilesJs.write("// Loopback tiles for the test; url: \"http://127.0.0.1:1/ignored\"\n"
                  "window.rovadelTileSource = {\n    url: \""
                  + tiles.origin().toLatin1()
                  + "/{z}/{x}/{y}.png\",\n    attribution: 'test', maxZoom: 19\n};\n");
    tilesJs.close();

    QWebEngineView tileView;
    auto *tilePage =
            new MapPage(QUrl::fromLocalFile(dir.filePath(QStringLiteral("map.html"))), &tileView);
    tileView.setPage(tilePage);
    tileView.resize(400, 300);
    tileView.show();
    tileView.load(tilePage->mapUrl());
    QVERIFY(waitForMap(&tileView));
    // Leaflet asks for the tiles of its first view: the tile host is reachable.
    QTRY_VERIFY_WITH_TIMEOUT(tiles.sawPath(QStringLiteral("/3/3/2.png")), 20000);

    const QString attempts = QStringLiteral(
            "new Image().src = '%1/leak.png?from=image';"
            "new Image().src = 'http://localhost:%3/other-name.png';"
            "fetch('%1/leak?from=fetch').catch(function () {});"
            "fetch('%2/leak?from=fetch').catch(function () {});"
            "navigator.sendBeacon('%2/leak?from=beacon', 'data');"
            "var x = new XMLHttpRequest(); x.open('POST', '%2/leak?from=xhr'); x.send('data');"
            "document.body.appendChild(document.createElement('link'));"
            "var l = document.createElement('link'); l.rel = 'stylesheet';"
            "l.href = '%2/leak.css'; document.head.appendChild(l);");
    evaluate(view()->page(),
             attempts.arg(elsewhere.origin(), tiles.origin(),
                          QString::number(tiles.server.serverPort()))
                     + QLatin1String("true"));
    evaluate(
            tilePage,
            attempts.arg(elsewhere.origin(), tiles.origin(),
                         QString::number(tiles.server.serverPort()))
                    + QLatin1String("new Image().src = '%1/control.png'; true").arg(tiles.origin()));
    // Handed over after the others, the control image arrives after anything they sent.
    QTRY_VERIFY_WITH_TIMEOUT(tiles.sawPath(QStringLiteral("/control.png")), 20000);
    QTest::qWait(1000);
    QCOMPARE(elsewhere.connections, 0);
    for (const QString &line : qAsConst(tiles.requests))
        QVERIFY2(line.startsWith(QLatin1String("GET /")) && line.contains(QLatin1String(".png ")),
                 qPrintable(line));
    QVERIFY(!tiles.sawPath(QStringLiteral("/other-name.png")));
}

void tst_Page::socketsAndWorkersReachNothing()
{
    // WebSockets and blob: workers pass no request filter; the page's policy must stop them,
    // from the map itself, from a blank frame and from a worker.
    RequestRecorder elsewhere;
    QVERIFY(elsewhere.server.isListening());
    const QString socket =
            QStringLiteral("ws://127.0.0.1:%1/leak").arg(elsewhere.server.serverPort());
    QWebEnginePage *page = view()->page();
    QVERIFY(evaluate(page,
                     QStringLiteral(
                             "window.refused = [];"
                             "document.addEventListener('securitypolicyviolation', function (e) {"
                             "  window.refused.push(e.effectiveDirective); });"
                             "try { new WebSocket('%1?from=page'); } catch (e) {}"
                             "var f = document.createElement('iframe');"
                             "document.body.appendChild(f);"
                             "try { new f.contentWindow.WebSocket('%1?from=frame'); } catch (e) {}"
                             "try { new Worker(URL.createObjectURL(new Blob("
                             "  [\"new WebSocket('%1?from=worker');\"]))); } catch (e) {}"
                             "true")
                             .arg(socket))
                    .toBool());
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(page,
                                      QStringLiteral("window.refused.indexOf('connect-src') "
                                                     ">= 0 && window.refused.indexOf("
                                                     "'worker-src') >= 0"))
                                     .toBool(),
                             20000);
    QTest::qWait(1000);
    QCOMPARE(elsewhere.connections, 0);
    evaluate(page, QStringLiteral("document.body.removeChild(f); true"));
}

// A million points heading east: at street zoom the view holds a few of the track's pieces.
// Recentring on the track, and panning past the drawn area, must look at those and the groups
// around them only; work over the whole track shows as thousands of boxes looked at.
void tst_Page::panLooksOnlyAtPiecesInView()
{
    QVector<TrackPoint> points;
    const int count = 1000000;
    points.reserve(count);
    for (int i = 0; i < count; ++i)
        points.append({52.370216 + 0.0002 * std::sin(i / 40.0), 4.895168 + 0.00006 * i});
    QWebEnginePage *page = view()->page();
    const QString settled =
            QStringLiteral("!map._animatingZoom && !(map._panAnim && map._panAnim._inProgress)"
                           " && !polyline._renderer._redrawRequest");
    QCOMPARE(evaluate(page, trackScript(points) + QStringLiteral(";0"), 60000), QVariant(0));
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, settled).toBool(), 20000);
    // Each script's value is dropped: the marker, with the map behind it, is no value to copy.
    evaluate(page, markerCreateScript() + QStringLiteral(";0"));

    // The renderer's area in map pixels of the zoom, as the page compares the pieces with it.
    const QString counts = QStringLiteral(
            "(function () {"
            "  var t = polyline, s = t._scale, b = t._renderer._bounds, o = t._origin;"
            "  var x0 = b.min.x + o.x, y0 = b.min.y + o.y, x1 = b.max.x + o.x, y1 = b.max.y + o.y;"
            "  var boxes = t._pieceBoxes, inView = 0, simplified = 0;"
            "  for (var k = 0; k < boxes.length; k += 4)"
            "    if (!(Math.round(s * boxes[k]) > x1 || Math.round(s * boxes[k + 2]) < x0"
            "          || Math.round(s * boxes[k + 1]) > y1 || Math.round(s * boxes[k + 3]) < y0))"
            "      ++inView;"
            "  t._simplified.forEach(function (p) { if (p) ++simplified; });"
            "  return [t._boxesLooked, inView, boxes.length / 4, simplified, t._parts.length];"
            "})()");
    // To street zoom on the track (a view reset), then pans of 300 points (about 400 pixels)
    // each, past the area drawn around the view.
    for (const int index : {500000, 500300, 500600, 500900}) {
        const QString at = QString::number(index);
        evaluate(page, QStringLiteral("polyline._boxesLooked = -1; 0"));
        evaluate(page, followScript(points.at(index)) + QStringLiteral(";0"));
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, settled).toBool(), 20000);
        const QVariantList seen = evaluate(page, counts).toList();
        QCOMPARE(seen.size(), 5);
        const int looked = seen.at(0).toInt(), inView = seen.at(1).toInt();
        const int pieces = seen.at(2).toInt(), simplified = seen.at(3).toInt();
        const QString figures = at
                + QStringLiteral(": looked at %1 boxes, %2 of %3 pieces in "
                                 "view, %4 simplified at this zoom")
                          .arg(looked)
                          .arg(inView)
                          .arg(pieces)
                          .arg(simplified);
        QVERIFY2(looked > 0, qPrintable(figures)); // the pan clipped the track again
        QVERIFY2(inView >= 1 && inView <= 16, qPrintable(figures));
        QVERIFY2(seen.at(4).toInt() >= 1, qPrintable(figures)); // and it is drawn
        // The levels above the pieces add a few groups each; a walk over all the pieces, or
        // simplifying them, would take thousands.
        QVERIFY2(looked <= 200, qPrintable(figures));
        QVERIFY2(simplified <= 4 * (inView + 2), qPrintable(figures));
        QVERIFY2(pieces > 3000, qPrintable(figures));
    }
    evaluate(page, markerRemoveScript() + QStringLiteral(";0"));
}

ROVADEL_TEST_MAIN(tst_Page)
#include "tst_page.moc"
