#ifndef PROCSTATS_H
#define PROCSTATS_H

// Readings of Linux's /proc for the benches: CPU time of a process tree, memory, descriptors
// and child processes. Times are seconds of CPU (user + system), memory KiB.

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

struct ProcessStat
{
    qint64 pid = 0;
    qint64 parent = 0;
    QString name;             // as the kernel keeps it, cut to 15 characters ("QtWebEngineProc")
    double ownSeconds = 0;    // every thread of the process, ended ones included
    double reapedSeconds = 0; // the children it has waited for, with what they had reaped
};

// Every process that /proc shows, by pid.
QHash<qint64, ProcessStat> readProcessTable();

// The living processes below root (children, theirs, and so on), root itself left out. A
// process whose name is in excludedNames is left out with everything below it: the simulated
// device stands in for the phone, its CPU is not the program's.
QVector<ProcessStat> descendants(const QHash<qint64, ProcessStat> &table, qint64 root,
                                 const QStringList &excludedNames = {});
QVector<ProcessStat> descendants(qint64 root, const QStringList &excludedNames = {});

// "3xQtWebEngineProc,1xadb": how many processes of each name.
QString processSummary(const QVector<ProcessStat> &processes);

// CPU of a process tree. A child's time moves from its own entry to its parent's reaped time
// when the parent waits for it, so the sum over the living tree never loses an ended adb.
struct TreeCpu
{
    double program = 0;   // the root's own threads
    double webEngine = 0; // the web engine's helper processes (renderer, zygote, GPU)
    double others = 0;    // reaped children of the root (adb runs) and any other living process
    double total() const { return program + webEngine + others; }
};
TreeCpu operator-(const TreeCpu &a, const TreeCpu &b);
TreeCpu treeCpu(qint64 root, const QStringList &excludedNames = {});

// The CPU of a process tree (as treeCpu gives it) and of the X server beside it (0 without
// one), at one moment of the monotonic clock.
struct CpuReading
{
    TreeCpu tree;
    double xServer = 0;
    qint64 nsecs = 0;
};
CpuReading readCpu(qint64 root, qint64 xServerPid = 0, const QStringList &excludedNames = {});

// Percent of one core between two readings; all 0 when no time passed between them.
struct CpuShare
{
    double total = 0, program = 0, webEngine = 0, others = 0, xServer = 0;
    double wallSeconds = 0;
};
CpuShare cpuShare(const CpuReading &from, const CpuReading &to);

// When a process tree counts as quiet: under percent of one core in each slice of sliceMs, for
// quietMs in a row; the wait gives up after maxMs. The default waits out the page's collector,
// which after a large track runs for a second at a time, twice or three times within the first
// half minute, and would otherwise count into whatever is measured next.
struct QuietRule
{
    int sliceMs = 2000;
    double percent = 2;
    int quietMs = 20000;
    int maxMs = 150000;
};

// Runs wait(rule.sliceMs) until the tree below and with root (the X server not counted) is quiet
// by rule; false when maxMs passed first.
bool waitUntilQuiet(qint64 root, const std::function<void(int)> &wait, const QuietRule &rule = {},
                    const QStringList &excludedNames = {});

// Own plus reaped CPU seconds of one process; -1 when it is gone.
double processCpuSeconds(qint64 pid);

// CPU seconds of each thread of pid, by thread id, with the thread's name.
QHash<qint64, QPair<QString, double>> threadCpu(qint64 pid);
// The busiest threads between two readings, as "name 1.23, name 0.45" in % of wallSeconds;
// numbered threads of one pool are summed as "name-*".
QString busiestThreads(const QHash<qint64, QPair<QString, double>> &before,
                       const QHash<qint64, QPair<QString, double>> &after, double wallSeconds,
                       qint64 mainThread, int count = 5);

// The X server on $DISPLAY (Xvfb or Xorg) when this machine runs it, else 0.
qint64 displayServerPid();

// Proportional set size from /proc/PID/smaps_rollup: shared pages divided among the processes
// that map them, so the sum over processes counts each page once. -1 when unreadable.
qint64 pssKiB(qint64 pid);
// The pages only this process maps (Private_Clean + Private_Dirty): unlike the PSS, the same
// whatever else runs on the machine and shares the libraries. -1 when unreadable.
qint64 privateKiB(qint64 pid);
// A field of /proc/PID/status ("VmRSS", "VmHWM"); -1 when unreadable.
qint64 statusKiB(qint64 pid, const char *field);
// Resets this process's VmHWM to its current resident size, so a later peak is what followed.
void resetPeakMemory();
int openDescriptors(qint64 pid);

#endif // PROCSTATS_H
