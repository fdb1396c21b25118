/*
 * Runs a command in a forked child and gathers its output, times, peak memory and exit status.
 * runChild keeps a fixed order: prepare the strings, fork, drain the pipe to its end, then reap
 * the child. childValue afterwards picks single figures out of the captured output.
 */
#include "childrun.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}
} // namespace

ChildRun runChild(const QStringList &command, const ChildOptions &options)
{
    ChildRun run;
    if (command.isEmpty())
        return run;
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> argStrings;
    for (const QString &arg : command)
        argStrings.push_back(arg.toStdString());
    // These pointers lead into argStrings, which must therefore stay unchanged until execvp has
    // used them.
    std::vector<char *> argv;
    for (std::string &arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (const QString &entry : options.environment)
        envStrings.push_back(entry.toStdString());

    int pipeFds[2];
    // Close-on-exec drops both pipe ends in the new program, while the copy dup2 puts on standard
    // output stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return run;
    }
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (options.quietErrors) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
        }
        for (std::string &entry : envStrings) {
            if (entry.find('=') == std::string::npos)
                unsetenv(entry.c_str());
            else
                putenv(entry.data());
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. 127 is the shell's status for a command not found, and
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the output.
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t count;
    while ((count = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        run.output.append(buffer, int(count));
        if (options.forwardOutput) {
            std::fwrite(buffer, 1, size_t(count), stdout);
            std::fflush(stdout);
        }
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage {};
    // Waiting comes after draining, since a child blocked on a full pipe could not exit.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    run.seconds = secondsSince(start);
    run.userSeconds = seconds(usage.ru_utime);
    run.systemSeconds = seconds(usage.ru_stime);
    run.maxRssMiB = usage.ru_maxrss / 1024.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = run.exitCode == 0;
    return run;
}

double childValue(const QByteArray &output, const char *name)
{
    // With the '=' in the prefix, "figure" does not match a line "figures=2". The first matching
    // line wins.
    const QByteArray prefix = QByteArray(name) + '=';
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).toDouble();
    return -1;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
