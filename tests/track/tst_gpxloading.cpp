/*
 * Drives a real main window through GPX loads and checks what the user gets: message boxes, the
 * track list, and the polyline drawn in the map page. One window, made in initTestCase, serves all
 * the tests, so a track left by one test is still there in the next; tests that need a known start
 * first load a fixture with loadQuietly. A ModalAnswerer or a polling timer must exist before a
 * load that may open a box, because the load does not return while the box is open. Scripts sent
 * to the page are counted from the captured "JS command:" debug lines. The page draws later than
 * the load returns, so the polyline's length is polled with a timeout.
 */
#include "debugcapture.h"
#include "gpxtestdata.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "track/gpxreader.h"
#include "windowrig.h"

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What the file-only reader makes of a fixture: the window must end up with the same list.
Points pointsOf(const QByteArray &bytes)
{
    // The read result is dropped: a parse error or skipped points would not show here, just the
    // points that were gathered.
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    Points points;
    readTrackPoints(&device, points);
    return points;
}

// Takes the system's own description of a failed open, so that an expected text need not be
// spelled out. Null when the file does open.
QString openErrorOf(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return QString();
    return file.errorString();
}

// Opens a FIFO for writing once a reader is stuck in open() on it, so that a reader that
// blocks fails its test instead of hanging the suite. Never opens it otherwise.
class FifoWatchdog
{
public:
    // The path is encoded before the thread starts, so the thread works on its own copy of the
    // bytes.
    explicit FifoWatchdog(const QString &path)
        : thread([this, name = QFile::encodeName(path)] {
            // Wakes every 50 ms, so done is noticed soon. The first open is tried when waited
            // reaches 20050, a little over 20 seconds after the start; a load that returns before
            // then never meets the watchdog.
            for (int waited = 0; !done; waited += 50) {
                // Without a reader a non-blocking writer fails at once (ENXIO).
                const int fd =
                        waited > 20000 ? ::open(name.constData(), O_WRONLY | O_NONBLOCK) : -1;
                // Success means that a reader was there, and this open is also what lets its
                // blocked open() return. The close that follows gives that reader an end of file.
                if (fd >= 0) {
                    unblocked = true;
                    ::close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        })
    {
    }
    ~FifoWatchdog()
    {
        // The order matters: join() before done is set would wait for the whole timeout, or
        // forever on a path that cannot be opened for writing. Without the join, destroying a
        // running std::thread ends the program.
        done = true;
        thread.join();
    }
    // Both flags are atomic because the test and the thread use them at the same time. They must
    // stay declared above thread: members are initialized in that order, and the thread reads done
    // as soon as it starts.
    std::atomic<bool> done {false};
    std::atomic<bool> unblocked {false};

private:
    std::thread thread;
};

// Makes a socket file by binding a socket to the path. Nothing may exist at the path yet, or
// bind() fails. Null on failure, also when the name does not fit into sun_path with its closing
// NUL.
QString unixSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= int(sizeof address.sun_path))
        return QString();
    // The NUL is not copied; it comes from the zeroed address, which is why a name that fills
    // sun_path completely is refused above.
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd); // the socket file stays
    return bound ? path : QString();
}

QString skippedText(int count)
{
    return QStringLiteral("Skipped %1 track points without valid coordinates.").arg(count);
}

// Null as well when the active modal widget is something else, such as a file dialog, or when the
// box is not visible yet.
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
    void tooManyPointsKeepTheTrack();
    void emptyPathChangesNothing();
    void boxesCloseBeforeTheTrackIsDrawn();
    void laterLoadsReplaceTheList();
    void gpxAction_data();
    void gpxAction();
    void externalEntityIsNotRead();

private:
    int drawnPointCount();
    void loadQuietly(const char *fixture);

    // Owns the window and the probe; the two pointers below point into it and are valid between
    // initTestCase and cleanupTestCase.
    std::unique_ptr<WindowRig> rig;
    MainWindow *window = nullptr;
    MainWindowProbe *probe = nullptr;
};

