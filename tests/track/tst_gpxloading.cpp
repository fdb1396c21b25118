#include "debugcapture.h"
#include "gpxtestdata.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "track/gpxreader.h"
#include "windowprobe.h"

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

namespace {

// What the file-only reader makes of a fixture: the window must end up with the same list.
Points pointsOf(const QByteArray &bytes)
{
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    Points points;
    readTrackPoints(&device, points);
    return points;
}

QString openErrorOf(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return QString();
    return file.errorString();
}

QString skippedText(int count)
{
    return QStringLiteral("Skipped %1 track points without valid coordinates.").arg(count);
}

QMessageBox *shownMessageBox()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return box && box->isVisible() ? box : nullptr;
}

} // namespace

class tst_GpxLoading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void load_data();
    void load();
    void unopenableFileKeepsTheTrack_data();
    void unopenableFileKeepsTheTrack();
    void emptyPathChangesNothing();
    void boxesCloseBeforeTheTrackIsDrawn();
    void laterLoadsReplaceTheList();
    void gpxAction_data();
    void gpxAction();
    void externalEntityIsNotRead();

private:
    int drawnPointCount();
    void loadQuietly(const char *fixture);

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowProbe> probe;
};

void tst_GpxLoading::initTestCase()
{
    window = std::make_unique<MainWindow>();
    setUpLikeMain(*window);
    probe = std::make_unique<MainWindowProbe>(*window);
    QVERIFY(waitForMap(probe->mapView()));
}

void tst_GpxLoading::cleanupTestCase()
{
    probe.reset();
    window.reset();
}

// Points of the polyline in the page; -1 before the first track script.
int tst_GpxLoading::drawnPointCount()
{
    return evaluate(probe->mapView()->page(),
                    QStringLiteral("typeof polyline === 'undefined' ? -1 "
                                   ": polyline.getLatLngs().length"))
            .toInt();
}

void tst_GpxLoading::loadQuietly(const char *fixture)
{
    ModalAnswerer answerer;
    probe->loadGpxFile(gpxFixture(fixture));
    QVERIFY(answerer.boxes.isEmpty());
}

void tst_GpxLoading::load_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("pointCount");
    QTest::addColumn<bool>("xmlError");
    QTest::addColumn<int>("skipped");
    // Reading the page back costs about a second on a busy machine: only where it matters.
    QTest::addColumn<bool>("checkPage");

    QTest::newRow("two tracks") << "gpx11-two-tracks.gpx" << 3 << false << 0 << false;
    QTest::newRow("GPX 1.0") << "gpx10.gpx" << 2 << false << 0 << false;
    QTest::newRow("gpx:trkpt") << "prefixed-elements.gpx" << 2 << false << 0 << false;
    QTest::newRow("letter case") << "letter-case.gpx" << 1 << false << 0 << false;
    QTest::newRow("outside any track") << "outside-track.gpx" << 3 << false << 0 << false;
    QTest::newRow("truncated: earlier points kept and drawn")
            << "truncated.gpx" << 2 << true << 0 << true;
    QTest::newRow("mismatched tag") << "mismatched-tag.gpx" << 1 << true << 0 << false;
    QTest::newRow("empty file: drawn empty") << "empty.gpx" << 0 << true << 0 << true;
    QTest::newRow("no trkpt: drawn empty") << "no-trkpt.gpx" << 0 << false << 0 << false;
    QTest::newRow("invalid coordinates: valid ones drawn")
            << "invalid-coordinates.gpx" << 4 << false << 12 << true;
    QTest::newRow("XML error, then skipped points")
            << "invalid-and-broken.gpx" << 3 << true << 2 << false;
    QTest::newRow("UTF-8 BOM") << "utf8-bom.gpx" << 2 << false << 0 << false;
    QTest::newRow("ISO-8859-1") << "iso-8859-1.gpx" << 3 << false << 0 << false;
    QTest::newRow("entity expansion bomb") << "entity-bomb.gpx" << 2 << true << 0 << false;
}

