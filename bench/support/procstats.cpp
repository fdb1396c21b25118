/*
 * Reads CPU, memory and descriptor figures from /proc. For CPU, readProcessTable parses the stat
 * lines, descendants walks the parent links, treeCpu sums the result into groups and readCpu adds
 * a clock time. The CPU counters only accumulate, so cpuShare and busiestThreads work on the
 * difference between two readings. Processes can end between being listed and being read; those
 * whose file no longer opens are left out.
 */
#include "procstats.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace {
// The kernel counts CPU time in clock ticks: at 100 per second, 250 ticks are 2.5 seconds. The
// rate is asked for once and kept.
double ticksToSeconds(qint64 ticks)
{
    static const double perSecond = double(sysconf(_SC_CLK_TCK));
    return double(ticks) / perSecond;
}

// /proc mixes process folders with names such as "sys", so only entries that parse as a whole
// number are kept. A folder that is gone gives an empty list.
QVector<qint64> numericEntries(const QString &folder)
{
    QVector<qint64> numbers;
    const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const qint64 number = entry.toLongLong(&isNumber);
        if (isNumber)
            numbers.append(number);
    }
    return numbers;
}

// One /proc/.../stat line. The name sits in parentheses and may hold blanks or parentheses
// itself, so the fields are counted from the last ')'.
bool parseStat(const QByteArray &text, ProcessStat *stat)
{
    const int open = text.indexOf('(');
    const int close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    // After the name: state, ppid, ... utime is the 14th field of the line, then stime,
    // cutime, cstime.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // The split begins at the state, the line's third field, so field n sits at index n - 3: utime
    // (14) at 11 and cstime (17) at 14. That is why at least 15 entries are needed.
    if (fields.size() < 15)
        return false;
    stat->pid = text.left(open).trimmed().toLongLong();
    stat->name = QString::fromLocal8Bit(text.mid(open + 1, close - open - 1));
    stat->parent = fields.at(1).toLongLong();
    stat->ownSeconds = ticksToSeconds(fields.at(11).toLongLong() + fields.at(12).toLongLong());
    stat->reapedSeconds = ticksToSeconds(fields.at(13).toLongLong() + fields.at(14).toLongLong());
    return true;
}

// False covers both a file that cannot be opened, as when the process has ended, and a line that
// does not parse.
bool readStat(const QString &path, ProcessStat *stat)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && parseStat(file.readAll(), stat);
}
} // namespace

QHash<qint64, ProcessStat> readProcessTable()
{
    QHash<qint64, ProcessStat> table;
    for (qint64 pid : numericEntries(QStringLiteral("/proc"))) {
        ProcessStat stat;
        if (readStat(QStringLiteral("/proc/%1/stat").arg(pid), &stat))
            table.insert(pid, stat);
    }
    return table;
}

QVector<ProcessStat> descendants(const QHash<qint64, ProcessStat> &table, qint64 root,
                                 const QStringList &excludedNames)
{
    // Turning the parent links into an index of children means the table is scanned only once,
    // whatever the depth of the tree.
    QMultiHash<qint64, qint64> children;
    for (const ProcessStat &stat : table)
        children.insert(stat.parent, stat.pid);
    QVector<ProcessStat> found;
    QVector<qint64> pending {root};
    while (!pending.isEmpty()) {
        const qint64 parent = pending.takeLast();
        // Entries with equal keys lie next to each other in a QMultiHash, so the loop ends at the
        // first other key.
        for (auto it = children.find(parent); it != children.end() && it.key() == parent; ++it) {
            const ProcessStat &child = table[it.value()];
            // An excluded child is neither reported nor queued, so nothing below it is reached
            // through it.
            if (excludedNames.contains(child.name))
                continue;
            found.append(child);
            pending.append(child.pid);
        }
    }
    // The hash has no dependable order; sorting by pid gives callers a stable one.
    std::sort(found.begin(), found.end(),
              [](const ProcessStat &a, const ProcessStat &b) { return a.pid < b.pid; });
    return found;
}

QVector<ProcessStat> descendants(qint64 root, const QStringList &excludedNames)
{
    return descendants(readProcessTable(), root, excludedNames);
}

