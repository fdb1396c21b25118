#include "adbprocess.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

// Runs in the child between fork and exec.
[[maybe_unused]] void prepareChild()
{
#ifdef Q_OS_UNIX
    ::setpgid(0, 0);
#endif
#ifdef Q_OS_LINUX
    // A program that is killed or crashes runs no destructor; adb then goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

} // namespace

AdbProcess::AdbProcess(QObject *parent) : QProcess(parent)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && defined(Q_OS_UNIX)
    setChildProcessModifier(prepareChild);
#endif
    connect(this, &QProcess::readyReadStandardError, this,
            [this] { standardErrorText.add(readAllStandardError()); });
    connect(this, &QProcess::readyReadStandardOutput, this,
            [this] { standardOutputText.add(readAllStandardOutput()); });
}

QString AdbProcess::text()
{
    standardErrorText.add(readAllStandardError());
    standardOutputText.add(readAllStandardOutput());
    standardErrorText.finish();
    standardOutputText.finish();
    return standardErrorText.text() + standardOutputText.text();
}

qint64 AdbProcess::characters() const
{
    return standardErrorText.characters() + standardOutputText.characters();
}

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

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void AdbProcess::setupChildProcess()
{
    prepareChild();
}
#endif
