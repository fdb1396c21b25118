/*
 * Plays a route to one or more phones through adb, with one runner per phone and a single timer
 * for all of them. start() sends the launch commands, and startPlayback() begins once they are
 * answered or the wait is over. Each tick() then handles one route point: it sends to the phones
 * that are due and free and sets the time of the next tick. finish() lets broadcasts still out
 * come to an end, while stop() and a failed adb do not wait. All these endings meet in conclude(),
 * which emits done() once.
 */
#include "player.h"

#include "device/adbcommands.h"
#include "device/adbrunner.h"
#include "track/coordinates.h"
#include "track/route.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

// The longest the playback waits for the phones' launch commands. A phone still launching
// then misses the broadcasts due meanwhile, as the window's rule leaves out a send due while
// adb is busy, so one phone that hangs does not hold the others.
constexpr int launchWaitMs = 1000;
// How often a plain status line goes to a log that is no terminal.
constexpr qint64 plainStatusMs = 5000;
// How often the terminal's status line is redrawn at most.
constexpr qint64 terminalStatusMs = 100;

// Flushes each time: a reader on a pipe gets each line at once, and a terminal shows the status
// line although it ends without a newline.
void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString kilometres(double metres)
{
    return QString::number(metres / 1000, 'f', 2);
}

// Minutes and seconds, with minutes running past 59 instead of turning into hours: 3725000 ms is
// 3725 s and shows as 62:05. Part seconds are dropped.
QString clock(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

Player::Player(const PlayOptions &playOptions, const QVector<TrackPoint> &routePoints,
               QObject *parent)
    : QObject(parent), options(playOptions), route(routePoints)
{
    // Adds up the same distances as tick(), so doneMetres matches this total at the end of a lap.
    // A route of one point, or one that stands still, totals 0.
    for (int i = 1; i < route.size(); ++i)
        totalMetres += calculateDistance(route.at(i - 1).latitude, route.at(i - 1).longitude,
                                         route.at(i).latitude, route.at(i).longitude);

    // With no serial given, one phone with an empty serial stands for whichever adb picks.
    const QStringList serials =
            options.serials.isEmpty() ? QStringList {QString()} : options.serials;
    for (const QString &serial : serials) {
        auto phone = std::make_unique<Phone>();
        Phone *p = phone.get();
        p->serial = serial;
        // Owned by the player as its QObject parent, not by the Phone, which just points to it.
        p->runner = new AdbRunner(this);
        const QString program = options.adbProgram;
        p->runner->setProgramSource([program] { return program; });
        if (!serial.isEmpty())
            p->runner->setLeadingArguments({QStringLiteral("-s"), serial});
        connect(p->runner, &AdbRunner::started, this, [this](const QString &line) {
            if (options.verbose)
                write(stderr, line + QLatin1Char('\n'));
        });
        connect(p->runner, &AdbRunner::finished, this, [this](const QString &answer, bool timedOut) {
            if (!options.verbose)
                return;
            write(stderr, answer + QLatin1Char('\n'));
            if (timedOut)
                write(stderr, adbTimedOutText() + QLatin1Char('\n'));
        });
        connect(p->runner, &AdbRunner::failedToStart, this, &Player::adbFailedToStart);
        // Serves two phases. While launches are out it counts them down: with three phones the
        // third answer starts the playback and cancels the wait. Once finish() has set ending, the
        // last runner to fall idle concludes. In between, an idle runner needs nothing, as the
        // next tick asks busy() itself.
        connect(p->runner, &AdbRunner::idle, this, [this] {
            if (launchesOut > 0 && --launchesOut == 0 && !ending) {
                launchWait->stop();
                startPlayback();
            } else if (ending && allIdle())
                conclude(PlayFinished);
        });
        phones.push_back(std::move(phone));
    }

    timer = new QTimer(this);
    // Coarse timers fire up to 5 % early; the timeline makes up for lateness, not for that.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &Player::tick);
    launchWait = new QTimer(this);
    launchWait->setSingleShot(true);
    launchWait->setInterval(launchWaitMs);
    // Setting the count to zero keeps a launch answered after the wait from starting the playback
    // a second time.
    connect(launchWait, &QTimer::timeout, this, [this] {
        launchesOut = 0;
        startPlayback();
    });
}

Player::~Player() = default;

void Player::start()
{
    elapsed.start();
    if (!options.launch) {
        startPlayback();
        return;
    }
    // As the window's page load precedes Play: the playback starts when every phone answered.
    launchesOut = int(phones.size());
    launchWait->start();
    // launchesOut already counts all phones here, so one that answers early cannot bring it to
    // zero while others are still to be launched.
    for (const auto &phone : phones)
        phone->runner->run(launchCommand());
}

void Player::startPlayback()
{
    // The last launch answer or the end of the wait can still arrive after adb failed to start or
    // the playback was stopped; neither may bring it to life again.
    if (adbFailed || concluded)
        return;
    if (options.json)
        printJson({{QStringLiteral("event"), QStringLiteral("start")},
                   {QStringLiteral("points"), route.size()},
                   {QStringLiteral("metres"), totalMetres},
                   {QStringLiteral("speed"), options.speedKmh},
                   {QStringLiteral("expectedMs"),
                    qint64(stepInterval(totalMetres, options.speedKmh))}});
    // Restarted, so the time in the status line leaves out the wait for the launches.
    elapsed.start();
    timeline.start();
    // The first step runs on the next pass of the event loop; tick() sets the later intervals.
    timer->start(0);
}

void Player::tick()
{
    // A step handles the point it leaves, so n points make n - 1 steps: with 3 points, indexes 0
    // and 1 are steps and index 2 ends the lap. This also keeps currentIndex + 1 below inside the
    // route. An empty route or a single point finishes at the first tick.
    if (currentIndex >= route.size() - 1) {
        // Looping needs a route that moves, or the timeline would spin at 0 ms a step.
        if (!options.loop || totalMetres <= 0) {
            finish();
            return;
        }
        // The new lap's first step runs in this same tick, with no travel time from the last point
        // back to the first. The timeline and the phones' counts run on across laps.
        currentIndex = 0;
        doneMetres = 0;
        ++laps;
        if (options.json)
            printJson({{QStringLiteral("event"), QStringLiteral("loop")},
                       {QStringLiteral("lap"), laps}});
    }

    const TrackPoint current = route.at(currentIndex);
    const TrackPoint next = route.at(currentIndex + 1);
    const double distance =
            calculateDistance(current.latitude, current.longitude, next.latitude, next.longitude);
    const double interval = stepInterval(distance, options.speedKmh);
    // Read before the output and the sends below, and handed to timeline.next() at the end of the
    // tick.
    const double stepDue = timeline.stepDue();
    // currentIndex and doneMetres move on before this tick ends, so the point and distance just
    // played are kept apart for the status line and for stop().
    shownIndex = currentIndex;
    shownMetres = doneMetres;

    // Coordinates go out as text because a JSON number would lose the trailing zeros of the six
    // decimals.
    if (options.json)
        printJson({{QStringLiteral("event"), QStringLiteral("step")},
                   {QStringLiteral("index"), currentIndex},
                   {QStringLiteral("latitude"), fixedCoordinate(current.latitude)},
                   {QStringLiteral("longitude"), fixedCoordinate(current.longitude)},
                   {QStringLiteral("metres"), doneMetres},
                   {QStringLiteral("dueMs"), stepDue},
                   {QStringLiteral("elapsedMs"), timeline.nowMs()},
                   {QStringLiteral("epochMs"), QDateTime::currentMSecsSinceEpoch()}});

    // Each phone by the window's rule on its own: a broadcast due while its adb still runs is
    // left out, and its next free step sends.
    for (const auto &phone : phones) {
        if (!sendDue(phone->locationSent, phone->sendStopwatch))
            continue;
        // Neither the stopwatch nor locationSent changes here. leftOut counts due steps that met a
        // busy adb, so one slow command can add several.
        if (phone->runner->busy()) {
            ++phone->leftOut;
            if (options.json)
                printJson({{QStringLiteral("event"), QStringLiteral("left-out")},
                           {QStringLiteral("serial"), phone->serial},
                           {QStringLiteral("index"), currentIndex}});
        } else {
            send(*phone, current);
        }
    }
    // Comes after the sends, whose JSON events report currentIndex.
    ++currentIndex;
    doneMetres += distance;
    printStatus(false);
    // Changing the interval of a running timer restarts it with the new one. If adb failed during
    // the sends the timer is already stopped, and this does not start it again.
    timer->setInterval(timeline.next(stepDue, interval, distance, options.speedKmh));
}

void Player::send(Phone &phone, const TrackPoint &point)
{
    // Restarted before the command runs, so the time adb takes counts towards the gap to the next
    // broadcast.
    phone.sendStopwatch.restart();
    phone.runner->run(locationBroadcast(point.latitude, point.longitude, options.speedKmh));
    phone.locationSent = true;
    ++phone.sent;
    // The event's speed is cut to a whole number, 62.9 to 62; the broadcast is built from the full
    // value.
    if (options.json)
        printJson({{QStringLiteral("event"), QStringLiteral("send")},
                   {QStringLiteral("serial"), phone.serial},
                   {QStringLiteral("index"), currentIndex},
                   {QStringLiteral("latitude"), fixedCoordinate(point.latitude)},
                   {QStringLiteral("longitude"), fixedCoordinate(point.longitude)},
                   {QStringLiteral("speed"), int(options.speedKmh)},
                   {QStringLiteral("elapsedMs"), timeline.nowMs()},
                   {QStringLiteral("epochMs"), QDateTime::currentMSecsSinceEpoch()}});
}

void Player::finish()
{
    // The timer repeats, so left running it would call finish() again while the last answers are
    // awaited.
    timer->stop();
    // The end tick stands at the last point, as the window's does.
    shownIndex = int(route.size()) - 1;
    shownMetres = doneMetres;
    if (options.json)
        printJson({{QStringLiteral("event"), QStringLiteral("end")},
                   {QStringLiteral("elapsedMs"), timeline.nowMs()}});
    printStatus(true);
    // The last broadcasts may still be out; their answers end within the time-out.
    ending = true;
    // With no command out, no idle signal will follow to conclude the playback, so it is done
    // here.
    if (allIdle())
        conclude(PlayFinished);
}

bool Player::allIdle() const
{
    for (const auto &phone : phones)
        if (phone->runner->busy())
            return false;
    return true;
}

// Ends the playback early with the caller's exit code and reports where it stood, without waiting
// for answers.
void Player::stop(int exitCode)
{
    if (concluded)
        return;
    timer->stop();
    launchWait->stop();
    for (const auto &phone : phones)
        phone->runner->stop();
    // People count points from 1 and the JSON event from 0, so index 4 is "point 5" here. Before
    // the first tick shownIndex is negative, and there is no point to look up.
    const QString where = shownIndex < 0
            ? QStringLiteral("Playback stopped before the first point.")
            : QStringLiteral("Playback stopped at point %1 of %2 (%3), %4 of %5 km.")
                      .arg(shownIndex + 1)
                      .arg(route.size())
                      .arg(position(route.at(shownIndex)), kilometres(shownMetres),
                           kilometres(totalMetres));
    if (options.json)
        printJson({{QStringLiteral("event"), QStringLiteral("stopped")},
                   {QStringLiteral("index"), shownIndex},
                   {QStringLiteral("metres"), shownMetres},
                   {QStringLiteral("exitCode"), exitCode}});
    else
        printLine(where);
    conclude(exitCode);
}

void Player::conclude(int exitCode)
{
    if (concluded)
        return;
    // Set before the runners are stopped: an idle signal raised by stopping them then finds ending
    // false and startPlayback() closed, and cannot conclude or start anything.
    concluded = true;
    ending = false;
    timer->stop();
    launchWait->stop();
    for (const auto &phone : phones)
        phone->runner->stop();
    // The other endings have printed their own message by now; the summary follows in each case.
    if (exitCode == PlayFinished) {
        if (options.json)
            printJson({{QStringLiteral("event"), QStringLiteral("finished")},
                       {QStringLiteral("elapsedMs"), timeline.nowMs()}});
        else
            printLine(QStringLiteral("Playback finished."));
    }
    printSummary();
    // Comes last because main() leaves the event loop on it, so the output must be complete.
    emit done(exitCode);
}

void Player::adbFailedToStart()
{
    // All phones share one adb program and may each report the failure; the first report is
    // enough.
    if (adbFailed || concluded)
        return;
    adbFailed = true;
    timer->stop();
    const QString message =
            QStringLiteral("rovadel-play: adb cannot be run: %1").arg(options.adbProgram);
    if (statusShown)
        write(stdout, QStringLiteral("\n"));
    statusShown = false;
    write(stderr, message + QLatin1Char('\n'));
    // Put off to the event loop: should the failure surface inside run(), start() or tick() is
    // still going through the phones, and main() may not have reached app.exec() yet, where its
    // exit() takes effect.
    QTimer::singleShot(0, this, [this] { conclude(PlayAdbCannotRun); });
}

void Player::printLine(const QString &line)
{
    // The terminal's status line has no newline of its own, so it is closed first, or this text
    // would run on behind it.
    if (statusShown)
        write(stdout, QStringLiteral("\n"));
    statusShown = false;
    write(stdout, line + QLatin1Char('\n'));
}

QString Player::phoneName(const Phone &phone) const
{
    return phone.serial.isEmpty() ? QStringLiteral("phone") : phone.serial;
}

QString Player::position(const TrackPoint &point) const
{
    return fixedCoordinate(point.latitude) + QLatin1Char(',') + fixedCoordinate(point.longitude);
}

void Player::printStatus(bool force)
{
    if (options.json)
        return;
    const qint64 now = elapsed.elapsed();
    const qint64 every = options.terminal ? terminalStatusMs : plainStatusMs;
    // A negative lastStatusMs means nothing was shown yet, so the first status is printed at once.
    // On a terminal, steps at 0, 40, 80 and 120 ms draw at 0 and 120.
    if (!force && lastStatusMs >= 0 && now - lastStatusMs < every)
        return;
    lastStatusMs = now;
    // A route without length counts as fully played, which also avoids dividing by zero.
    const double percent = totalMetres > 0 ? 100 * shownMetres / totalMetres : 100;
    QString line = QStringLiteral("%1% %2/%3 km %4/%5")
                           .arg(QString::number(percent, 'f', 0), kilometres(shownMetres),
                                kilometres(totalMetres), clock(now),
                                clock(qint64(stepInterval(totalMetres, options.speedKmh))));
    // laps counts the returns to the start, so the first run shows no lap and the second shows
    // "lap 2". The elapsed time covers all laps, the time after the slash a single one.
    if (laps > 0)
        line += QStringLiteral(" lap %1").arg(laps + 1);
    if (shownIndex >= 0)
        line += QLatin1String(" at ") + position(route.at(shownIndex));
    for (const auto &phone : phones)
        line += QStringLiteral(" | %1: %2 sent, %3 left out")
                        .arg(phoneName(*phone))
                        .arg(phone->sent)
                        .arg(phone->leftOut);
    if (options.terminal) {
        // The carriage return goes back to the start of the line and the escape sequence clears
        // what follows the text, so a shorter status leaves no remains of a longer one.
        write(stdout, QLatin1Char('\r') + line + QLatin1String("\x1b[K"));
        statusShown = true;
    } else {
        write(stdout, line + QLatin1Char('\n'));
    }
}

void Player::printJson(const QJsonObject &object)
{
    // The compact form contains no line breaks, which keeps one object to a line.
    write(stdout,
          QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))
                  + QLatin1Char('\n'));
}

void Player::printSummary()
{
    for (const auto &phone : phones) {
        if (options.json)
            printJson({{QStringLiteral("event"), QStringLiteral("phone")},
                       {QStringLiteral("serial"), phone->serial},
                       {QStringLiteral("sent"), phone->sent},
                       {QStringLiteral("leftOut"), phone->leftOut}});
        else
            printLine(QStringLiteral("%1: %2 sent, %3 left out")
                              .arg(phoneName(*phone))
                              .arg(phone->sent)
                              .arg(phone->leftOut));
    }
}
