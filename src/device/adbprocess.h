#ifndef ADBPROCESS_H
#define ADBPROCESS_H

#include "device/logtext.h"

#include <QProcess>

// One adb command. On Unix it leads a process group of its own, so that a command that hangs
// (a stuck USB connection) can be ended together with whatever it started.
class AdbProcess : public QProcess
{
public:
    explicit AdbProcess(QObject *parent = nullptr);

    // Kills adb and every process of its group at once.
    void stopGroup();

    // What adb printed: standard error first, then standard output, as one text of
    // characters() characters, of which text() holds at least the first maxAnswerCharacters.
    // Read once, after adb has ended.
    QString text();
    qint64 characters() const;

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    // Qt 6 takes the same set-up as a child process modifier instead.
    void setupChildProcess() override;
#endif

private:
    // Decoded as it arrives, a pipe's worth at a time.
    AdbChannelText standardErrorText;
    AdbChannelText standardOutputText;
};

#endif // ADBPROCESS_H