void tst_GpxLoading::initTestCase()
{
    rig = std::make_unique<WindowRig>();
    window = &rig->window;
    probe = &rig->probe;
    // The tests run scripts in the page, so the map has to be there first. A failure here makes Qt
    // Test skip all the test functions.
    QVERIFY(waitForMap(probe->mapView()));
}

void tst_GpxLoading::cleanupTestCase()
{
    rig.reset();
}

// Points of the polyline in the page; -1 before the first track script.
int tst_GpxLoading::drawnPointCount()
{
    // A plain mention of an undeclared variable would throw in JavaScript; typeof does not, which
    // gives the -1.
    return evaluate(probe->mapView()->page(),
                    QStringLiteral("typeof polyline === 'undefined' ? -1 "
                                   ": polyline.getLatLngs().length"))
            .toInt();
}

// Loads a fixture that must not bring up a box. A failed check returns from this helper alone: the
// test is marked as failed, but its caller goes on.
void tst_GpxLoading::loadQuietly(const char *fixture)
{
    ModalAnswerer answerer;
    probe->loadGpxFile(gpxFixture(fixture));
    QVERIFY(answerer.boxes.isEmpty());
}

void tst_GpxLoading::load_data()
{
    addGpxFixtureRows();
}

void tst_GpxLoading::load()
{
    QFETCH(QString, fixture);
    QFETCH(Points, expected);
    QFETCH(int, skipped);
    QFETCH(int, error);
    QFETCH(bool, checkPage);
    const bool xmlError = error != QXmlStreamReader::NoError;

    // Start from another track, so that the row shows replacement as well.
    loadQuietly("one-point.gpx");

    const QByteArray bytes = fixtureBytes(qPrintable(fixture));
    QStringList expectedBoxes;
    // The window shows the XML error before the count of skipped points. The error text comes from
    // a bare parse of the same bytes, so the toolkit's wording is not fixed here.
    if (xmlError)
        expectedBoxes << QStringLiteral("XML parsing error: ") + bareParse(bytes).errorString;
    if (skipped > 0)
        expectedBoxes << skippedText(skipped);

    // Created after the first load, whose own "JS command:" line would otherwise make the count
    // below 2.
    DebugCapture debug;
    ModalAnswerer answerer;
    probe->loadGpxFile(gpxFixture(qPrintable(fixture)));

    QCOMPARE(answerer.boxTexts(), expectedBoxes);
    for (const ModalAnswerer::Box &box : qAsConst(answerer.boxes)) {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.buttonCount, 1);
    }
    QVERIFY(samePoints(probe->trackPoints(), expected));
    // The track script runs once, whatever the parse gave.
    QCOMPARE(debug.linesStartingWith(QStringLiteral("JS command:")).size(), 1);
    if (checkPage)
        QTRY_COMPARE_WITH_TIMEOUT(drawnPointCount(), int(expected.size()), 20000);
}

void tst_GpxLoading::unopenableFileKeepsTheTrack_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason"); // after "Could not open file: "

    const QString dir = testHome() + QLatin1String("/unopenable");
    // Also creates the directory above it, which the FIFO, the link and the socket below need.
    QDir().mkpath(dir + QLatin1String("/folder.gpx"));
    const QString plain = writeTestFile(QStringLiteral("plain.gpx"), "<gpx/>");
    const QString locked = writeTestFile(QStringLiteral("locked.gpx"), "<gpx/>");
    // Write permission alone: the file exists, but opening it for reading is refused.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    const QString fifo = dir + QLatin1String("/fifo.gpx");
    // mkfifo() fails on an existing name, so one left by an earlier run has to go first. The same
    // holds for the socket below.
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile::link(fifo, dir + QLatin1String("/link-to-fifo.gpx"));
    QFile::remove(dir + QLatin1String("/socket.gpx"));
    const QString socket = unixSocket(dir + QLatin1String("/socket.gpx"));
    QVERIFY(!socket.isEmpty());

    const QString notRegular = QStringLiteral(", not a regular file");
    QTest::newRow("missing file") << dir + QLatin1String("/missing.gpx")
                                  << "No such file or directory";
    QTest::newRow("below a plain file") << plain + QLatin1String("/track.gpx") << "Not a directory";
    QTest::newRow("no read permission") << locked << "Permission denied";
    QTest::newRow("a directory") << dir + QLatin1String("/folder.gpx")
                                 << "this is a directory, not a file";
    // Without a writer, open() of a FIFO waits for one: the window would freeze for good.
    QTest::newRow("a FIFO") << fifo << "this is a named pipe (FIFO)" + notRegular;
    // The reason names the FIFO and not the link: the type that counts is that of the link's
    // target.
    QTest::newRow("a link to a FIFO") << dir + QLatin1String("/link-to-fifo.gpx")
                                      << "this is a named pipe (FIFO)" + notRegular;
    QTest::newRow("a socket") << socket << "this is a socket" + notRegular;
    // Endless: reading would never end, and never find an XML error either.
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "this is a character device" + notRegular;
    QTest::newRow("/dev/random") << "/dev/random"
                                 << "this is a character device" + notRegular;
}

