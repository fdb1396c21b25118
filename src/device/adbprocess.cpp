#include "adbprocess.h"

#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#endif

#include <vector>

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

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
class GroupLeaderProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override { prepareChild(); }
};
#else
using GroupLeaderProcess = QProcess;
#endif

#ifdef Q_OS_LINUX

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROVADEL_SHARED_MEMORY_CHILD 0 // the sanitizer's bookkeeping must not be shared
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ROVADEL_SHARED_MEMORY_CHILD 0
#endif
#endif
#ifndef ROVADEL_SHARED_MEMORY_CHILD
#define ROVADEL_SHARED_MEMORY_CHILD 1
#endif

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid)
    errno = ENOSYS;
    return -1;
#endif
}

// Process file descriptors (Linux 5.3) tell of the child's end without a SIGCHLD handler of
// our own beside Qt's.
bool havePidFds()
{
    static const bool have = [] {
        const int fd = openPidFd(::getpid());
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }();
    return have;
}

struct ChildSetup
{
    const char *path;
    char **argv;
    char **envp;
    int input, output, error, report;
    pid_t parent;
    const sigset_t *mask;
};

bool placeOn(int fd, int target)
{
    if (fd == target)
        return ::fcntl(fd, F_SETFD, 0) == 0; // keep it open through exec
    return ::dup2(fd, target) == target;
}

// The child shares the program's memory until exec: only system calls here, and every signal
// stays blocked until no handler of the program's can run in it.
int childMain(void *argument)
{
    const auto *setup = static_cast<const ChildSetup *>(argument);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action;
        if (::sigaction(signal, nullptr, &action) != 0)
            continue;
        const bool handled = (action.sa_flags & SA_SIGINFO)
                || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
        if (handled || signal == SIGPIPE) { // QProcess also gives adb a default SIGPIPE
            struct sigaction plain = {};
            plain.sa_handler = SIG_DFL;
            ::sigaction(signal, &plain, nullptr);
        }
    }
    prepareChild();
    int failure = 0;
    if (::getppid() != setup->parent) // the program died before the parent-death signal was set
        ::_exit(127);
    if (!placeOn(setup->input, STDIN_FILENO) || !placeOn(setup->output, STDOUT_FILENO)
        || !placeOn(setup->error, STDERR_FILENO)) {
        failure = errno;
    } else {
        ::sigprocmask(SIG_SETMASK, setup->mask, nullptr);
        ::execve(setup->path, setup->argv, setup->envp);
        failure = errno;
    }
    while (::write(setup->report, &failure, sizeof failure) < 0 && errno == EINTR) { }
    ::_exit(127);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Both ends close on exec; the child places its own on 0, 1 and 2.
bool makePipe(int ends[2])
{
    return ::pipe2(ends, O_CLOEXEC) == 0;
}

#endif // Q_OS_LINUX

} // namespace

AdbProcess::AdbProcess(QObject *parent) : QObject(parent) { }

AdbProcess::~AdbProcess()
{
    blockSignals(true);
#ifdef Q_OS_LINUX
    if (pidFd >= 0) {
        ::kill(pid_t(pid), SIGKILL);
        // A process stuck in the kernel (a USB transfer) ends only when the kernel lets it; as
        // QProcess, give up then rather than hold the program.
        endWithin(1000);
        closeFd(pidFd);
    }
    closeAll();
#endif
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(1000);
    }
}

void AdbProcess::start(const QString &program, const QStringList &arguments)
{
#ifdef Q_OS_LINUX
    if (havePidFds()) {
        if (!spawn(program, arguments))
            QTimer::singleShot(0, this, &AdbProcess::failedToStart); // as QProcess reports it
        return;
    }
#endif
    startQProcess(program, arguments);
}

void AdbProcess::startQProcess(const QString &program, const QStringList &arguments)
{
    process = new GroupLeaderProcess(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && defined(Q_OS_UNIX)
    process->setChildProcessModifier(prepareChild);
#endif
    connect(process, &QProcess::readyReadStandardError, this,
            [this] { standardErrorText.add(process->readAllStandardError()); });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this] { standardOutputText.add(process->readAllStandardOutput()); });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &AdbProcess::finished);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            emit failedToStart();
    });
    process->start(program, arguments);
}

