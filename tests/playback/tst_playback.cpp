#include "debugcapture.h"
#include "linerecorder.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "playbackrig.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QtTest>

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

enum class Start { Fresh, Stopped, Finished, Playing, Paused };
enum class Event { Play, PlayEmptyTrack, Stop, Speed45, Speed0 };
enum class State { Idle, Playing, Paused };

State stateOf(const MainWindowProbe &probe)
{
    if (!probe.isPlaying())
        return State::Idle;
    return probe.playbackTimer() && probe.playbackTimer()->isActive() ? State::Playing
                                                                      : State::Paused;
}

QStringList tickLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("currentIndex ==  %1").arg(i));
    return lines;
}

bool nearPoint(const QVariantList &position, const TrackPoint &point)
{
    // The follow script writes 6 decimals.
    return position.size() == 2 && qAbs(position.at(0).toDouble() - point.latitude) < 6e-7
            && qAbs(position.at(1).toDouble() - point.longitude) < 6e-7;
}

// Holds the next message box open, runs inspect once while it shows, then lets the answerer
// close it. Code after the box opens runs only inside the box's own event loop, so the
// inspection comes from a timer; done is set once it has run.
void inspectOpenBox(ModalAnswerer &answerer, std::function<void()> inspect, bool *done)
{
    answerer.holdBoxes(true);
    auto *poll = new QTimer(&answerer);
    QObject::connect(poll, &QTimer::timeout, poll, [&answerer, inspect, done, poll] {
        if (!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            return;
        poll->stop();
        poll->deleteLater();
        inspect();
        *done = true;
        answerer.holdBoxes(false);
    });
    poll->start(20);
}

const QString finished = QStringLiteral("Playback finished.");
const QString stopped = QStringLiteral("Playback stopped.");
const QString noPoints = QStringLiteral("No track points loaded.");

} // namespace

Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(State)

class tst_Playback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void stateTable_data();
    void stateTable();
    void playsToTheEnd_data();
    void playsToTheEnd();
    void endBoxComesBeforeTheMarkerGoes();
    void stopShowsBoxBeforeClearing();
    void zeroSpeedAtPlay();
    void zeroSpeedDuringPlaybackAndBack();
    void speedChangesWithinAStep();
    void markerFollowsRoute();
    void lateTickIsMadeUp();
    void stopDuringTick();
    void newFileDuringTick();
    void stopAndPlayDuringTick();
    void speedLeavesZeroDuringTick();

private:
    // A page load takes seconds, so the tests share one window, idle between tests; a test
    // that needs a window that never played gets one of its own, kept while it stays so.
    PlaybackRig &rig(bool neverPlayed = false);

    std::unique_ptr<PlaybackRig> shared;
    std::unique_ptr<PlaybackRig> own;
};

void tst_Playback::initTestCase()
{
    shared = std::make_unique<PlaybackRig>();
    QVERIFY(shared->ready());
}

void tst_Playback::cleanup()
{
    ModalAnswerer answerer;
    for (PlaybackRig *used : {shared.get(), own.get()}) {
        if (used && used->probe.isPlaying())
            used->trigger(QStringLiteral("Stop"));
    }
    QTRY_VERIFY(!shared->probe.isPlaying());
    // A broadcast still out would leave the next case's first one out.
    QVERIFY(shared->probe.waitForAdbIdle());
    shared->setSpeed(60);
    shared->probe.logView()->clear();
    if (own && own->probe.playbackTimer())
        own.reset();
}

PlaybackRig &tst_Playback::rig(bool neverPlayed)
{
    if (!neverPlayed)
        return *shared;
    if (!own) {
        own = std::make_unique<PlaybackRig>();
        if (!own->ready())
            qWarning("the map page did not load");
    }
    return *own;
}