QString processSummary(const QVector<ProcessStat> &processes)
{
    // A QMap iterates by name, so the same set of processes gives the same text.
    QMap<QString, int> counts;
    for (const ProcessStat &process : processes)
        ++counts[process.name];
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1x%2").arg(it.value()).arg(it.key()));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char(','));
}

TreeCpu operator-(const TreeCpu &a, const TreeCpu &b)
{
    return {a.program - b.program, a.webEngine - b.webEngine, a.others - b.others};
}

TreeCpu treeCpu(qint64 root, const QStringList &excludedNames)
{
    const QHash<qint64, ProcessStat> table = readProcessTable();
    TreeCpu cpu;
    // A root missing from the table yields a default entry with zero times. Children that root has
    // already waited for have no entry of their own; their time is found only in its
    // reapedSeconds.
    const ProcessStat self = table.value(root);
    cpu.program = self.ownSeconds;
    cpu.others = self.reapedSeconds;
    for (const ProcessStat &process : descendants(table, root, excludedNames)) {
        // A child with 2 s of its own and 1 s reaped adds 3 s. Once root has waited for it, the
        // same 3 s come in through root's reapedSeconds instead.
        const double seconds = process.ownSeconds + process.reapedSeconds;
        if (process.name.startsWith(QLatin1String("QtWebEngineProc")))
            cpu.webEngine += seconds;
        else
            cpu.others += seconds;
    }
    return cpu;
}

CpuReading readCpu(qint64 root, qint64 xServerPid, const QStringList &excludedNames)
{
    const TreeCpu tree = treeCpu(root, excludedNames);
    // A pid of 0 means there is no X server to read, and its figure stays 0.
    const double xServer = xServerPid ? processCpuSeconds(xServerPid) : 0.0;
    const qint64 nsecs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    return {tree, xServer, nsecs};
}

CpuShare cpuShare(const CpuReading &from, const CpuReading &to)
{
    CpuShare share;
    share.wallSeconds = (to.nsecs - from.nsecs) / 1e9;
    // Guards the division below; the shares keep their zeros.
    if (share.wallSeconds <= 0)
        return share;
    const TreeCpu used = to.tree - from.tree;
    // With 2 s of wall time the factor is 50, so 0.5 s of CPU is 25 percent. Several busy threads
    // can exceed 100.
    const double percent = 100 / share.wallSeconds;
    share.total = used.total() * percent;
    share.program = used.program * percent;
    share.webEngine = used.webEngine * percent;
    share.others = used.others * percent;
    share.xServer = (to.xServer - from.xServer) * percent;
    return share;
}

bool waitUntilQuiet(qint64 root, const std::function<void(int)> &wait, const QuietRule &rule,
                    const QStringList &excludedNames)
{
    int quietMs = 0;
    CpuReading before = readCpu(root, 0, excludedNames);
    // With the default rule this allows 75 slices of 2 s, of which 10 in a row must be quiet.
    // waited adds up the slices asked for, not measured time, and sliceMs must be positive for the
    // loop to advance.
    for (int waited = 0; waited < rule.maxMs; waited += rule.sliceMs) {
        wait(rule.sliceMs);
        const CpuReading now = readCpu(root, 0, excludedNames);
        // One busy slice sets the quiet time back to 0.
        quietMs = cpuShare(before, now).total < rule.percent ? quietMs + rule.sliceMs : 0;
        if (quietMs >= rule.quietMs)
            return true;
        // Each slice starts from the reading that ended the last one, so CPU used between slices
        // is not missed.
        before = now;
    }
    return false;
}

double processCpuSeconds(qint64 pid)
{
    ProcessStat stat;
    if (!readStat(QStringLiteral("/proc/%1/stat").arg(pid), &stat))
        return -1;
    return stat.ownSeconds + stat.reapedSeconds;
}