void tst_GpxLoading::unopenableFileKeepsTheTrack()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    // Permission bits do not stop root, so the file would open and no box would appear.
    if (reason == QLatin1String("Permission denied") && geteuid() == 0)
        QSKIP("root reads any file");

    loadQuietly("gpx11-two-tracks.gpx");
    const Points before = probe->trackPoints();
    // Waits until the three points are really drawn. Otherwise the final count could be met, or
    // missed, by the script of this first load.
    QTRY_COMPARE_WITH_TIMEOUT(drawnPointCount(), 3, 20000);

    // Has to run before the load: a load stuck in open() blocks this thread, so only another one
    // can free it. For paths that fail at once it ends unused.
    const FifoWatchdog watchdog(path);
    DebugCapture debug;
    ModalAnswerer answerer;
    probe->loadGpxFile(path);
    QVERIFY2(!watchdog.unblocked, "the load waited for a writer");

    QCOMPARE(answerer.boxTexts(), QStringList(QStringLiteral("Could not open file: ") + reason));
    // first() needs a box to be there; the comparison above has already left the test if there was
    // none.
    QCOMPARE(answerer.boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(answerer.boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(answerer.boxes.first().buttonCount, 1);
    QVERIFY(samePoints(probe->trackPoints(), before));
    QVERIFY(debug.lines().isEmpty()); // no "Append: ", no track script
    // No polling: no script was sent, so there is nothing to wait for.
    QCOMPARE(drawnPointCount(), 3);
}

void tst_GpxLoading::tooManyPointsKeepTheTrack()
{
    // Past the bound by millions: the points the bound allows and one more, then a hole that
    // makes the file 2 GB without taking the disk space. The hole reads as NUL bytes, which
    // are not XML: a reader that went on past the bound would report an XML error instead.
    const QString path = writeTestFile(QStringLiteral("too-many.gpx"), QByteArray());
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n");
        QByteArray block;
        // The <= makes it one point more than the bound. A record is 31 bytes, so a block goes out
        // after 33826 records (1048606 bytes, the first size above 1 MiB); the test for the last
        // index writes the remainder.
        for (int i = 0; i <= maxTrackPoints; ++i) {
            block += "<trkpt lat=\"48.1\" lon=\"11.5\"/>\n";
            if (block.size() > (1 << 20) || i == maxTrackPoints) {
                QCOMPARE(file.write(block), qint64(block.size()));
                block.clear();
            }
        }
        // The cast comes before the shift because 2 << 30 is 2147483648, one more than a 32-bit
        // int can hold.
        QVERIFY(file.resize(qint64(2) << 30));
    }

    loadQuietly("gpx11-two-tracks.gpx");
    const Points before = probe->trackPoints();
    QWebEnginePage *page = probe->mapView()->page();
    QTRY_COMPARE_WITH_TIMEOUT(drawnPointCount(), 3, 20000);
    // Any track script gives the polyline new points, even the same ones.
    QVERIFY(evaluate(page, QStringLiteral("window.keptLatLngs = polyline.getLatLngs(); true"))
                    .toBool());

    // Four million "Append: " lines would be most of the time.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    ModalAnswerer answerer;
    probe->loadGpxFile(path);
    // Back to the default rules before any check can leave the test: later tests count debug
    // lines. With debug output off, this test cannot count scripts, hence the look at the page's
    // array.
    QLoggingCategory::setFilterRules(QString());
    QFile::remove(path);

    QCOMPARE(answerer.boxTexts(),
             QStringList(QStringLiteral("The file holds more than %L1 track points, the most that "
                                        "the map can draw; the previous track stays.")
                                 .arg(maxTrackPoints)));
    QCOMPARE(answerer.boxes.first().icon, QMessageBox::Warning);
    QCOMPARE(answerer.boxes.first().title, QStringLiteral("Error"));
    QVERIFY(samePoints(probe->trackPoints(), before));
    // === on arrays compares identity, so a redraw with equal points would fail here although the
    // count of 3 would still match.
    QVERIFY(evaluate(page, QStringLiteral("polyline.getLatLngs() === window.keptLatLngs")).toBool());
    QCOMPARE(drawnPointCount(), 3);
}