void tst_Playback::stateTable_data()
{
    QTest::addColumn<Start>("start");
    QTest::addColumn<Event>("event");
    QTest::addColumn<QString>("box"); // text of the one box expected, or empty
    QTest::addColumn<State>("end");
    QTest::addColumn<bool>("starts");    // a new playback begins
    QTest::addColumn<bool>("unchanged"); // index, route and timer as before

    QTest::newRow("fresh, Play") << Start::Fresh << Event::Play << QString() << State::Playing
                                 << true << false;
    QTest::newRow("fresh, Play, empty track")
            << Start::Fresh << Event::PlayEmptyTrack << noPoints << State::Idle << false << true;
    QTest::newRow("fresh, Stop") << Start::Fresh << Event::Stop << QString() << State::Idle << false
                                 << true;
    QTest::newRow("fresh, slider moved")
            << Start::Fresh << Event::Speed45 << QString() << State::Idle << false << true;
    QTest::newRow("stopped, Play")
            << Start::Stopped << Event::Play << QString() << State::Playing << true << false;
    QTest::newRow("stopped, Play, empty track")
            << Start::Stopped << Event::PlayEmptyTrack << noPoints << State::Idle << false << true;
    QTest::newRow("stopped, Stop")
            << Start::Stopped << Event::Stop << QString() << State::Idle << false << true;
    QTest::newRow("stopped, slider moved")
            << Start::Stopped << Event::Speed45 << QString() << State::Idle << false << true;
    QTest::newRow("finished, Play")
            << Start::Finished << Event::Play << QString() << State::Playing << true << false;
    QTest::newRow("finished, Stop")
            << Start::Finished << Event::Stop << QString() << State::Idle << false << true;
    QTest::newRow("finished, slider moved")
            << Start::Finished << Event::Speed45 << QString() << State::Idle << false << true;
    QTest::newRow("playing, Play")
            << Start::Playing << Event::Play << QString() << State::Playing << false << true;
    QTest::newRow("playing, Play, empty track") << Start::Playing << Event::PlayEmptyTrack
                                                << noPoints << State::Playing << false << true;
    QTest::newRow("playing, Stop")
            << Start::Playing << Event::Stop << stopped << State::Idle << false << false;
    QTest::newRow("playing, slider moved")
            << Start::Playing << Event::Speed45 << QString() << State::Playing << false << true;
    QTest::newRow("playing, slider to 0")
            << Start::Playing << Event::Speed0 << QString() << State::Playing << false << true;
    QTest::newRow("paused, Play") << Start::Paused << Event::Play << QString() << State::Paused
                                  << false << true;
    QTest::newRow("paused, Play, empty track")
            << Start::Paused << Event::PlayEmptyTrack << noPoints << State::Paused << false << true;
    QTest::newRow("paused, Stop") << Start::Paused << Event::Stop << stopped << State::Idle << false
                                  << false;
    QTest::newRow("paused, slider moved")
            << Start::Paused << Event::Speed45 << QString() << State::Playing << false << false;
}

