#ifndef ADBPROCESS_H
#define ADBPROCESS_H

#include "device/logtext.h"

#include <QObject>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QProcess;
class QSocketNotifier;
QT_END_NAMESPACE

// One adb command. On Unix it leads a process group of its own, so that a command that hangs
// (a stuck USB connection) can be ended together with whatever it started, and on Linux it
// ends with the program that started it.
//
// On Linux adb is started with vfork semantics: Qt 5's QProcess forks the whole program for
// every start, copying the page tables of the window and its web engine and leaving every
// thread to fault on its next write to each page, several milliseconds of the GUI thread per
// broadcast and more the more the program holds. Elsewhere, and where the kernel lacks process
// file descriptors, QProcess starts it.
class AdbProcess : public QObject
{
    Q_OBJECT

public:
    explicit AdbProcess(QObject *parent = nullptr);
    ~AdbProcess() override; // kills a command still running and waits for it

    void start(const QString &program, const QStringList &arguments);

    // Kills adb and every process of its group at once.
    void stopGroup();
    // Whether it ended within msecs; finished() comes from here then.
    bool waitForFinished(int msecs);
    qint64 processId() const;

    // What adb printed: standard error first, then standard output, as one text of
    // characters() characters, of which text() holds at least the first maxAnswerCharacters.
    // Read once, after adb has ended.
    QString text();
    qint64 characters() const;

signals:
    // adb ended, however it ended.
    void finished();
    // adb could not be started; nothing else comes.
    void failedToStart();

private:
#ifdef Q_OS_LINUX
    bool spawn(const QString &program, const QStringList &arguments);
    void readChannel(int &fd, QSocketNotifier *&notifier, AdbChannelText &text);
    bool endWithin(int msecs);
    void reap();
    void closeAll();

    qint64 pid = 0;
    int pidFd = -1;
    int stdinFd = -1; // held open as QProcess does, so adb sees no end of input
    int stdoutFd = -1;
    int stderrFd = -1;
    QSocketNotifier *exitNotifier = nullptr;
    QSocketNotifier *stdoutNotifier = nullptr;
    QSocketNotifier *stderrNotifier = nullptr;
#endif
    void startQProcess(const QString &program, const QStringList &arguments);
    QProcess *process = nullptr;

    // Decoded as it arrives, a pipe's worth at a time.
    AdbChannelText standardErrorText;
    AdbChannelText standardOutputText;
};

#endif // ADBPROCESS_H
