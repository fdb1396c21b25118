#ifndef CHILDRUN_H
#define CHILDRUN_H

// Running a measured case in a child process of its own, so that its peak memory and its
// logging rules (read once, at the first debug line) are its alone. Linux only.

#include <QByteArray>
#include <QStringList>

#include <chrono>

struct ChildRun
{
    bool ok = false;    // started and exited with status 0
    int exitCode = -1;  // -1 when it did not start or ended by a signal
    double seconds = 0; // wall time from fork to exit
    double userSeconds = 0;
    double systemSeconds = 0; // both with what the child itself reaped
    double maxRssMiB = 0;     // the child's peak resident size, as wait4 reports it
    QByteArray output;        // what the child printed on standard output
};

struct ChildOptions
{
    // "NAME=value" adds to or replaces the inherited entry; a bare "NAME" removes it.
    QStringList environment;
    bool quietErrors = false; // standard error to /dev/null
    // Standard output goes on to this process's as it comes (still kept in output), for
    // long runs whose lines should show while they run.
    bool forwardOutput = false;
};

ChildRun runChild(const QStringList &command, const ChildOptions &options = {});

// A value printed by a child as "name=value" on a line of its own; -1 when there is none.
double childValue(const QByteArray &output, const char *name);

double secondsSince(std::chrono::steady_clock::time_point start);

#endif // CHILDRUN_H