void tst_Playback::stateTable()
{
    QFETCH(Start, start);
    QFETCH(Event, event);
    QFETCH(QString, box);
    QFETCH(State, end);
    QFETCH(bool, starts);
    QFETCH(bool, unchanged);

    // 9 m steps: at 1 km/h a step lasts 32 s, so a playing state holds while the row runs.
    PlaybackCase run(this->rig(start == Start::Fresh), {0, 9, 18});

    switch (start) {
    case Start::Fresh:
        break;
    case Start::Stopped:
    case Start::Playing:
        run.rig.setSpeed(1);
        run.rig.trigger(QStringLiteral("Play"));
        QTRY_COMPARE(run.probe.currentIndex(), 1);
        // The first step's broadcast answered: on a busy machine it could still be out when
        // the event below plays again, whose first broadcast would then wait for the next step,
        // 32 s away.
        QVERIFY(run.probe.waitForAdbIdle());
        if (start == Start::Stopped) {
            run.rig.trigger(QStringLiteral("Stop"));
            QCOMPARE(run.answerer.boxTexts(), QStringList {stopped});
        }
        break;
    case Start::Finished:
        run.rig.setSpeed(130);
        run.rig.trigger(QStringLiteral("Play"));
        QTRY_COMPARE_WITH_TIMEOUT(run.answerer.boxTexts(), QStringList {finished}, 20000);
        QTRY_VERIFY(!run.probe.isPlaying());
        // As above: with an adb that takes a second, the last broadcast can still be out.
        QVERIFY(run.probe.waitForAdbIdle());
        run.rig.setSpeed(1);
        break;
    case Start::Paused:
        run.rig.setSpeed(0);
        run.rig.trigger(QStringLiteral("Play"));
        QTRY_VERIFY(run.probe.currentIndex() == 1 && !run.probe.playbackTimer()->isActive());
        break;
    }
    QCOMPARE(stateOf(run.probe),
             start == Start::Playing          ? State::Playing
                     : start == Start::Paused ? State::Paused
                                              : State::Idle);
    run.answerer.boxes.clear();

    if (event == Event::PlayEmptyTrack)
        run.rig.load({});
    QTimer *timerBefore = run.probe.playbackTimer();
    const bool activeBefore = timerBefore && timerBefore->isActive();
    const int indexBefore = run.probe.currentIndex();
    const QVector<TrackPoint> routeBefore = run.probe.routePoints();
    const int sentBefore = run.rig.broadcasts().size();

    switch (event) {
    case Event::Play:
    case Event::PlayEmptyTrack:
        run.rig.trigger(QStringLiteral("Play"));
        break;
    case Event::Stop:
        run.rig.trigger(QStringLiteral("Stop"));
        break;
    case Event::Speed45:
        run.rig.setSpeed(45);
        break;
    case Event::Speed0:
        run.rig.setSpeed(0);
        break;
    }

    // Every box opens and is answered inside the action, so it is recorded by now.
    if (box.isEmpty()) {
        QVERIFY2(run.answerer.boxes.isEmpty(), qPrintable(run.answerer.boxTexts().join('|')));
    } else {
        QCOMPARE(run.answerer.boxTexts(), QStringList {box});
        const ModalAnswerer::Box &shown = run.answerer.boxes.first();
        QCOMPARE(shown.icon, box == noPoints ? QMessageBox::Warning : QMessageBox::Information);
        QCOMPARE(shown.title, box == noPoints ? QStringLiteral("Error") : QStringLiteral("Info"));
        QCOMPARE(shown.buttonCount, 1);
    }
    QCOMPARE(stateOf(run.probe), end);
    if (start == Start::Fresh && !starts)
        QCOMPARE(run.probe.playbackTimer(), nullptr);

    if (unchanged) {
        QCOMPARE(run.probe.playbackTimer(), timerBefore);
        QCOMPARE(timerBefore && timerBefore->isActive(), activeBefore);
        QCOMPARE(run.probe.currentIndex(), indexBefore);
        QCOMPARE(run.probe.routePoints(), routeBefore);
    }
    if (event == Event::Speed45 || event == Event::Speed0) {
        const int kmh = event == Event::Speed45 ? 45 : 0;
        QCOMPARE(run.probe.speedKmh(), double(kmh));
        QCOMPARE(run.probe.speedLabel()->text(), QStringLiteral("%1 km/h").arg(kmh));
    }
    if (end == State::Idle && start != Start::Fresh) {
        QVERIFY(!run.probe.locationSent() || start == Start::Finished);
        QTRY_VERIFY(run.rig.markerRemoved());
    }
    if (starts) {
        QVERIFY(run.probe.playbackTimer() != timerBefore);
        QCOMPARE(run.probe.currentIndex(), 0);
        QVERIFY(run.probe.sendStopwatch());
        // The first tick of every playback sends its point, however recent the last send.
        QTRY_COMPARE(run.rig.broadcasts().size(), sentBefore + 1);
        QCOMPARE(run.rig.broadcasts().last().latitude,
                 QString::number(run.probe.routePoints().at(0).latitude, 'f', 6));
    } else if (event != Event::Speed45) {
        QCOMPARE(run.rig.broadcasts().size(), sentBefore);
    }
}

