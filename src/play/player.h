#ifndef PLAYER_H
#define PLAYER_H

#include "playback/pacing.h"
#include "track/trackpoint.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

class AdbRunner;

// Exit codes of rovadel-play.
enum PlayExit {
    PlayFinished = 0,
    PlayBadOptions = 2,
    PlayBadFile = 3,
    PlayAdbCannotRun = 4,
    PlayInterrupted = 130, // SIGINT
    PlayTerminated = 143,  // SIGTERM
};

struct PlayOptions
{
    double speedKmh = 60;
    QString adbProgram;
    QStringList serials; // empty: ANDROID_SERIAL or adb's own choice
    bool loop = false;
    bool launch = true;
    bool json = false;
    bool verbose = false;
    bool terminal = false; // stdout is a terminal: one status line kept up to date
};

// Plays a route to every phone as the window's playback does: the same timeline, the same send
// rule, the same commands through the same runner, each phone through a runner of its own so
// that a slow one never holds another or the pace.
class Player : public QObject
{
    Q_OBJECT

public:
    Player(const PlayOptions &options, const QVector<TrackPoint> &route, QObject *parent = nullptr);
    ~Player() override;

    // The launch command to every phone, then the playback once all have answered.
    void start();
    // Ends at once (a signal): no adb left running, where it stopped said.
    void stop(int exitCode);

signals:
    void done(int exitCode);

private:
    struct Phone
    {
        QString serial;
        AdbRunner *runner = nullptr;
        bool locationSent = false;
        QElapsedTimer sendStopwatch;
        int sent = 0;
        int leftOut = 0;
    };

    void startPlayback();
    void tick();
    void finish();
    void conclude(int exitCode);
    void send(Phone &phone, const TrackPoint &point);
    void adbFailedToStart();
    QString phoneName(const Phone &phone) const;
    void printStatus(bool force);
    void printLine(const QString &line);
    void printJson(const QJsonObject &object);
    void printSummary();
    QString position(const TrackPoint &point) const;
    bool allIdle() const;

    PlayOptions options;
    QVector<TrackPoint> route;
    double totalMetres = 0;
    std::vector<std::unique_ptr<Phone>> phones;
    QTimer *timer = nullptr;
    PlaybackTimeline timeline;
    int currentIndex = 0;
    int shownIndex = -1;
    int laps = 0;
    double doneMetres = 0;  // to the point the next step shows
    double shownMetres = 0; // to the point shown last
    QElapsedTimer elapsed;
    qint64 lastStatusMs = -1;
    bool statusShown = false;
    bool ending = false;
    bool adbFailed = false;
    bool concluded = false;
    int launchesOut = 0;
    QTimer *launchWait = nullptr;
};

#endif // PLAYER_H
