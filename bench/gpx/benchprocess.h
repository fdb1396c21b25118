#ifndef BENCHPROCESS_H
#define BENCHPROCESS_H

// Running a measured case in a child process of its own, so that its peak memory and its
// logging rules (read once, at the first debug line) are its alone. Linux only.

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildRun
{
    bool ok = false;
    double seconds = 0; // wall time from fork to exit
    double userSeconds = 0;
    double maxRssMiB = 0; // the child's peak resident size, as wait4 reports it
    QByteArray output;    // what the child printed on standard output
};

// Runs program with arguments; environment entries "NAME=value" are added to (or replace) the
// inherited ones. The child's standard error goes to /dev/null when quietErrors is set.
inline ChildRun runChild(const QStringList &command, const QStringList &environment,
                         bool quietErrors)
{
    std::vector<std::string> argStrings;
    for (const QString &arg : command)
        argStrings.push_back(arg.toStdString());
    std::vector<char *> argv;
    for (std::string &arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (const QString &entry : environment)
        envStrings.push_back(entry.toStdString());

    ChildRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (quietErrors) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        for (std::string &entry : envStrings)
            putenv(entry.data());
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t count;
    while ((count = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        run.output.append(buffer, int(count));
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.userSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    run.maxRssMiB = usage.ru_maxrss / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return std::atol(line.mid(prefix.size()).trimmed().constData());
    return -1;
}

// Resets VmHWM to the current resident size, so that the peak seen afterwards belongs to what
// follows.
inline void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// A value printed by a child as "name=value" on a line of its own.
inline double childValue(const QByteArray &output, const char *name)
{
    const QByteArray prefix = QByteArray(name) + '=';
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).toDouble();
    return -1;
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif // BENCHPROCESS_H
