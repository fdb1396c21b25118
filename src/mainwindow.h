#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "playback/pacing.h"
#include "track/route.h"
#include "track/trackpoint.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QSettings>

#include <memory>

QT_BEGIN_NAMESPACE
class QLabel;
class QSlider;
class QTextEdit;
class QTimer;
class QWebEngineView;
QT_END_NAMESPACE

class AdbRunner;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void onLoadFinished(bool);
    void openGpxFile();
    void playGpxFile();
    void stopPlayGpxFile();
    void onSpeedChanged(int value);
    void setAdbPath();

private:
    void loadGpxFile(const QString &path);
    void drawTrack();
    double calculateDistance(double lat1, double lon1, double lat2, double lon2);
    RouteBuild buildRoute();
    void onPlaybackTick();
    void runAdbCommand(QString arguments);
    void endAdbForExit();
    bool adbBusy() const;
    void appendLog(const QString &text);
    void insertPendingLog();
    void sendMockLocation(double latitude, double longitude);

    QWebEngineView *mapView = nullptr;
    QVector<TrackPoint> trackPoints;
    QVector<TrackPoint> routePoints;
    QTimer *playbackTimer = nullptr;
    int currentIndex = 0;
    double speedKmh = 60.0;
    bool isPlaying = false;
    bool locationSent = false;
    QSlider *speedSlider = nullptr;
    QLabel *speedLabel = nullptr;
    QTextEdit *logView = nullptr;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<QElapsedTimer> sendStopwatch;

    PlaybackTimeline timeline;
    int broadcastsLeftOut = 0; // broadcasts due while adb was still busy, since the start

    // adb runs beside the window, one command at a time.
    AdbRunner *adbRunner = nullptr;

    // Text on its way into the log view, a slice per event-loop turn, so that no answer holds
    // the window for long whatever its size and shape.
    QStringList pendingLog;            // paragraphs, oldest first
    int pendingLogOffset = 0;          // how much of the first one is in the view
    bool pendingLogAfterBreak = false; // the next piece begins a line of its own
    qint64 pendingLogCharacters = 0;
    QTimer *logTimer = nullptr;

    friend class MainWindowProbe; // lets the tests read the state they check
};

#endif // MAINWINDOW_H