void tst_GpxLoading::load()
{
    QFETCH(QString, fixture);
    QFETCH(int, pointCount);
    QFETCH(bool, xmlError);
    QFETCH(int, skipped);
    QFETCH(bool, checkPage);

    // Start from another track, so that the row shows replacement as well.
    loadQuietly("one-point.gpx");

    const QByteArray bytes = fixtureBytes(qPrintable(fixture));
    QStringList expectedBoxes;
    if (xmlError)
        expectedBoxes << QStringLiteral("XML parsing error: ") + bareParse(bytes).errorString;
    if (skipped > 0)
        expectedBoxes << skippedText(skipped);

    DebugCapture debug;
    ModalAnswerer answerer;
    probe->loadGpxFile(gpxFixture(qPrintable(fixture)));

    QCOMPARE(answerer.boxTexts(), expectedBoxes);
    for (const ModalAnswerer::Box &box : qAsConst(answerer.boxes)) {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.buttonCount, 1);
    }
    QCOMPARE(probe->trackPoints().size(), pointCount);
    QVERIFY(samePoints(probe->trackPoints(), pointsOf(bytes)));
    // The track script runs once, whatever the parse gave.
    QCOMPARE(debug.linesStartingWith(QStringLiteral("JS command:")).size(), 1);
    if (checkPage)
        QTRY_COMPARE_WITH_TIMEOUT(drawnPointCount(), pointCount, 20000);
}

void tst_GpxLoading::unopenableFileKeepsTheTrack_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("toolkitText");

    const QString dir = testHome() + QLatin1String("/unopenable");
    QDir().mkpath(dir + QLatin1String("/folder.gpx"));
    const QString plain = writeTestFile(QStringLiteral("plain.gpx"), "<gpx/>");
    const QString locked = writeTestFile(QStringLiteral("locked.gpx"), "<gpx/>");
    QFile::setPermissions(locked, QFileDevice::WriteOwner);

    QTest::newRow("missing file") << dir + QLatin1String("/missing.gpx")
                                  << "No such file or directory";
    QTest::newRow("a directory") << dir + QLatin1String("/folder.gpx")
                                 << "file to open is a directory";
    QTest::newRow("below a plain file") << plain + QLatin1String("/track.gpx") << "Not a directory";
    QTest::newRow("no read permission") << locked << "Permission denied";
}

void tst_GpxLoading::unopenableFileKeepsTheTrack()
{
    QFETCH(QString, path);
    QFETCH(QString, toolkitText);
    if (openErrorOf(path).isEmpty())
        QSKIP("this file opens here (root reads any file)");
    QCOMPARE(openErrorOf(path), toolkitText);

    loadQuietly("gpx11-two-tracks.gpx");
    const Points before = probe->trackPoints();
    QTRY_COMPARE_WITH_TIMEOUT(drawnPointCount(), 3, 20000);

    DebugCapture debug;
    ModalAnswerer answerer;
    probe->loadGpxFile(path);

    QCOMPARE(answerer.boxTexts(),
             QStringList(QStringLiteral("Could not open file: ") + toolkitText));
    QCOMPARE(answerer.boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(answerer.boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(answerer.boxes.first().buttonCount, 1);
    QVERIFY(samePoints(probe->trackPoints(), before));
    QVERIFY(debug.lines().isEmpty()); // no "Append: ", no track script
    QCOMPARE(drawnPointCount(), 3);
}

void tst_GpxLoading::emptyPathChangesNothing()
{
    loadQuietly("gpx10.gpx");
    const Points before = probe->trackPoints();
    DebugCapture debug;
    ModalAnswerer answerer;
    probe->loadGpxFile(QString());
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(debug.lines().isEmpty());
    QVERIFY(samePoints(probe->trackPoints(), before));
}

void tst_GpxLoading::boxesCloseBeforeTheTrackIsDrawn()
{
    const QByteArray bytes = fixtureBytes("invalid-and-broken.gpx");
    DebugCapture debug;
    bool returned = false;

    // The boxes run nested loops inside loadGpxFile: look at the state from a timer there.
    struct Seen
    {
        QString text;
        int points;
        int scripts;
        bool returned;
    };
    QList<Seen> seen;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        QMessageBox *box = shownMessageBox();
        if (!box || box->property("seen").toBool())
            return;
        box->setProperty("seen", true);
        seen.append({box->text(), int(probe->trackPoints().size()),
                     int(debug.linesStartingWith(QStringLiteral("JS command:")).size()), returned});
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(20);
    probe->loadGpxFile(gpxFixture("invalid-and-broken.gpx"));
    returned = true;
    poll.stop();

    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).text, QStringLiteral("XML parsing error: ") + bareParse(bytes).errorString);
    QCOMPARE(seen.at(1).text, skippedText(2));
    for (const Seen &state : qAsConst(seen)) {
        // The list is complete while the boxes show; the page has not been told yet.
        QCOMPARE(state.points, 3);
        QCOMPARE(state.scripts, 0);
        QVERIFY(!state.returned);
    }
    QCOMPARE(debug.linesStartingWith(QStringLiteral("JS command:")).size(), 1);
}

