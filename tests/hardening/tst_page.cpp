// The map page against what a user can do to it: drop files on it, click every link it shows,
// reload it from its context menu. None of it may leave the view without the map.

#include "debugcapture.h"
#include "mainwindow.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "windowprobe.h"

#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

namespace {

const QString launchLine = QStringLiteral("adb shell am start -n org.quelbo.rovadel/.MainActivity");

QByteArray gpxOf(const QVector<TrackPoint> &points)
{
    QByteArray gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n";
    for (const TrackPoint &p : points)
        gpx += "<trkpt lat=\"" + QByteArray::number(p.latitude, 'f', 6) + "\" lon=\""
                + QByteArray::number(p.longitude, 'f', 6) + "\"/>\n";
    return gpx + "</trkseg></trk></gpx>\n";
}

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

private:
    QWebEngineView *view() const { return MainWindowProbe(*window).mapView(); }

    UrlRecorder browser;
    std::unique_ptr<MainWindow> window;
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
    window.reset();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// One window serves every case, since starting the web engine is most of a case's time; a
// case that lost the map gets its successor a fresh window.
void tst_Page::init()
{
    browser.urls.clear();
    if (window && pageHasMap(view(), mapUrl))
        return;
    window = std::make_unique<MainWindow>();
    setUpLikeMain(*window);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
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

    const QByteArray gpx = gpxOf({{52.37, 4.89}, {52.38, 4.90}});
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
    MainWindowProbe(*window).loadGpxFile(writeTestFile(QStringLiteral("next.gpx"), gpxOf(next)));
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
    MainWindowProbe probe(*window);
    QWebEnginePage *page = view()->page();
    QTRY_VERIFY_WITH_TIMEOUT(countOf(probe.logView()->toPlainText(), launchLine) > 0, 20000);
    const int launches = countOf(probe.logView()->toPlainText(), launchLine);

    const QVector<TrackPoint> first {{52.37, 4.89}, {52.38, 4.90}};
    probe.loadGpxFile(writeTestFile(QStringLiteral("first.gpx"), gpxOf(first)));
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
    probe.loadGpxFile(writeTestFile(QStringLiteral("second.gpx"), gpxOf(second)));
    QTRY_VERIFY_WITH_TIMEOUT(mapShowsOnly(page, second), 20000);
}

ROVADEL_TEST_MAIN(tst_Page)
#include "tst_page.moc"