void tst_Playback::playsToTheEnd_data()
{
    QTest::addColumn<QVector<double>>("metres"); // track points along a meridian
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("routeSize");
    QTest::addColumn<QVector<int>>("sent"); // route indices that are broadcast
    QTest::addColumn<QStringList>("intervals");

    QTest::newRow("one point") << QVector<double> {0} << 60 << 1 << QVector<int> {}
                               << QStringList {};
    QTest::newRow("two points 8 m apart") << QVector<double> {0, 8} << 60 << 2 << QVector<int> {0}
                                          << QStringList {"interval ==  480"};
    QTest::newRow("two equal points") << QVector<double> {0, 0} << 60 << 2 << QVector<int> {0}
                                      << QStringList {"interval ==  0"};
    // 600 ms a step: a send only every second tick, as 600 ms is not more than 800 ms.
    QTest::newRow("10 m steps at 60 km/h")
            << QVector<double> {0, 45} << 60 << 6 << QVector<int> {0, 2, 4}
            << QStringList {"interval ==  600", "interval ==  600", "interval ==  600",
                            "interval ==  600", "interval ==  300"};
    QTest::newRow("10 m steps at 30 km/h")
            << QVector<double> {0, 35} << 30 << 5 << QVector<int> {0, 1, 2, 3}
            << QStringList {"interval ==  1200", "interval ==  1200", "interval ==  1200",
                            "interval ==  600"};
}

void tst_Playback::playsToTheEnd()
{
    QFETCH(QVector<double>, metres);
    QFETCH(int, speed);
    QFETCH(int, routeSize);
    QFETCH(QVector<int>, sent);
    QFETCH(QStringList, intervals);

    PlaybackCase run(this->rig(), metres, speed);
    run.debug.clear();
    run.recorder.clear();

    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE_WITH_TIMEOUT(run.answerer.boxTexts(), QStringList {finished}, 30000);
    QTRY_VERIFY(!run.probe.isPlaying());
    QVERIFY(!run.probe.playbackTimer()->isActive());
    QTRY_VERIFY(run.rig.markerRemoved());

    QCOMPARE(run.probe.routePoints().size(), routeSize);
    // One tick per route point; the last one only ends the playback.
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("currentIndex == ")), tickLines(routeSize));
    QCOMPARE(run.probe.currentIndex(), routeSize - 1);
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("interval == ")), intervals);

    // Each showing tick writes its index, the distance twice (once from the distance
    // computation, once of its own) and the interval, with nothing between them.
    const QStringList lines = run.debug.lines();
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(QLatin1String("currentIndex == ")))
            continue;
        if (lines.at(i) == tickLines(routeSize).last()) {
            QVERIFY(i + 1 == lines.size()
                    || !lines.at(i + 1).startsWith(QLatin1String("distance == ")));
            continue;
        }
        QVERIFY(i + 3 < lines.size());
        QVERIFY2(lines.at(i + 1).startsWith(QLatin1String("distance ==  ")),
                 qPrintable(lines.at(i + 1)));
        QCOMPARE(lines.at(i + 2), lines.at(i + 1));
        QVERIFY2(lines.at(i + 3).startsWith(QLatin1String("interval ==  ")),
                 qPrintable(lines.at(i + 3)));
    }

    QString timing;
    for (const LineRecorder::Line &line : run.recorder.lines(QStringLiteral("currentIndex == ")))
        timing += QStringLiteral(" %1").arg(line.nsecs / 1000000);
    QVERIFY2(run.rig.sentIndices() == sent,
             qPrintable(QStringLiteral("sent %1 of ticks at ms%2")
                                .arg(run.rig.broadcasts().size())
                                .arg(timing)));
    for (const PlaybackRig::Broadcast &broadcast : run.rig.broadcasts())
        QCOMPARE(broadcast.speed, speed);
}

void tst_Playback::endBoxComesBeforeTheMarkerGoes()
{
    PlaybackCase run(this->rig(), {0});
    run.debug.clear();

    // A one-point route ends at the first tick: nothing shown, nothing sent, and the marker
    // waits at (0, 0) for the box to close.
    bool inspected = false;
    bool playingWhileOpen = false;
    bool timerActiveWhileOpen = true;
    QVariantList markerWhileOpen;
    inspectOpenBox(
            run.answerer,
            [&] {
                playingWhileOpen = run.probe.isPlaying();
                timerActiveWhileOpen = run.probe.playbackTimer()->isActive();
                markerWhileOpen = run.rig.markerPosition();
            },
            &inspected);
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_VERIFY(inspected);
    QVERIFY(playingWhileOpen);
    QVERIFY(!timerActiveWhileOpen);
    QCOMPARE(markerWhileOpen, (QVariantList {0, 0}));

    QTRY_COMPARE(run.answerer.boxTexts(), QStringList {finished});
    QTRY_VERIFY(!run.probe.isPlaying());
    QTRY_VERIFY(run.rig.markerRemoved());
    QVERIFY(run.rig.broadcasts().isEmpty());
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("currentIndex == ")), tickLines(1));
    QVERIFY(run.debug.linesStartingWith(QStringLiteral("interval == ")).isEmpty());
}

