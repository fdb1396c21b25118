#ifndef ADBPROCESS_H
#define ADBPROCESS_H

#include <QProcess>

// One adb command. On Unix it leads a process group of its own, so that a command that hangs
// (a stuck USB connection) can be ended together with whatever it started.
class AdbProcess : public QProcess
{
public:
    using QProcess::QProcess;

    // Kills adb and every process of its group at once.
    void stopGroup();

protected:
    void setupChildProcess() override;
};

#endif // ADBPROCESS_H