#ifdef Q_OS_LINUX
bool AdbProcess::spawn(const QString &program, const QStringList &arguments)
{
    // As QProcess finds a program given without a folder.
    QString path = program;
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            path = found;
    }
    const QByteArray encodedPath = QFile::encodeName(path);
    QByteArrayList encoded {QFile::encodeName(program)};
    for (const QString &argument : arguments)
        encoded.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int input[2] = {-1, -1}, output[2] = {-1, -1}, error[2] = {-1, -1}, report[2] = {-1, -1};
    const auto closePipes = [&] {
        for (int *ends : {input, output, error, report}) {
            closeFd(ends[0]);
            closeFd(ends[1]);
        }
    };
    if (!makePipe(input) || !makePipe(output) || !makePipe(error) || !makePipe(report)) {
        closePipes();
        return false;
    }

    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const ChildSetup setup {encodedPath.constData(),
                            argv.data(),
                            environ,
                            input[0],
                            output[1],
                            error[1],
                            report[1],
                            ::getpid(),
                            &old};
    // The child runs on this buffer until it has exec'd, while this thread waits in clone
    // below it.
    alignas(64) char childStack[32 * 1024];
    const int flags =
            (ROVADEL_SHARED_MEMORY_CHILD ? CLONE_VM | CLONE_VFORK : 0) | CLONE_PIDFD | SIGCHLD;
    int childPidFd = -1;
    const pid_t child = ::clone(childMain, childStack + sizeof childStack, flags,
                                const_cast<ChildSetup *>(&setup), &childPidFd);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (child < 0) {
        closePipes();
        return false;
    }
    closeFd(input[0]);
    closeFd(output[1]);
    closeFd(error[1]);
    closeFd(report[1]);

    // Closed by a successful exec, or the reason it failed.
    int failure = 0;
    ssize_t got;
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) { }
    closeFd(report[0]);
    if (got > 0) {
        siginfo_t info;
        while (::waitid(P_PID, id_t(child), &info, WEXITED) < 0 && errno == EINTR) { }
        closeFd(childPidFd);
        closePipes();
        return false;
    }

    pid = child;
    pidFd = childPidFd; // only this object reaps the child, so the number stays its own
    stdinFd = input[1];
    stdoutFd = output[0];
    stderrFd = error[0];
    for (int fd : {stdoutFd, stderrFd})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    stdoutNotifier = new QSocketNotifier(stdoutFd, QSocketNotifier::Read, this);
    connect(stdoutNotifier, &QSocketNotifier::activated, this,
            [this] { readChannel(stdoutFd, stdoutNotifier, standardOutputText); });
    stderrNotifier = new QSocketNotifier(stderrFd, QSocketNotifier::Read, this);
    connect(stderrNotifier, &QSocketNotifier::activated, this,
            [this] { readChannel(stderrFd, stderrNotifier, standardErrorText); });
    exitNotifier = new QSocketNotifier(pidFd, QSocketNotifier::Read, this);
    connect(exitNotifier, &QSocketNotifier::activated, this, [this] {
        reap();
        emit finished();
    });
    return true;
}

// All that can be read now; at the end of the output the channel closes.
void AdbProcess::readChannel(int &fd, QSocketNotifier *&notifier, AdbChannelText &text)
{
    char buffer[64 * 1024];
    while (fd >= 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.add(QByteArray(buffer, int(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater(); // it may be the one calling
            notifier = nullptr;
        }
        closeFd(fd);
    }
}

// Whether the child ended within msecs; reaped then.
bool AdbProcess::endWithin(int msecs)
{
    pollfd ended = {pidFd, POLLIN, 0};
    int result;
    while ((result = ::poll(&ended, 1, msecs)) < 0 && errno == EINTR) { }
    if (result <= 0)
        return false;
    reap();
    return true;
}

// Takes the ended child's status and what it left in the pipes, as QProcess does at its end:
// whatever adb started and left holding them is not waited for.
void AdbProcess::reap()
{
    siginfo_t info;
    while (::waitid(P_PID, id_t(pid), &info, WEXITED) < 0 && errno == EINTR) { }
    if (exitNotifier) {
        exitNotifier->setEnabled(false);
        exitNotifier->deleteLater();
        exitNotifier = nullptr;
    }
    closeFd(pidFd);
    pid = 0;
    readChannel(stdoutFd, stdoutNotifier, standardOutputText);
    readChannel(stderrFd, stderrNotifier, standardErrorText);
    closeAll();
}

void AdbProcess::closeAll()
{
    for (QSocketNotifier *notifier : {stdoutNotifier, stderrNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    stdoutNotifier = stderrNotifier = nullptr;
    closeFd(stdinFd);
    closeFd(stdoutFd);
    closeFd(stderrFd);
}
#endif // Q_OS_LINUX

qint64 AdbProcess::processId() const
{
#ifdef Q_OS_LINUX
    if (pid > 0)
        return pid;
#endif
    return process ? process->processId() : 0;
}

bool AdbProcess::waitForFinished(int msecs)
{
#ifdef Q_OS_LINUX
    if (pidFd >= 0) {
        if (!endWithin(msecs))
            return false;
        emit finished();
        return true;
    }
#endif
    return process && process->waitForFinished(msecs);
}

QString AdbProcess::text()
{
#ifdef Q_OS_LINUX
    readChannel(stderrFd, stderrNotifier, standardErrorText);
    readChannel(stdoutFd, stdoutNotifier, standardOutputText);
#endif
    if (process) {
        standardErrorText.add(process->readAllStandardError());
        standardOutputText.add(process->readAllStandardOutput());
    }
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
    const qint64 leader = processId();
    if (leader > 0)
        ::kill(-pid_t(leader), SIGKILL);
#endif
#ifdef Q_OS_LINUX
    if (pidFd >= 0) // also when adb had not yet made its group
        ::kill(pid_t(pid), SIGKILL);
#endif
    if (process)
        process->kill();
}