void tst_Playback::stopShowsBoxBeforeClearing()
{
    PlaybackCase run(this->rig(), {0, 25}, 30);
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE(run.probe.currentIndex(), 1);
    const QVector<TrackPoint> route = run.probe.routePoints();

    bool inspected = false;
    bool playingWhileOpen = false;
    bool sentWhileOpen = false;
    bool timerActiveWhileOpen = true;
    bool stopwatchWhileOpen = true;
    QVariantList markerWhileOpen;
    inspectOpenBox(
            run.answerer,
            [&] {
                playingWhileOpen = run.probe.isPlaying();
                sentWhileOpen = run.probe.locationSent();
                timerActiveWhileOpen = run.probe.playbackTimer()->isActive();
                stopwatchWhileOpen = run.probe.sendStopwatch() != nullptr;
                markerWhileOpen = run.rig.markerPosition();
            },
            &inspected);
    run.rig.trigger(QStringLiteral("Stop"));
    QVERIFY(inspected);
    QVERIFY(playingWhileOpen);
    QVERIFY(sentWhileOpen);
    QVERIFY(!timerActiveWhileOpen);
    QVERIFY(!stopwatchWhileOpen);
    QVERIFY(!markerWhileOpen.isEmpty());

    QTRY_COMPARE(run.answerer.boxTexts(), QStringList {stopped});
    QTRY_VERIFY(!run.probe.isPlaying());
    QVERIFY(!run.probe.locationSent());
    QTRY_VERIFY(run.rig.markerRemoved());
    QCOMPARE(run.probe.currentIndex(), 1);
    QCOMPARE(run.probe.routePoints(), route);

    // The stopped timer stays stopped.
    QTest::qWait(1500);
    QCOMPARE(run.recorder.count(QStringLiteral("currentIndex == ")), 1);
    QCOMPARE(run.rig.broadcasts().size(), 1);

    // Play, Stop and Play again in quick succession: each playback sends from its first tick
    // on, the third one from the first tick that finds the second's broadcast answered.
    QVERIFY(run.probe.waitForAdbIdle());
    const int leftOutBefore = run.probe.broadcastsLeftOut();
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE(run.rig.broadcasts().size(), 2);
    run.rig.trigger(QStringLiteral("Stop"));
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE(run.rig.broadcasts().size(), 3);
    const QString firstPoint = QString::number(route.at(0).latitude, 'f', 6);
    const QVector<PlaybackRig::Broadcast> sent = run.rig.broadcasts();
    QCOMPARE(sent.at(0).latitude, firstPoint);
    QCOMPARE(sent.at(1).latitude, firstPoint);
    QCOMPARE(sent.at(2).latitude == firstPoint, run.probe.broadcastsLeftOut() == leftOutBefore);
    const QVector<LineRecorder::Line> sends = run.recorder.lines(QStringLiteral("file name"));
    QCOMPARE(sends.size(), 3);
    if ((sends.at(2).nsecs - sends.at(1).nsecs) / 1000000 > 800)
        qInfo("the machine was too slow to show a send within 800 ms of the last one");
    run.rig.trigger(QStringLiteral("Stop"));
}