void tst_GpxLoading::laterLoadsReplaceTheList()
{
    loadQuietly("gpx11-two-tracks.gpx");
    QCOMPARE(probe->trackPoints().size(), 3);
    loadQuietly("gpx10.gpx");
    const Points second = probe->trackPoints();
    QVERIFY(samePoints(second, pointsOf(fixtureBytes("gpx10.gpx"))));
    loadQuietly("gpx10.gpx");
    QVERIFY(samePoints(probe->trackPoints(), second));
}

void tst_GpxLoading::gpxAction_data()
{
    QTest::addColumn<QString>("answer"); // null: cancel
    QTest::addColumn<int>("pointCount");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("file chosen") << gpxFixture("gpx10.gpx") << 2 << QStringList();
    QTest::newRow("blanks and umlauts in the name")
            << writeTestFile(QStringLiteral("Fahrt über Zürich.gpx"), fixtureBytes("gpx10.gpx"))
            << 2 << QStringList();
    QTest::newRow("cancelled") << QString() << 3 << QStringList();
    // The dialog accepts any name; the load then finds nothing to open.
    const QString missing = testHome() + QLatin1String("/nowhere.gpx");
    QTest::newRow("name of no file")
            << missing << 3
            << QStringList(QStringLiteral("Could not open file: ") + openErrorOf(missing));
}

void tst_GpxLoading::gpxAction()
{
    QFETCH(QString, answer);
    QFETCH(int, pointCount);
    QFETCH(QStringList, boxes);

    loadQuietly("gpx11-two-tracks.gpx");
    QAction *gpx = menuAction(window.get(), QStringLiteral("GPX"));
    QVERIFY(gpx);

    DebugCapture debug;
    ModalAnswerer answerer;
    if (answer.isNull())
        answerer.queueCancel();
    else
        answerer.queueFile(answer);
    // A dialog shown before it was made modal would leave the window usable behind it (and
    // out of the answerer's reach): refuse it instead of waiting forever.
    bool dialogNotModal = false;
    QTimer guard;
    connect(&guard, &QTimer::timeout, this, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->isVisible() && QApplication::activeModalWidget() != dialog) {
                dialogNotModal = true;
                dialog->reject();
            }
        }
    });
    guard.start(50);
    gpx->trigger();
    guard.stop();
    QVERIFY2(!dialogNotModal, "the file dialog was not modal");

    QCOMPARE(answerer.fileDialogCaptions, QStringList(QStringLiteral("Open GPX File")));
    QCOMPARE(answerer.fileDialogFilters, QStringList(QStringLiteral("GPX Files (*.gpx)")));
    QCOMPARE(answerer.fileDialogDirectories, QStringList(QDir::currentPath()));
    QCOMPARE(answerer.boxTexts(), boxes);
    QCOMPARE(probe->trackPoints().size(), pointCount);
    const bool loaded = !answer.isNull() && boxes.isEmpty();
    QCOMPARE(debug.linesStartingWith(QStringLiteral("JS command:")).size(), loaded ? 1 : 0);
}

void tst_GpxLoading::externalEntityIsNotRead()
{
    const WatchedSecret secret;
    const QString gpxPath =
            writeTestFile(QStringLiteral("external-entity.gpx"), secret.externalEntityDocument());

    DebugCapture debug;
    ModalAnswerer answerer;
    probe->loadGpxFile(gpxPath);

    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(samePoints(probe->trackPoints(), Points {{1.0, 2.0}, {3.0, 4.0}}));
    for (const QString &line : debug.lines())
        QVERIFY2(!line.contains(QLatin1String(WatchedSecret::marker)), qPrintable(line));
    QVERIFY2(!secret.wasOpened(), "the secret file was opened");
}

ROVADEL_TEST_MAIN(tst_GpxLoading)
#include "tst_gpxloading.moc"
