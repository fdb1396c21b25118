#include "map/mapscripts.h"

#include <QJSEngine>
#include <QLocale>
#include <QRandomGenerator>
#include <QtTest>

Q_DECLARE_METATYPE(TrackPoint)

namespace {

// The fixed pieces that end every track script, in order, appended with nothing between them.
const QStringList trackScriptPieces = {
        QStringLiteral("];"),
        QStringLiteral("if (typeof polyline === 'undefined') {"),
        QStringLiteral("  polyline = L.polyline(latlngs);"),
        QStringLiteral("  polyline.addTo(map);"),
        QStringLiteral("} else {"),
        QStringLiteral("  polyline.setLatLngs(latlngs);"),
        QStringLiteral("}"),
        QStringLiteral("map.fitBounds(polyline.getBounds());"),
};
const QString scriptTail = trackScriptPieces.join(QString());

// A stand-in for Leaflet, the page's map and its console that records every call the scripts
// make.
const QString leafletStandIn = QStringLiteral(
        "var calls = [];"
        "function record() { calls.push(Array.prototype.slice.call(arguments)); }"
        "var console = { log: function (x) { record('console.log', x); } };"
        "var document = { getElementById: function (id) {"
        "  record('document.getElementById', id); return 'element ' + id; } };"
        "var map = { fitBounds: function (b) { record('map.fitBounds', b); },"
        "            setView: function (c, z) { record('map.setView', c, z); },"
        "            removeLayer: function (l) { record('map.removeLayer', l.name); } };"
        "var L = {"
        "  polyline: function (points) {"
        "    record('L.polyline', points);"
        "    var line = { name: 'line ' + calls.length, points: points,"
        "      addTo: function (m) { record('polyline.addTo', m === map); return line; },"
        "      setLatLngs: function (p) { record('polyline.setLatLngs', p); line.points = p;"
        "                                 return line; },"
        "      getBounds: function () { return 'bounds of ' + JSON.stringify(line.points); } };"
        "    return line;"
        "  },"
        "  marker: function (at) {"
        "    record('L.marker', at);"
        "    var mark = { name: 'marker ' + calls.length,"
        "      addTo: function (m) { record('marker.addTo', m === map); return mark; },"
        "      setLatLng: function (p) { record('marker.setLatLng', p); return mark; },"
        "      update: function () { record('marker.update'); return mark; } };"
        "    return mark;"
        "  }"
        "};");

// The texts must not follow the default locale: each check runs in C and in German, where
// the decimal separator is a comma and thousands are grouped with full stops.
const QList<QLocale> locales = {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)};

} // namespace

class tst_MapScripts : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }
    void trackScript_data();
    void trackScript();
    void trackScriptWritesEachCoordinateLikeTheToolkit();
    void trackScriptRefusesWhatItCannotHold();
    void followScript_data();
    void followScript();
    void fixedScripts();
    void scriptsDriveLeaflet();
};

void tst_MapScripts::trackScript_data()
{
    QTest::addColumn<QVector<TrackPoint>>("points");
    QTest::addColumn<QString>("script");

    QTest::newRow("two points")
            << QVector<TrackPoint> {{52.370216, 4.895168}, {52.3702, 4.9}}
            << QStringLiteral("var latlngs = [[52.370216, 4.895168],[52.370200, 4.900000]")
                    + scriptTail;
    QTest::newRow("one point: no comma")
            << QVector<TrackPoint> {{-33.868820, 151.209296}}
            << QStringLiteral("var latlngs = [[-33.868820, 151.209296]") + scriptTail;
    QTest::newRow("empty: empty array")
            << QVector<TrackPoint> {} << QStringLiteral("var latlngs = [") + scriptTail;
    QTest::newRow("signs and small values")
            << QVector<TrackPoint> {{-0.1277583, -0.00001234},
                                    {0.00001234, -179.9999996},
                                    {89.9999999, 13.0}}
            << QStringLiteral("var latlngs = [[-0.127758, -0.000012],[0.000012, -180.000000],"
                              "[90.000000, 13.000000]")
                    + scriptTail;
}

