#include "adbprocess.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

void AdbProcess::stopGroup()
{
#ifdef Q_OS_UNIX
    const qint64 pid = processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
#endif
    // Also the fallback when adb had not yet made its group.
    kill();
}

void AdbProcess::setupChildProcess()
{
#ifdef Q_OS_UNIX
    ::setpgid(0, 0);
#endif
}
