// What the map page may load and where its tiles come from, decided from URLs and the text of
// tiles.js alone; tst_page checks the same rules in the real page.

#include "map/maprequests.h"

#include <QFile>
#include <QtTest>

// Qt Test finds the private slots through the meta-object and pairs them by name: each _data slot
// fills a table, then the slot without the suffix runs once per row. A new case is therefore
// usually just a new row.
class tst_MapRequests : public QObject
{
    Q_OBJECT

private slots:
    void tileSourceFromTilesJs_data();
    void tileSourceFromTilesJs();
    void requestPolicy_data();
    void requestPolicy();
    void identification_data();
    void identification();
};

void tst_MapRequests::tileSourceFromTilesJs_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    const QString osm = QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png");
    // ROVADEL_TILES_JS has to expand to a string literal, because QStringLiteral accepts nothing
    // else.
    QFile shipped(QStringLiteral(ROVADEL_TILES_JS));
    // On failure QVERIFY returns from this function at once, so the rows below are not added.
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // Ties the real file to the template above: a new url in tiles.js needs the same change here.
    QTest::newRow("the shipped tiles.js") << QString::fromUtf8(shipped.readAll()) << osm;
    // The placeholders, {s} included, must come back unexpanded.
    QTest::newRow("single quotes, subdomains")
            << "window.rovadelTileSource = { url: 'https://{s}.tile.example.org/{z}/{x}/{y}.png' };"
            << "https://{s}.tile.example.org/{z}/{x}/{y}.png";
    // Both commented entries stand before the real one, so taking the first url: would return
    // old.example.org. The real URL itself contains //, so cutting each line at the first // would
    // leave only "https:" of it.
    QTest::newRow("commented-out entries are no setting")
            << "// url: \"https://old.example.org/{z}/{x}/{y}.png\"\n"
               "/* url: 'https://older.example.org/' */\n"
               "window.rovadelTileSource = {\n  url: "
               "\"https://new.example.org/{z}/{x}/{y}.png\"\n};"
            << "https://new.example.org/{z}/{x}/{y}.png";
    // After C++ unescaping the script holds \/, which JavaScript reads as a plain slash. The
    // object is assigned to x here, so the result must not depend on the name rovadelTileSource.
    QTest::newRow("escaped slashes") << "x = {url: \"https:\\/\\/a.example.org\\/{z}\"}"
                                     << "https://a.example.org/{z}";
    // tiles.js is the one owner of the tile source: without a url there are no tiles.
    QTest::newRow("no url") << "window.rovadelTileSource = { maxZoom: 12 };" << QString();
    // QString's == treats null and empty as equal, so an empty result passes here as well as a
    // null one.
    QTest::newRow("no tiles.js") << QString() << QString();
}

void tst_MapRequests::tileSourceFromTilesJs()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    QCOMPARE(tileUrlTemplate(script), expected);
}