void tst_MapScripts::trackScript()
{
    QFETCH(QVector<TrackPoint>, points);
    QFETCH(QString, script);
    for (const QLocale &locale : locales) {
        QLocale::setDefault(locale);
        QCOMPARE(::trackScript(points), script);
    }
}

void tst_MapScripts::trackScriptWritesEachCoordinateLikeTheToolkit()
{
    // The script writes its numbers itself; they must be fixedCoordinate's, digit for digit:
    // halves (0.0078125 is one at the sixth decimal: the toolkit rounds it up, printf does not),
    // signs of values that round to zero, magnitudes from subnormal to beyond any coordinate,
    // and the values plain digits cannot hold.
    QVector<double> values = {0.0078125, -0.0078125, 1.0000005, 0.0000005,      -0.0000004,
                              -0.0,      5e-324,     -1e-300,   999999.9999995, 1e11 + 0.5,
                              1e12,      -3e15,      qQNaN(),   qInf(),         -qInf()};
    QRandomGenerator random(2718);
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::pow(10.0, random.bounded(-9, 13));
        values.append((random.generateDouble() * 2.0 - 1.0) * scale);
        // Exact halves of a millionth, as a binary fraction reaches them.
        values.append(double(random.bounded(1 << 20)) / 128.0 + 1.0 / 128.0);
    }
    QVector<TrackPoint> points;
    QString expected = QStringLiteral("var latlngs = [");
    for (int i = 0; i + 1 < values.size(); i += 2) {
        points.append({values[i], values[i + 1]});
        expected += QLatin1Char('[') + fixedCoordinate(values[i]) + QLatin1String(", ")
                + fixedCoordinate(values[i + 1]) + QLatin1String("],");
    }
    expected.chop(1);
    expected += scriptTail;
    const QString script = ::trackScript(points);
    if (script != expected) {
        int at = 0;
        while (at < script.size() && at < expected.size() && script[at] == expected[at])
            ++at;
        QFAIL(qPrintable(QStringLiteral("differs at %1: %2 | %3")
                                 .arg(at)
                                 .arg(script.mid(at - 20, 50), expected.mid(at - 20, 50))));
    }
}

void tst_MapScripts::trackScriptRefusesWhatItCannotHold()
{
    const QVector<TrackPoint> points = {{52.370216, 4.895168}, {-33.86882, 151.209296}};
    const QString script = ::trackScript(points);
    QCOMPARE(::trackScript(points, script.size()), script);
    QVERIFY(::trackScript(points, script.size() - 1).isNull());
    QVERIFY(::trackScript({}, 10).isNull());
    // The default limit leaves room for a track far larger than any recording.
    QVERIFY(maxScriptLength > 40 * 1000000LL);
}

void tst_MapScripts::followScript_data()
{
    QTest::addColumn<TrackPoint>("point");
    QTest::addColumn<QString>("script");

    QTest::newRow("Amsterdam")
            << TrackPoint {52.370216, 4.895168}
            << "map.setView([52.370216, 4.895168], 15);marker.setLatLng([52.370216, 4.895168]);"
               "marker.update();";
    QTest::newRow("negative and tiny")
            << TrackPoint {-0.1277583, 0.00001234}
            << "map.setView([-0.127758, 0.000012], 15);marker.setLatLng([-0.127758, 0.000012]);"
               "marker.update();";
    QTest::newRow("three integer digits")
            << TrackPoint {-33.868820, 151.209296}
            << "map.setView([-33.868820, 151.209296], 15);"
               "marker.setLatLng([-33.868820, 151.209296]);marker.update();";
    QTest::newRow("whole numbers") << TrackPoint {13.0, -180.0}
                                   << "map.setView([13.000000, -180.000000], 15);"
                                      "marker.setLatLng([13.000000, -180.000000]);marker.update();";
}

