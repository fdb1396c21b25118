/*
 * Records debug messages with a timestamp and turns chosen ones into queued actions. The
 * constructor installs the message handler, which fills the file-wide list that lines() filters,
 * and the destructor puts the earlier handler back. As that state is shared by all instances, only
 * one recorder may be alive at a time.
 */
#include "linerecorder.h"

#include "debugcapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>

namespace {
struct Trigger
{
    QString prefix;
    int occurrence;
    std::function<void()> action;
};

QMutex mutex; // debug lines may come from the web engine's threads too
QElapsedTimer lineClock;
QVector<LineRecorder::Line> recorded;
QVector<Trigger> triggers;
QtMessageHandler previous = nullptr;
bool forwarding = true;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        QMutexLocker lock(&mutex);
        recorded.append({lineClock.nsecsElapsed(), message});
        for (int i = 0; i < triggers.size(); ++i) {
            // The count drops only on a prefix match: with occurrence 2 the first match leaves 1
            // and the second reaches 0 and fires.
            if (!message.startsWith(triggers.at(i).prefix) || --triggers[i].occurrence > 0)
                continue;
            // Queued, so the action runs after the mutex is released and may itself call lines()
            // or atLine(). Taking the trigger out shifts the next one into its place, hence the
            // step back.
            QMetaObject::invokeMethod(qApp, triggers.takeAt(i).action, Qt::QueuedConnection);
            --i;
        }
        lock.unlock();
        if (!forwarding)
            return;
    }
    if (previous)
        previous(type, context, message);
}
} // namespace

Q_CONSTRUCTOR_FUNCTION(dropEnvironmentLoggingRules) // the tick's lines are read here too

LineRecorder::LineRecorder(bool forward)
{
    QMutexLocker lock(&mutex);
    // Started once and never restarted, so times stay comparable across recorders.
    if (!lineClock.isValid())
        lineClock.start();
    recorded.clear();
    triggers.clear();
    forwarding = forward;
    previous = qInstallMessageHandler(handler);
}

LineRecorder::~LineRecorder()
{
    qInstallMessageHandler(previous);
    QMutexLocker lock(&mutex);
    triggers.clear();
}

qint64 LineRecorder::now()
{
    if (!lineClock.isValid())
        lineClock.start();
    return lineClock.nsecsElapsed();
}

double LineRecorder::monotonicMs(const Line &line)
{
    return double(lineClock.msecsSinceReference()) + double(line.nsecs) / 1e6;
}

QVector<LineRecorder::Line> LineRecorder::lines(const QString &prefix) const
{
    QMutexLocker lock(&mutex);
    QVector<Line> result;
    for (const Line &line : qAsConst(recorded))
        if (line.text.startsWith(prefix))
            result.append(line);
    return result;
}

void LineRecorder::atLine(const QString &prefix, int occurrence, std::function<void()> action)
{
    QMutexLocker lock(&mutex);
    triggers.append({prefix, occurrence, std::move(action)});
}

void LineRecorder::clear()
{
    QMutexLocker lock(&mutex);
    recorded.clear();
}