void tst_Playback::zeroSpeedAtPlay()
{
    PlaybackCase run(this->rig(), {0, 25}, 0);
    run.debug.clear();

    run.rig.trigger(QStringLiteral("Play"));
    QTRY_VERIFY(run.probe.currentIndex() == 1 && !run.probe.playbackTimer()->isActive());
    QVERIFY(run.probe.isPlaying());
    const QVector<TrackPoint> route = run.probe.routePoints();
    QCOMPARE(run.rig.sentIndices(), QVector<int> {0});
    QCOMPARE(run.rig.broadcasts().first().speed, 0);
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("interval == ")),
             QStringList {"interval ==  inf"});
    QTRY_VERIFY(nearPoint(run.rig.markerPosition(), route.at(0)));
    QCOMPARE(run.probe.playbackTimer()->interval(), 0);

    QTest::qWait(1000);
    QCOMPARE(run.probe.currentIndex(), 1);
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("currentIndex == ")).size(), 1);

    // Leaving 0 resumes at once (the interval is still 0 ms) with route point 1.
    run.rig.setSpeed(60);
    QVERIFY(run.probe.playbackTimer()->isActive());
    QTRY_COMPARE(run.probe.currentIndex(), 2);
    QTRY_VERIFY(nearPoint(run.rig.markerPosition(), route.at(1)));
    QCOMPARE(run.rig.sentIndices(), (QVector<int> {0, 1}));
    QCOMPARE(run.rig.broadcasts().last().speed, 60);
    QTRY_COMPARE_WITH_TIMEOUT(run.answerer.boxTexts(), QStringList {finished}, 20000);
}

void tst_Playback::zeroSpeedDuringPlaybackAndBack()
{
    PlaybackCase run(this->rig(), {0, 45}, 30); // 10 m steps, 1200 ms each at 30 km/h
    run.rig.trigger(QStringLiteral("Play"));
    QVERIFY(QTest::qWaitFor([&] { return run.probe.currentIndex() == 2; }, 20000));
    const int lastInterval = run.probe.playbackTimer()->interval();
    run.rig.setSpeed(0);

    // The tick already due still shows and sends its point, then pauses.
    QTRY_VERIFY_WITH_TIMEOUT(
            run.probe.currentIndex() == 3 && !run.probe.playbackTimer()->isActive(), 20000);
    QVERIFY(run.probe.isPlaying());
    QCOMPARE(run.rig.sentIndices(), (QVector<int> {0, 1, 2}));
    QCOMPARE(run.rig.broadcasts().last().speed, 0);
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("interval == ")).last(),
             QStringLiteral("interval ==  inf"));
    QCOMPARE(run.probe.playbackTimer()->interval(), lastInterval);
    QTest::qWait(1500);
    QCOMPARE(run.probe.currentIndex(), 3);

    run.rig.setSpeed(30);
    QVERIFY(run.probe.playbackTimer()->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(run.answerer.boxTexts(), QStringList {finished}, 20000);
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("currentIndex == ")), tickLines(6));
    QCOMPARE(run.rig.sentIndices(), (QVector<int> {0, 1, 2, 3, 4}));
}

void tst_Playback::speedChangesWithinAStep()
{
    PlaybackCase run(this->rig(), {0, 25}, 12); // 3000 ms per 10 m
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE(run.probe.currentIndex(), 1);
    const qint64 firstTick = run.recorder.lines(QStringLiteral("currentIndex == ")).first().nsecs;
    QTest::qWait(800);

    // 0 and back before the next tick: no pause, the countdown starts again in full.
    const int interval = run.probe.playbackTimer()->interval();
    run.rig.setSpeed(0);
    run.rig.setSpeed(12);
    const qint64 restart = LineRecorder::now();
    // Another positive speed keeps this step's timing and times the next step.
    run.rig.setSpeed(24);
    QCOMPARE(run.probe.speedLabel()->text(), QStringLiteral("24 km/h"));

    QTRY_VERIFY_WITH_TIMEOUT(run.probe.currentIndex() == 2, 20000);
    const qint64 secondTick = run.recorder.lines(QStringLiteral("currentIndex == ")).at(1).nsecs;
    // Load can only delay a tick; a countdown that was not restarted would end about 800 ms
    // before this bound. (A coarse timer may fire up to 5 % early.)
    QVERIFY2(secondTick - restart >= qint64(interval) * 900000,
             qPrintable(QStringLiteral("tick %1 ms after the restart, interval %2 ms, "
                                       "first tick %3 ms before")
                                .arg((secondTick - restart) / 1000000)
                                .arg(interval)
                                .arg((restart - firstTick) / 1000000)));
    QVERIFY(run.probe.playbackTimer()->isActive());
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("interval == ")),
             (QStringList {"interval ==  3000", "interval ==  1500"}));
    run.rig.trigger(QStringLiteral("Stop"));
    QCOMPARE(run.answerer.boxTexts(), QStringList {stopped});
}

