#ifndef ADBRUNNER_H
#define ADBRUNNER_H

#include <QObject>
#include <QStringList>

#include <functional>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

class AdbProcess;

// Runs adb beside the event loop, one command at a time: a command given while one runs waits
// for it. A command that hangs is stopped with its whole process group after adbTimeoutMs.
class AdbRunner : public QObject
{
    Q_OBJECT

public:
    explicit AdbRunner(QObject *parent = nullptr);
    ~AdbRunner() override; // stops what runs, as stop() does

    // Asked for the program each time a command starts, so that a new choice of adb takes
    // effect with the next command. Unset: "adb" on the search path.
    void setProgramSource(std::function<QString()> source) { programSource = std::move(source); }
    // Given to adb before each command's own arguments (e.g. "-s", a serial), each as one
    // argument, never cut at blanks.
    void setLeadingArguments(const QStringList &arguments) { leading = arguments; }
    QStringList leadingArguments() const { return leading; }

    // Starts the command, an argument string cut as adbArguments cuts it, or queues it.
    void run(const QString &arguments);
    bool busy() const { return process != nullptr; }
    int queued() const { return queue.size(); }

    // Drops the queue and kills the running command's group, waiting up to a second for it;
    // finished() does not come for it.
    void stop();

signals:
    // The command line as the log shows it, just before adb starts.
    void started(const QString &commandLine);
    // What adb printed as the log shows it, after it ended or could not be started; timedOut
    // when the time-out stopped it. Emitted while busy() still holds, so a command given here
    // waits behind the queue.
    void finished(const QString &answer, bool timedOut);
    // The program could not be started at all; finished() follows with an empty answer.
    void failedToStart(const QString &program);
    // Nothing runs or waits any more.
    void idle();

private:
    void start(const QString &arguments);
    void finish(AdbProcess *ended);

    std::function<QString()> programSource;
    QStringList leading;
    AdbProcess *process = nullptr; // the command running now
    QStringList queue;
    QTimer *timeout = nullptr;
    bool timedOut = false;
};

#endif // ADBRUNNER_H