// Each thread has a stat file of its own under task, in the same format as the process's, so
// readStat serves for both.
QHash<qint64, QPair<QString, double>> threadCpu(qint64 pid)
{
    QHash<qint64, QPair<QString, double>> threads;
    const QString folder = QStringLiteral("/proc/%1/task").arg(pid);
    for (qint64 tid : numericEntries(folder)) {
        ProcessStat stat;
        if (readStat(QStringLiteral("%1/%2/stat").arg(folder).arg(tid), &stat))
            threads.insert(tid, {stat.name, stat.ownSeconds});
    }
    return threads;
}

QString busiestThreads(const QHash<qint64, QPair<QString, double>> &before,
                       const QHash<qint64, QPair<QString, double>> &after, double wallSeconds,
                       qint64 mainThread, int count)
{
    // Pools of like threads ("llvmpipe-0", "llvmpipe-1", ...) count as one, "llvmpipe-*".
    static const QRegularExpression numbered(QStringLiteral("-\\d+$"));
    QMap<QString, double> byName;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // A thread absent from before counts with all its time. One that ended before the second
        // reading is not in after and adds nothing.
        const double spent = it->second - before.value(it.key(), {QString(), 0.0}).second;
        QString name = it.key() == mainThread ? QStringLiteral("GUI thread") : it->first;
        name.replace(numbered, QStringLiteral("-*"));
        if (spent > 0)
            byName[name] += spent;
    }
    QVector<QPair<double, QString>> used;
    // For example, 0.5 s spent over 10 s of wall time becomes 5, printed as "5.00".
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        used.append({100 * it.value() / wallSeconds, it.key()});
    // Pairs compare by percentage first and by name on a tie.
    std::sort(used.begin(), used.end(), [](const auto &a, const auto &b) { return a > b; });
    QStringList parts;
    for (int i = 0; i < std::min(count, int(used.size())); ++i)
        parts.append(
                QStringLiteral("%1 %2").arg(used.at(i).second).arg(used.at(i).first, 0, 'f', 2));
    return parts.join(QLatin1String(", "));
}

qint64 displayServerPid()
{
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return 0;
    // ":99.0" becomes ":99", since the server's command line names the display without a screen.
    // The dot must follow the colon: in "host.lan:0" it belongs to the host name and stays.
    const int screen = display.lastIndexOf('.');
    if (screen > display.indexOf(':'))
        display.truncate(screen);
    for (qint64 pid : numericEntries(QStringLiteral("/proc"))) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        if (name != "Xvfb" && name != "Xorg")
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // Arguments in cmdline are separated by NUL bytes. Comparing whole ones keeps ":1" from
        // matching ":10".
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(display))
            return pid;
    }
    return 0;
}

namespace {

// The sum of the named "Field:   123 kB" lines of a /proc file, in KiB; -1 when it cannot be
// read or holds none of them.
qint64 fieldsKiB(const QString &path, std::initializer_list<const char *> fields)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Starting at -1 tells "no such field" from a true 0; the first match lifts the sum to 0
    // before adding. Lines of 8 kB and 24 kB give 8, then 32.
    qint64 sum = -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        for (const char *field : fields) {
            // The colon keeps "Pss" from also matching "Pss_Anon:".
            const QByteArray prefix = QByteArray(field) + ':';
            if (line.startsWith(prefix))
                sum = qMax<qint64>(sum, 0)
                        + line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
        }
    return sum;
}

QString rollupPath(qint64 pid)
{
    return QStringLiteral("/proc/%1/smaps_rollup").arg(pid);
}

} // namespace

qint64 pssKiB(qint64 pid)
{
    return fieldsKiB(rollupPath(pid), {"Pss"});
}

qint64 privateKiB(qint64 pid)
{
    return fieldsKiB(rollupPath(pid), {"Private_Clean", "Private_Dirty"});
}

qint64 statusKiB(qint64 pid, const char *field)
{
    return fieldsKiB(QStringLiteral("/proc/%1/status").arg(pid), {field});
}

void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 asks the kernel to reset the peak resident size. If the file cannot be opened, the
    // peak stays as it was and the caller is not told.
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// The entries are links whose targets, such as sockets and pipes, need not exist as files; QDir
// lists those only with the System filter. An unreadable folder counts as 0.
int openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
            .entryList(QDir::NoDotAndDotDot | QDir::System)
            .size();
}
