#ifndef PROCESSTREE_H
#define PROCESSTREE_H

// The benchmark process and every process it started (the web engine's helpers among them),
// read from /proc: CPU time and proportional memory. Linux only.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QVector>

#include <unistd.h>

struct ProcessInfo
{
    int pid = 0;
    QByteArray name;
};

// This process first, then its descendants.
inline QVector<ProcessInfo> processTree()
{
    QHash<int, QVector<int>> children;
    QHash<int, QByteArray> names;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 2)
            continue;
        children[fields[1].toInt()].append(pid);
        names[pid] = text.mid(open + 1, close - open - 1);
    }
    QVector<ProcessInfo> tree = {{int(getpid()), names.value(getpid())}};
    for (int i = 0; i < tree.size(); ++i)
        for (const int child : children.value(tree[i].pid))
            tree.append({child, names.value(child)});
    return tree;
}

// User plus system CPU seconds of one process so far (-1 when it is gone).
inline double cpuSeconds(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // Fields 14 and 15 of stat (utime, stime), counted here from field 3.
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

inline double treeCpuSeconds()
{
    double total = 0;
    for (const ProcessInfo &process : processTree())
        total += qMax(0.0, cpuSeconds(process.pid));
    return total;
}

// Waits (running the event loop through wait) until the tree has used under 2 % of a core in
// each two-second slice for 20 s in a row, or maxSeconds have passed: after a large track the
// page's collector runs for a second at a time, twice or three times within the first half
// minute, which would otherwise count into whatever is measured next.
template<typename Wait> void waitUntilQuiet(Wait wait, int maxSeconds = 150)
{
    int quiet = 0;
    for (int waited = 0; waited < maxSeconds && quiet < 20; waited += 2) {
        const double start = treeCpuSeconds();
        wait(2000);
        quiet = treeCpuSeconds() - start < 0.04 ? quiet + 2 : 0;
    }
}

// Proportional set size in MiB, from smaps_rollup (-1 when unreadable).
inline double pssMiB(int pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : rollup.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

#endif // PROCESSTREE_H