void tst_Playback::markerFollowsRoute()
{
    PlaybackCase run(this->rig(), {0, 35}, 30); // 0, 10, 20, 30, 35 m

    run.rig.trigger(QStringLiteral("Play"));
    // Scripts run in the order they are handed over: this read comes before the first tick.
    QCOMPARE(run.rig.markerPosition(), (QVariantList {0, 0}));

    const QVector<TrackPoint> &route = run.probe.routePoints();
    QVector<int> seen;
    QVERIFY(QTest::qWaitFor(
            [&] {
                const QVariantList position = run.rig.markerPosition();
                for (int i = 0; i < route.size(); ++i) {
                    if (nearPoint(position, route.at(i)) && (seen.isEmpty() || seen.last() != i))
                        seen.append(i);
                }
                return !run.probe.isPlaying();
            },
            30000));
    // Every point but the last is shown, in route order; the last is never shown.
    QCOMPARE(seen, (QVector<int> {0, 1, 2, 3}));
    QCOMPARE(run.answerer.boxTexts(), QStringList {finished});
    QTRY_VERIFY(run.rig.markerRemoved());
}

void tst_Playback::lateTickIsMadeUp()
{
    // The window is held up for 1.5 s inside the third tick (a slow moment of the machine):
    // the steps after it follow sooner, and the playback ends where the summed travel times
    // put it, not 1.5 s later.
    PlaybackCase run(this->rig(), {0, 95}); // 9 steps of 600 ms and one of 300 ms at 60 km/h
    run.recorder.atLine(QStringLiteral("interval == "), 3, [] {
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 1500) { }
    });
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE_WITH_TIMEOUT(run.answerer.boxTexts(), QStringList {finished}, 30000);

    const QVector<LineRecorder::Line> ticks =
            run.recorder.lines(QStringLiteral("currentIndex == "));
    QCOMPARE(ticks.size(), run.probe.routePoints().size());
    const double heldAt = (ticks.at(3).nsecs - ticks.at(0).nsecs) / 1e6;
    const double elapsed = (ticks.last().nsecs - ticks.first().nsecs) / 1e6;
    qInfo("held for 1.5 s at %.0f ms; the route of 5700 ms took %.0f ms", heldAt, elapsed);
    QVERIFY2(heldAt >= 1500 + 2 * 600 - 50, qPrintable(QString::number(heldAt)));
    // Load can only delay the end; a playback that did not make up for the stall would end
    // about 1.5 s late.
    QVERIFY2(elapsed < 5700 + 1000, qPrintable(QString::number(elapsed)));
}

void tst_Playback::stopDuringTick()
{
    PlaybackCase run(this->rig(), {0, 25}, 6); // 6000 ms per step

    int indexDuringStop = -1;
    run.recorder.atLine(QStringLiteral("interval == "), 1, [&] {
        indexDuringStop = run.probe.currentIndex();
        run.rig.trigger(QStringLiteral("Stop"));
    });
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE(run.answerer.boxTexts(), QStringList {stopped});
    QTRY_COMPARE(run.probe.currentIndex(), 1);
    QCOMPARE(indexDuringStop, 0); // the Stop ran inside the first tick
    // That tick still runs its follow script and advances, but sends nothing, and only sets
    // the interval of the stopped timer.
    QVERIFY(!run.probe.isPlaying());
    QVERIFY(run.rig.broadcasts().isEmpty());
    QVERIFY(!run.probe.playbackTimer()->isActive());
    QVERIFY(run.probe.playbackTimer()->interval() > 0);
    QTRY_VERIFY(nearPoint(evaluate(run.probe.mapView()->page(),
                                   QStringLiteral("[marker.getLatLng().lat, "
                                                  "marker.getLatLng().lng]"))
                                  .toList(),
                          run.probe.routePoints().at(0)));
    QVERIFY(run.rig.markerRemoved());
    QTest::qWait(1000);
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("currentIndex == ")), tickLines(1));
}

