/*
 * Checks the bench helpers against worked figures and real processes. The statistics run through a
 * data table, while the other tests start shells or touch memory and compare what /proc reports
 * with the kernel's own accounting or with known amounts. They need Linux with sh and sleep
 * available.
 */
#include "benchstats.h"
#include "childrun.h"
#include "procstats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

#include <sys/resource.h>

namespace {
// RUSAGE_CHILDREN covers only children already waited for, along with what those had reaped. It
// grows over the life of the process, so callers subtract an earlier reading.
double reapedChildrenSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

// What the benches' figures rest on: the order statistics, the process-tree readings, and the
// child runs with their environment.
class tst_BenchSupport : public QObject
{
    Q_OBJECT

private slots:
    void spread_data();
    void spread();
    void treeListsGrandchildrenAndLeavesOutExcluded();
    void treeKeepsTheTimeOfEndedChildren();
    void childRunSetsAndRemovesEnvironment();
    void ownPagesFollowWhatThisProcessTouches();
};

void tst_BenchSupport::spread_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("p25");
    QTest::addColumn<double>("median");
    QTest::addColumn<double>("p99");
    QTest::addColumn<double>("max");

    QTest::newRow("none") << QVector<double>() << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("one") << QVector<double> {7} << 7.0 << 7.0 << 7.0 << 7.0 << 7.0;
    // Sorted to 1, 3, 5, the p25 rank is 0.25 * 2 = 0.5, giving 2, and the p99 rank is 1.98,
    // giving 3 + 2 * 0.98 = 4.96.
    QTest::newRow("odd count, unsorted")
            << QVector<double> {5, 1, 3} << 1.0 << 2.0 << 3.0 << 4.96 << 5.0;
    // The median's rank is 0.5 * 3 = 1.5, halfway between 2 and 3; p99 has rank 2.97, giving 3.97.
    QTest::newRow("even count: median between the middle two")
            << QVector<double> {4, 1, 3, 2} << 1.0 << 1.75 << 2.5 << 3.97 << 4.0;
    // A single stall among many quick answers: p99 sits near it, the median does not move.
    QVector<double> stall(101, 1.0);
    // Sorting moves the stall to index 100, while p99 has rank 0.99 * 100 = 99 and still reads 1.
    // Only max shows it.
    stall[50] = 1001;
    QTest::newRow("one stall in 101") << stall << 1.0 << 1.0 << 1.0 << 1.0 << 1001.0;
    QVector<double> two(100, 1.0);
    // The stalls sort to indexes 98 and 99, and the p99 rank of 0.99 * 99 = 98.01 falls between
    // them.
    two[0] = two[1] = 500;
    QTest::newRow("two stalls in 100") << two << 1.0 << 1.0 << 1.0 << 500.0 << 500.0;
}

void tst_BenchSupport::spread()
{
    QFETCH(QVector<double>, values);
    QFETCH(double, min);
    QFETCH(double, p25);
    QFETCH(double, median);
    QFETCH(double, p99);
    QFETCH(double, max);
    const Spread spread = spreadOf(values);
    QCOMPARE(spread.count, values.size());
    QCOMPARE(spread.min, min);
    QVERIFY(qAbs(spread.p25 - p25) < 1e-9);
    QVERIFY(qAbs(spread.median - median) < 1e-9);
    QVERIFY2(qAbs(spread.p99 - p99) < 1e-9, qPrintable(QString::number(spread.p99)));
    QCOMPARE(spread.max, max);
    // The :: is needed because the fetched local variable median hides the function.
    QCOMPARE(::median(values), spread.median);
}

void tst_BenchSupport::treeListsGrandchildrenAndLeavesOutExcluded()
{
    QProcess shell;
    // The background job and wait keep sh alive as the parent of sleep; given a single command, a
    // shell may replace itself with it, and there would be no grandchild to find.
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30 & wait")});
    QVERIFY(shell.waitForStarted());
    const qint64 self = QCoreApplication::applicationPid();
    const auto sleepBelowShell = [&](const QVector<ProcessStat> &below) {
        return std::any_of(below.begin(), below.end(), [&](const ProcessStat &p) {
            return p.name == QLatin1String("sleep") && p.parent == shell.processId();
        });
    };
    // waitForStarted covers only the shell, which starts sleep a little later, hence the repeated
    // try.
    QTRY_VERIFY(sleepBelowShell(descendants(self)));
    QVERIFY(processSummary(descendants(self)).contains(QLatin1String("1xsleep")));
    // sleep is not named here; it has to vanish because its parent is excluded.
    const QVector<ProcessStat> withoutShell = descendants(self, {QStringLiteral("sh")});
    QVERIFY(!sleepBelowShell(withoutShell));
    QVERIFY(std::none_of(withoutShell.begin(), withoutShell.end(),
                         [&](const ProcessStat &p) { return p.pid == shell.processId(); }));
    shell.kill();
    shell.waitForFinished();
}

