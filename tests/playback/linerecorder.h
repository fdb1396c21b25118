#ifndef LINERECORDER_H
#define LINERECORDER_H

#include <QString>
#include <QVector>

#include <functional>

// Timestamps the program's debug lines as they are written, and can act in the middle of the
// operation that writes them: an action tied to a line is posted to the event loop, so it runs
// at the program's next event processing (for a tick's "interval == " line, inside that tick).
// Lines go on to the handler that was installed before (a DebugCapture, or the default one)
// unless forwarding is switched off.
class LineRecorder
{
public:
    struct Line
    {
        qint64 nsecs; // on the clock of now()
        QString text;
    };

    explicit LineRecorder(bool forward = true);
    ~LineRecorder();
    LineRecorder(const LineRecorder &) = delete;
    LineRecorder &operator=(const LineRecorder &) = delete;

    static qint64 now();
    // A line's time in milliseconds of the monotonic clock that every process shares
    // (QElapsedTimer::msecsSinceReference), to compare with another process's records.
    static double monotonicMs(const Line &line);

    // Lines starting with prefix, in order.
    QVector<Line> lines(const QString &prefix) const;
    int count(const QString &prefix) const { return lines(prefix).size(); }

    // Posts action once, when the occurrence-th line (counting from 1) starting with prefix
    // has been written.
    void atLine(const QString &prefix, int occurrence, std::function<void()> action);

    void clear();
};

#endif // LINERECORDER_H