void tst_Playback::newFileDuringTick()
{
    PlaybackCase run(this->rig(), {0, 25});
    const QVector<TrackPoint> other = meridianTrack({0, 100, 200}, 1.7, 2.7);
    run.answerer.queueFile(run.rig.writeGpx(other));

    int indexDuringOpen = -1;
    run.recorder.atLine(QStringLiteral("interval == "), 2, [&] {
        indexDuringOpen = run.probe.currentIndex();
        run.rig.trigger(QStringLiteral("GPX"));
    });
    run.rig.trigger(QStringLiteral("Play"));
    const QVector<TrackPoint> route = run.probe.routePoints();
    QTRY_COMPARE_WITH_TIMEOUT(run.answerer.boxTexts(), QStringList {finished}, 30000);

    QCOMPARE(run.answerer.fileDialogCaptions.size(), 1);
    QCOMPARE(indexDuringOpen, 1); // the file was read inside the second tick
    QCOMPARE(run.probe.trackPoints(), other);
    // The running route played on to its end, untouched.
    QCOMPARE(run.probe.routePoints(), route);
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("currentIndex == ")), tickLines(4));
    // Every broadcast is a point of the running route, in order (which ticks send depends on
    // how long the dialog took).
    const QVector<int> sent = run.rig.sentIndices();
    QVERIFY(!sent.isEmpty() && sent.first() == 0);
    QVERIFY(!sent.contains(-1));
    QTRY_VERIFY(!run.probe.isPlaying());

    // The next Play walks the new track.
    run.rig.trigger(QStringLiteral("Play"));
    QCOMPARE(run.probe.routePoints().first(), other.first());
    run.rig.trigger(QStringLiteral("Stop"));
}

void tst_Playback::stopAndPlayDuringTick()
{
    PlaybackCase run(this->rig(), {0, 25});
    const QVector<TrackPoint> other = meridianTrack({0, 15}, 1.7, 2.7);
    const QString otherPath = run.rig.writeGpx(other);

    // A new playback of another track starts while the first one's tick processes events:
    // the tick holds copies of its two points, so the route it was built from can go.
    run.recorder.atLine(QStringLiteral("interval == "), 1, [&] {
        run.rig.trigger(QStringLiteral("Stop"));
        run.probe.loadGpxFile(otherPath);
        run.rig.trigger(QStringLiteral("Play"));
    });
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE_WITH_TIMEOUT(run.answerer.boxTexts(), (QStringList {stopped, finished}), 30000);
    QTRY_VERIFY(!run.probe.isPlaying());
    QCOMPARE(run.probe.routePoints().size(), 3);
    QCOMPARE(run.probe.routePoints().first(), other.first());
    QCOMPARE(run.probe.routePoints().last(), other.last());
}

void tst_Playback::speedLeavesZeroDuringTick()
{
    PlaybackCase run(this->rig(), {0, 25}, 0);

    // The first tick starts at speed 0 (an infinite interval); the slider leaves 0 while the
    // tick processes events, so it re-arms with the step's travel time at the new speed.
    run.recorder.atLine(QStringLiteral("interval == "), 1, [&] { run.rig.setSpeed(6); });
    run.rig.trigger(QStringLiteral("Play"));
    QTRY_COMPARE(run.probe.currentIndex(), 1);
    // One tick only: the timer that the slider restarted inside it does not start another.
    QTest::qWait(200);
    QCOMPARE(run.probe.currentIndex(), 1);
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("currentIndex == ")), tickLines(1));
    QCOMPARE(run.debug.linesStartingWith(QStringLiteral("interval == ")),
             QStringList {"interval ==  inf"});
    QVERIFY(run.probe.playbackTimer()->isActive());
    const int interval = run.probe.playbackTimer()->interval();
    QVERIFY2(interval > 3000 && interval <= 6000, qPrintable(QString::number(interval)));
    run.rig.trigger(QStringLiteral("Stop"));
    QCOMPARE(run.answerer.boxTexts(), QStringList {stopped});
}

ROVADEL_TEST_MAIN(tst_Playback)
#include "tst_playback.moc"