void tst_BenchSupport::treeKeepsTheTimeOfEndedChildren()
{
    const qint64 self = QCoreApplication::applicationPid();
    // No child is started or reaped between this reading and the next, nor between the two closing
    // ones, so both methods span the same work.
    const double reaped0 = reapedChildrenSeconds();
    const TreeCpu before = treeCpu(self);
    // A fixed amount of work (not of time, which a busy machine would stretch) in a grandchild
    // that has ended and been reaped by the shell before the shell is reaped here.
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("sh -c 'i=0; while [ $i -lt 400000 ]; do i=$((i+1)); done'")});
    // This wait reaps the shell, which moves its time and that of the inner loop into this
    // process's reaped time.
    QVERIFY(shell.waitForFinished(120000));
    const TreeCpu used = treeCpu(self) - before;
    const double reaped = reapedChildrenSeconds() - reaped0;
    // Without a minimum of measured work, the comparison below would also pass with both figures
    // near zero.
    QVERIFY2(reaped > 0.05, qPrintable(QString::number(reaped)));
    // The kernel's own sum for waited-for children, to within a few clock ticks.
    QVERIFY2(qAbs(used.others - reaped) < 0.05,
             qPrintable(QStringLiteral("%1 against %2").arg(used.others).arg(reaped)));
    QCOMPARE(used.webEngine, 0.0);
}

void tst_BenchSupport::childRunSetsAndRemovesEnvironment()
{
    // KEPT must reach the child by inheritance and GONE must not. The shell's ${NAME-unset} prints
    // "unset" only for a variable that does not exist, so an empty value would not pass as
    // removed.
    qputenv("ROVADEL_BENCH_KEPT", "kept");
    qputenv("ROVADEL_BENCH_GONE", "there");
    ChildOptions options;
    options.environment = QStringList {QStringLiteral("ROVADEL_BENCH_NEW=new"),
                                       QStringLiteral("ROVADEL_BENCH_GONE")};
    const ChildRun run =
            runChild({QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("echo \"$ROVADEL_BENCH_KEPT ${ROVADEL_BENCH_GONE-unset} "
                                     "$ROVADEL_BENCH_NEW\"; echo figure=2.5; exit 3")},
                     options);
    QCOMPARE(run.output.split('\n').first(), QByteArray("kept unset new"));
    QCOMPARE(childValue(run.output, "figure"), 2.5);
    QCOMPARE(childValue(run.output, "missing"), -1.0);
    // A failing status does not discard the output, which was checked above.
    QCOMPARE(run.exitCode, 3);
    QVERIFY(!run.ok);
    // The fork itself succeeds here, so the status is the child's 127 and not the -1 of a run that
    // never started.
    QCOMPARE(runChild({QStringLiteral("/nonexistent/program")}).exitCode, 127);
}

// 64 MiB written by this process are its own pages, counted whole in both figures.
void tst_BenchSupport::ownPagesFollowWhatThisProcessTouches()
{
    const qint64 pid = QCoreApplication::applicationPid();
    const qint64 ownBefore = privateKiB(pid), pssBefore = pssKiB(pid);
    QVERIFY(ownBefore > 0);
    // PSS counts private pages whole and adds a share of the shared ones, so it should not be
    // below the private figure.
    QVERIFY(pssBefore >= ownBefore);
    const size_t size = 64 << 20;
    std::unique_ptr<char[]> block(new char[size]);
    // new char[] leaves the memory uninitialised, and the kernel backs fresh pages only when they
    // are touched; without this write the figures would hardly move.
    std::memset(block.get(), 1, size);
    const qint64 ownAfter = privateKiB(pid), pssAfter = pssKiB(pid);
    // The threshold of 60 of the 64 MiB leaves room for other pages given back between the
    // readings.
    QVERIFY2(ownAfter - ownBefore >= 60 * 1024, qPrintable(QString::number(ownAfter - ownBefore)));
    QVERIFY2(pssAfter - pssBefore >= 60 * 1024, qPrintable(QString::number(pssAfter - pssBefore)));
    // Reading the block after the measurements gives the writes a visible use, so they cannot be
    // optimised away.
    QVERIFY(block[size - 1] == 1);
    // There is no /proc/-1, so this takes the path of a file that cannot be opened.
    QCOMPARE(privateKiB(-1), qint64(-1));
}

QTEST_GUILESS_MAIN(tst_BenchSupport)
#include "tst_benchsupport.moc"