void tst_MapScripts::followScript()
{
    QFETCH(TrackPoint, point);
    QFETCH(QString, script);
    for (const QLocale &locale : locales) {
        QLocale::setDefault(locale);
        QCOMPARE(::followScript(point), script);
    }
}

void tst_MapScripts::fixedScripts()
{
    QCOMPARE(markerCreateScript(), QStringLiteral("var marker = L.marker([0, 0]).addTo(map);"));
    QCOMPARE(markerRemoveScript(), QStringLiteral("map.removeLayer(marker);"));
    QCOMPARE(loadCheckScripts(),
             QStringList({QStringLiteral("console.log('Web page loaded successfully')"),
                          QStringLiteral("console.log(document.getElementById('map'))")}));
}

void tst_MapScripts::scriptsDriveLeaflet()
{
    QJSEngine page;
    page.evaluate(leafletStandIn);
    // Runs script as the page's own scripts run, in its global scope; the calls it made.
    const auto run = [&page](const QString &script) {
        page.evaluate(QStringLiteral("calls = [];"));
        const QJSValue result = page.evaluate(script);
        if (result.isError())
            return QStringLiteral("error: ") + result.toString();
        return page.evaluate(QStringLiteral("JSON.stringify(calls)")).toString();
    };
    const auto global = [&page](const char *expression) {
        return page.evaluate(QLatin1String(expression)).toString();
    };

    // The first track script makes the polyline, adds it to the map and fits the map to it.
    QCOMPARE(global("typeof polyline"), QStringLiteral("undefined"));
    QCOMPARE(run(::trackScript({{52.370216, 4.895168}, {52.3702, 4.9}})),
             QStringLiteral(
                     "[[\"L.polyline\",[[52.370216,4.895168],[52.3702,4.9]]],"
                     "[\"polyline.addTo\",true],"
                     "[\"map.fitBounds\",\"bounds of [[52.370216,4.895168],[52.3702,4.9]]\"]]"));
    QCOMPARE(global("JSON.stringify(latlngs)"),
             QStringLiteral("[[52.370216,4.895168],[52.3702,4.9]]"));
    const QString line = global("polyline.name");

    // Every later one gives the same polyline the new points; an empty track empties it.
    QCOMPARE(run(::trackScript({{-33.86882, 151.209296}})),
             QStringLiteral("[[\"polyline.setLatLngs\",[[-33.86882,151.209296]]],"
                            "[\"map.fitBounds\",\"bounds of [[-33.86882,151.209296]]\"]]"));
    QCOMPARE(run(::trackScript({})),
             QStringLiteral("[[\"polyline.setLatLngs\",[]],[\"map.fitBounds\",\"bounds of []\"]]"));
    QCOMPARE(global("polyline.name"), line);

    // A playback: a new marker at (0, 0) on the map, moved with the view, then taken off.
    QCOMPARE(run(markerCreateScript()),
             QStringLiteral("[[\"L.marker\",[0,0]],[\"marker.addTo\",true]]"));
    QVERIFY(global("marker.name").startsWith(QLatin1String("marker")));
    QCOMPARE(run(::followScript({-0.1277583, 151.209296})),
             QStringLiteral("[[\"map.setView\",[-0.127758,151.209296],15],"
                            "[\"marker.setLatLng\",[-0.127758,151.209296]],"
                            "[\"marker.update\"]]"));
    QCOMPARE(run(markerRemoveScript()),
             QStringLiteral("[[\"map.removeLayer\",\"%1\"]]").arg(global("marker.name")));

    // The load-check scripts only write to the console, the second the map's container.
    const QStringList loadChecks = loadCheckScripts();
    QCOMPARE(loadChecks.size(), 2);
    QCOMPARE(run(loadChecks.at(0)),
             QStringLiteral("[[\"console.log\",\"Web page loaded successfully\"]]"));
    QCOMPARE(run(loadChecks.at(1)),
             QStringLiteral("[[\"document.getElementById\",\"map\"],"
                            "[\"console.log\",\"element map\"]]"));
}

QTEST_GUILESS_MAIN(tst_MapScripts)
#include "tst_mapscripts.moc"
