#ifndef WINDOWPROBE_H
#define WINDOWPROBE_H

#include "device/adbrunner.h"
#include "device/logtext.h"
#include "mainwindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSlider>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWebEngineView>

// The tests' view of the window's private state and operations (a friend of MainWindow).
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow &window) : w(window) { }

    QWebEngineView *mapView() const { return w.mapView; }
    const QVector<TrackPoint> &trackPoints() const { return w.trackPoints; }
    const QVector<TrackPoint> &routePoints() const { return w.routePoints; }
    QTimer *playbackTimer() const { return w.playbackTimer; }
    int currentIndex() const { return w.currentIndex; }
    double speedKmh() const { return w.speedKmh; }
    bool isPlaying() const { return w.isPlaying; }
    bool locationSent() const { return w.locationSent; }
    QSlider *speedSlider() const { return w.speedSlider; }
    QLabel *speedLabel() const { return w.speedLabel; }
    QTextEdit *logView() const { return w.logView; }
    // The log's lines as a reader sees them: the view keeps several lines in one paragraph
    // and a long line in several, the later ones marked as continuations.
    QStringList logLines() const
    {
        QStringList lines;
        for (QTextBlock block = w.logView->document()->begin(); block.isValid();
             block = block.next()) {
            const QStringList parts = block.text().split(QChar(QChar::LineSeparator));
            if (block.userState() == logContinuationState && !lines.isEmpty()) {
                lines.last() += parts.first();
                lines += parts.mid(1);
            } else {
                lines += parts;
            }
        }
        return lines;
    }
    QSettings *settings() const { return w.settings.get(); }
    QElapsedTimer *sendStopwatch() const { return w.sendStopwatch.get(); }

    bool adbBusy() const { return w.adbBusy(); }
    int queuedAdbCommands() const { return w.adbRunner->queued(); }
    int broadcastsLeftOut() const { return w.broadcastsLeftOut; }
    bool logPending() const { return !w.pendingLog.isEmpty(); }
    // Until no adb command runs or waits and the log view holds all it was given: where a test
    // needs a command's answer in the log. Turns of the event loop as the program's own loop
    // makes them: QTest's waits sleep 10 ms between turns, and a long answer goes into the log
    // a slice per turn.
    bool waitForAdbIdle(int timeoutMs = 60000)
    {
        QTimer wake; // a turn at least every 50 ms, for the limit
        wake.start(50);
        QElapsedTimer waited;
        waited.start();
        while (w.adbBusy() || w.adbRunner->queued() > 0 || !w.pendingLog.isEmpty()) {
            if (waited.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return true;
    }

    void loadGpxFile(const QString &path) { w.loadGpxFile(path); }
    void drawTrack() { w.drawTrack(); }
    void buildRoute() { w.buildRoute(); }
    void runAdbCommand(const QString &arguments) { w.runAdbCommand(arguments); }
    void appendLog(const QString &text) { w.appendLog(text); }
    void sendMockLocation(double latitude, double longitude)
    {
        w.sendMockLocation(latitude, longitude);
    }

private:
    MainWindow &w;
};

#endif // WINDOWPROBE_H