void tst_GpxLoading::emptyPathChangesNothing()
{
    loadQuietly("gpx10.gpx");
    const Points before = probe->trackPoints();
    DebugCapture debug;
    ModalAnswerer answerer;
    // A null path is also what a cancelled file dialog gives.
    probe->loadGpxFile(QString());
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(debug.lines().isEmpty());
    QVERIFY(samePoints(probe->trackPoints(), before));
}

void tst_GpxLoading::boxesCloseBeforeTheTrackIsDrawn()
{
    const QByteArray bytes = fixtureBytes("invalid-and-broken.gpx");
    DebugCapture debug;
    // Turns true once loadGpxFile is back; the timer records it to prove that both boxes were
    // shown during the call.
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
        // The timer can fire again before a box has closed; the property on the box keeps it from
        // being recorded twice.
        if (!box || box->property("seen").toBool())
            return;
        box->setProperty("seen", true);
        // Recorded before the click, since closing the box lets the load go on to the next box or
        // to the script.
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

// The fixtures hold 3 and 2 points. A load that appended would give 5 after the second load, and 7
// after the third, which also shows that loading the same file again does not double it.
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
    // 3 is the track loaded before the action and so means unchanged; 2 is the chosen file's.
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
    QAction *gpx = menuAction(window, QStringLiteral("GPX"));
    QVERIFY(gpx);

    DebugCapture debug;
    ModalAnswerer answerer;
    // isNull() and not isEmpty(): the null string is the table's mark for cancelling.
    if (answer.isNull())
        answerer.queueCancel();
    else
        answerer.queueFile(answer);
    // A dialog shown before it was made modal would leave the window usable behind it (and
    // out of the answerer's reach): refuse it instead of waiting forever.
    bool dialogNotModal = false;
    // trigger() does not return while the dialog is open, so this check has to run from the
    // dialog's own event loop.
    QTimer guard;
    connect(&guard, &QTimer::timeout, this, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            // A visible file dialog that is not the active modal widget is the case to catch;
            // rejecting it lets trigger() return, and the flag then fails the test.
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
    // The script is expected just when a file was chosen and opened; cancelling or a failed open
    // must leave the page alone.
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
    // Both points are expected: the reference to the external entity must neither stop the parse
    // nor cost a point.
    QVERIFY(samePoints(probe->trackPoints(), Points {{1.0, 2.0}, {3.0, 4.0}}));
    for (const QString &line : debug.lines())
        QVERIFY2(!line.contains(QLatin1String(WatchedSecret::marker)), qPrintable(line));
    // Catches a file that was opened but whose content never reached a debug line, which the loop
    // above would miss.
    QVERIFY2(!secret.wasOpened(), "the secret file was opened");
}

ROVADEL_TEST_MAIN(tst_GpxLoading)
#include "tst_gpxloading.moc"