void tst_MapRequests::requestPolicy_data()
{
    QTest::addColumn<QString>("tileTemplate");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("allowed");

    const QString osm = QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png");
    const QString subdomains = QStringLiteral("https://{s}.tiles.example.org:8443/{z}/{x}/{y}.png");
    // Must stay the folder of the page URL that requestPolicy() passes to the policy, or the local
    // rows would test files beside some other page.
    const QString page = QStringLiteral("file:///opt/rovadel/");
    QTest::newRow("map.html") << osm << page + "map.html" << false << true;
    QTest::newRow("map.html with a query")
            << osm << page + "map.html?renderer=svg" << false << true;
    QTest::newRow("tiles.js") << osm << page + "tiles.js" << false << true;
    QTest::newRow("leaflet.js") << osm << page + "leaflet/leaflet.js" << false << true;
    QTest::newRow("a marker image")
            << osm << page + "leaflet/images/marker-icon.png" << true << true;
    QTest::newRow("another file beside the page") << osm << page + "rovadel" << false << false;
    // Being an image does not help a local file: the marker image above passes because it lies
    // under leaflet/.
    QTest::newRow("an image beside the page") << osm << page + "picture.png" << true << false;
    // The text begins with the permitted folder, but the three steps up lead from leaflet/ to
    // /opt/rovadel, /opt and then the root, giving /etc/passwd.
    QTest::newRow("out of leaflet/ by dot segments")
            << osm << page + "leaflet/../../../etc/passwd" << false << false;
    // %2e decodes to a dot, so this path climbs two folders to /opt/etc/passwd.
    QTest::newRow("out of leaflet/ by encoded dots")
            << osm << page + "leaflet/%2e%2e/%2e%2e/etc/passwd" << false << false;
    QTest::newRow("a folder named like leaflet")
            << osm << page + "leaflet-old/x.js" << false << false;
    QTest::newRow("/etc/passwd") << osm << "file:///etc/passwd" << false << false;
    // With two slashes, "server" is the host and the path equals the page's own, so comparing
    // paths alone would let it through.
    QTest::newRow("a file on another machine")
            << osm << "file://server/opt/rovadel/map.html" << false << false;
    QTest::newRow("a tile") << osm << "https://tile.openstreetmap.org/3/4/2.png" << true << true;
    // Same URL as the row before; only the resource type differs, and it alone turns the answer.
    QTest::newRow("the tile host, not an image")
            << osm << "https://tile.openstreetmap.org/3/4/2.png" << false << false;
    QTest::newRow("the tile host over http")
            << osm << "http://tile.openstreetmap.org/3/4/2.png" << true << false;
    // The template names no port, which for https means 443.
    QTest::newRow("the tile host, another port")
            << osm << "https://tile.openstreetmap.org:8080/3/4/2.png" << true << false;
    QTest::newRow("the tile host with user info")
            << osm << "https://leak@tile.openstreetmap.org/3/4/2.png" << true << false;
    // Ends with the tile host's text but without a dot before it, so a plain suffix comparison
    // would accept it.
    QTest::newRow("a host ending like the tile host")
            << osm << "https://eviltile.openstreetmap.org/3/4/2.png" << true << false;
    QTest::newRow("the tile host as a prefix")
            << osm << "https://tile.openstreetmap.org.example.com/3/4/2.png" << true << false;
    QTest::newRow("another host") << osm << "https://example.com/x.png" << true << false;
    QTest::newRow("loopback") << osm << "http://127.0.0.1:8080/x.png" << true << false;
    // {s} stands for exactly one host label, here "b"; the port must match the template's 8443.
    QTest::newRow("a subdomain tile")
            << subdomains << "https://b.tiles.example.org:8443/3/4/2.png" << true << true;
    QTest::newRow("two labels for one placeholder")
            << subdomains << "https://a.b.tiles.example.org:8443/3/4/2.png" << true << false;
    QTest::newRow("the template's host without its port")
            << subdomains << "https://b.tiles.example.org/3/4/2.png" << true << false;
    // A data: URL has no host to compare, so the resource type decides: images pass, the HTML
    // below does not.
    QTest::newRow("a data: image") << osm << "data:image/gif;base64,R0lGOD==" << true << true;
    QTest::newRow("a data: page") << osm << "data:text/html,<p>x</p>" << false << false;
    QTest::newRow("a tile source on disk allows no host")
            << "tiles/{z}/{x}/{y}.png"
            << "https://tile.openstreetmap.org/3/4/2.png" << true << false;
    // Host and scheme both agree with the template, so the refusal has to come from the scheme
    // being ftp.
    QTest::newRow("an ftp tile source allows no host")
            << "ftp://tiles.example.org/{z}/{x}/{y}.png"
            << "ftp://tiles.example.org/3/4/2.png" << true << false;
}

void tst_MapRequests::requestPolicy()
{
    QFETCH(QString, tileTemplate);
    QFETCH(QString, url);
    QFETCH(bool, image);
    QFETCH(bool, allowed);
    const MapRequestPolicy policy(QUrl(QStringLiteral("file:///opt/rovadel/map.html")),
                                  tileTemplate);
    QCOMPARE(policy.allows(QUrl(url),
                           image ? MapRequestPolicy::Resource::Image
                                 : MapRequestPolicy::Resource::Other),
             allowed);
}

void tst_MapRequests::identification_data()
{
    QTest::addColumn<QString>("homepage");
    QTest::addColumn<QString>("tileUrl");
    QTest::addColumn<QString>("referer");

    const QString home = QStringLiteral("https://rovadel.example.org/");
    QTest::newRow("an https tile") << home << "https://tile.openstreetmap.org/3/4/2.png" << home;
    // The engine cancels an http image request that carries an https referrer.
    QTest::newRow("an http tile") << home << "http://127.0.0.1:8080/3/4/2.png"
                                  << "http://rovadel.example.org/";
    // Only the scheme follows the tile; the homepage's host and its path /x/ are kept.
    QTest::newRow("an http homepage, an https tile") << "http://rovadel.example.org/x/"
                                                     << "https://a.tiles.example.org/1/0/0.png"
                                                     << "https://rovadel.example.org/x/";
}

void tst_MapRequests::identification()
{
    QFETCH(QString, homepage);
    QFETCH(QString, tileUrl);
    QFETCH(QString, referer);
    QCOMPARE(tileReferer(homepage, QUrl(tileUrl)), referer);
    QCOMPARE(tileUserAgent(QStringLiteral("0.1.0"), homepage),
             QStringLiteral("Rovadel/0.1.0 (+%1)").arg(homepage));
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_MapRequests)
#include "tst_maprequests.moc"
