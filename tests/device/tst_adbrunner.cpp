/*
 * Sends commands through a main window and checks what comes out: the argument vectors a fake adb
 * recorded, the text added to the log view and, in some tests, the captured debug lines. The tests
 * share one window, made once; before a test runs, the record and the fake's settings are cleared,
 * the fake becomes the stored path and the log is marked. Tests steer the fake through environment
 * variables and the runner through the adb_path setting. Commands run in the background, so a test
 * waits for the runner to be idle before it reads results. The two tests of a stuck adb use a
 * shell script and follow process ids instead.
 */
#include "debugcapture.h"
#include "device/adbcommands.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "windowrig.h"

#include <QAction>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using ArgumentRuns = QList<QStringList>;

// The adb runner, the adb path and the companion commands, seen through a fake adb that
// records the argument vector it was given and prints what the test asks for.
class tst_AdbRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLineRule_data();
    void commandLineRule();
    void pathWithBlanksIsOneProgram();
    void output_data();
    void output();
    void noStoredPathUsesSearchPath();
    void missingProgram_data();
    void missingProgram();
    void broadcastThroughWindow_data();
    void broadcastThroughWindow();
    void setAdbPathStoresChoice();
    void setAdbPathCancelled();
    void hungAdbIsStoppedAfterTimeout();
    void closingWindowEndsRunningAdb();

private:
    // One entry for each run found in the record file, in file order. A run without arguments is
    // an empty entry, which differs from no run at all.
    ArgumentRuns recordedRuns() const;
    // An adb that never ends, as over a stuck USB connection: it starts a child that holds
    // on, says so, and waits. Both write their process ids to the returned file.
    QString writeHungAdb(const QString &pidFile);
    // What the log view gained since the last mark.
    QString newLog() const;
    void markLog();
    static void writeBytes(const QString &path, const QByteArray &bytes);

    // Owns the shared window. The two pointers below point into it and are valid only while it
    // lives.
    std::unique_ptr<WindowRig> rig;
    MainWindow *window = nullptr;
    MainWindowProbe *probe = nullptr;
    QString fake;
    QString recordFile;
    // Length of the log's plain text at the last mark, in characters; newLog returns what follows
    // it.
    int logMark = 0;
};

void tst_AdbRunner::initTestCase()
{
    // Every number that reaches adb must stay in C notation whatever the user's locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    // A fake beside the test binary is preferred; the path fixed at build time is the fallback.
    fake = QCoreApplication::applicationDirPath() + QLatin1String("/fakeadb");
    if (!QFileInfo(fake).isExecutable())
        fake = QStringLiteral(FAKEADB_PATH);
    QVERIFY(QFileInfo(fake).isExecutable());
    recordFile = testHome() + QLatin1String("/argv.record");
    // Set once for the whole run and inherited by every process started from here, so a copy of
    // the fake in another folder writes to the same record.
    qputenv("FAKEADB_RECORD", recordFile.toLocal8Bit());

    rig = std::make_unique<WindowRig>();
    window = &rig->window;
    probe = &rig->probe;
    // The launch command of the page load has gone to the real adb (no server there) first.
    QVERIFY(rig->ready());
}

// QtTest calls this before every data row as well, so rows don't see each other's records or
// settings.
void tst_AdbRunner::init()
{
    // missingProgram expects no record at all, so a file left by an earlier test would make it
    // fail.
    QFile::remove(recordFile);
    // The environment belongs to the whole process, so a value set by one test would still steer
    // the fake in the next. FAKEADB_RECORD is not in this list because initTestCase sets it just
    // once.
    for (const char *name : {"FAKEADB_STDOUT", "FAKEADB_STDERR", "FAKEADB_STDOUT_FILE",
                             "FAKEADB_STDERR_FILE", "FAKEADB_ORDER", "FAKEADB_DELAY_MS"})
        qunsetenv(name);
    probe->settings()->setValue(QStringLiteral("adb_path"), fake);
    markLog();
}

void tst_AdbRunner::cleanup()
{
    // QtTest calls cleanup after a failed test too, so a path stored by a test does not outlive
    // it.
    probe->settings()->remove(QStringLiteral("adb_path"));
}

// Reads the record by lengths, not by lines, so an argument may itself hold blanks, colons or line
// breaks. A run is an "argc N" line followed by N entries of the form length, colon, bytes and one
// separator byte. For example "argc 2", then "5:shell", then "3:a b" gives the words "shell" and
// "a b".
ArgumentRuns tst_AdbRunner::recordedRuns() const
{
    QFile file(recordFile);
    ArgumentRuns runs;
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    const QByteArray bytes = file.readAll();
    int at = 0;
    while (at < bytes.size()) {
        const int lineEnd = bytes.indexOf('\n', at);
        // Skips the five characters of "argc ". For "argc 12" at offset 0 the line ends at 7, so
        // two characters are read and the count is 12.
        const int count = bytes.mid(at + 5, lineEnd - at - 5).toInt(); // "argc N"
        at = lineEnd + 1;
        QStringList arguments;
        for (int i = 0; i < count; ++i) {
            const int colon = bytes.indexOf(':', at);
            const int length = bytes.mid(at, colon - at).toInt();
            arguments << QString::fromUtf8(bytes.mid(colon + 1, length));
            // Steps over the colon, the argument and its separator. With "5:shell" at offset 7 the
            // colon is at 8, the text fills 9 to 13 and the next entry starts at 15. The length
            // counts UTF-8 bytes, so the size of the decoded string must not be used here.
            at = colon + 1 + length + 1;
        }
        runs << arguments;
    }
    return runs;
}

void tst_AdbRunner::markLog()
{
    logMark = probe->logView()->toPlainText().size();
}

QString tst_AdbRunner::newLog() const
{
    // Each append starts a new paragraph, which toPlainText shows as a leading line break.
    return probe->logView()->toPlainText().mid(logMark);
}

void tst_AdbRunner::writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QVERIFY returns from the function it stands in, so a failed open leaves this helper but not
    // its caller; the failure is still recorded for the running test.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The rows fix how an argument string becomes words: blanks outside double quotes separate, double
// quotes hold a stretch together and are dropped, and three in a row stand for one literal quote.
void tst_AdbRunner::commandLineRule_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QStringList>("argv");

    QTest::newRow("launch command")
            << launchCommand()
            << QStringList {"shell", "am", "start", "-n", "org.quelbo.rovadel/.MainActivity"};
    // The quoted part must reach adb as a single argument, hence two words in all. The coordinates
    // keep a point and six decimals although the default locale is German, where a comma would be
    // the decimal sign.
    QTest::newRow("location broadcast")
            << locationBroadcast(52.52, 13.405, 60)
            << QStringList {"shell",
                            "am broadcast -n org.quelbo.rovadel/.MockLocationReceiver -a "
                            "org.quelbo.rovadel.ACTION_SET_LOCATION -d "
                            "geo:52.520000,13.405000 --ei speed 60"};
    QTest::newRow("quoted stretch")
            << "shell \"am broadcast -a x\"" << QStringList {"shell", "am broadcast -a x"};
    QTest::newRow("three quotes") << "a\"\"\"b" << QStringList {"a\"b"};
    // The pair opens and closes an empty stretch, which adds nothing to the word around it.
    QTest::newRow("two quotes inside a word") << "a\"\"b" << QStringList {"ab"};
    // An empty stretch standing alone gives no word, not an empty one.
    QTest::newRow("only two quotes") << "\"\"" << QStringList();
    QTest::newRow("blanks around and between") << "  a   b  " << QStringList {"a", "b"};
    QTest::newRow("tabs and line breaks") << "a\tb\nc" << QStringList {"a", "b", "c"};
    QTest::newRow("quote joins neighbours") << "x\"a b\"y" << QStringList {"xa by"};
    // A quote left open runs to the end of the string, and its content still counts as one word.
    QTest::newRow("unclosed quote") << "shell \"am start" << QStringList {"shell", "am start"};
    QTest::newRow("single quotes are plain") << "'a b'" << QStringList {"'a", "b'"};
    QTest::newRow("no words") << "" << QStringList();
    QTest::newRow("blanks only") << "   " << QStringList();
}

void tst_AdbRunner::commandLineRule()
{
    QFETCH(QString, arguments);
    QFETCH(QStringList, argv);

    probe->runAdbCommand(arguments);
    QVERIFY(probe->waitForAdbIdle());
    // One run is expected even for the rows without words: adb is then started with no arguments.
    QCOMPARE(recordedRuns(), ArgumentRuns {argv});
    // The log shows the argument string as given, not the words.
    QCOMPARE(newLog(), QLatin1Char('\n') + fake + QLatin1Char(' ') + arguments + QLatin1Char('\n'));
}

// Only the arguments are split at blanks. If the stored path were split too, the program looked
// for would end at "/Android".
void tst_AdbRunner::pathWithBlanksIsOneProgram()
{
    const QString folder = testHome() + QLatin1String("/Android SDK/platform tools");
    QVERIFY(QDir().mkpath(folder));
    const QString adb = folder + QLatin1String("/adb");
    // QFile::copy refuses to overwrite, so a copy left by an earlier run has to go first.
    QFile::remove(adb);
    QVERIFY(QFile::copy(fake, adb));
    QVERIFY(QFile::setPermissions(adb, QFile::permissions(fake)));
    probe->settings()->setValue(QStringLiteral("adb_path"), adb);
    qputenv("FAKEADB_STDOUT", "ran\n");

    probe->runAdbCommand(launchCommand());
    QVERIFY(probe->waitForAdbIdle());
    QCOMPARE(recordedRuns(),
             ArgumentRuns({{"shell", "am", "start", "-n", "org.quelbo.rovadel/.MainActivity"}}));
    QCOMPARE(newLog(),
             QLatin1Char('\n') + adb
                     + QLatin1String(" shell am start -n org.quelbo.rovadel/.MainActivity\nran\n"));
}

// In the log, error output stands before standard output whichever was written first, with nothing
// put between them: "err" and "out" become "errout".
void tst_AdbRunner::output_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("order");
    QTest::addColumn<QString>("shown");
    // The same text as one quoted debug line, with line breaks written as backslash and n.
    QTest::addColumn<QString>("debugLine");

    QTest::newRow("stdout written first") << QByteArray("out 1\nout 2\n") << QByteArray("err\n")
                                          << QByteArray("out-first") << "err\nout 1\nout 2\n"
                                          << "\"err\\nout 1\\nout 2\\n\"";
    QTest::newRow("stderr written first")
            << QByteArray("out\n") << QByteArray("err\n") << QByteArray("err-first") << "err\nout\n"
            << "\"err\\nout\\n\"";
    QTest::newRow("no line break between")
            << QByteArray("out") << QByteArray("err") << QByteArray("out-first") << "errout"
            << "\"errout\"";
    QTest::newRow("nothing printed")
            << QByteArray() << QByteArray() << QByteArray("out-first") << ""
            << "\"\"";
    // The text ends at the first zero byte. The explicit size of 13 (6 + 1 + 5 + 1) is needed
    // because a byte array made from a plain C string would stop there already.
    QTest::newRow("zero byte in stdout") << QByteArray("before\0after\n", 13) << QByteArray()
                                         << QByteArray("out-first") << "before"
                                         << "\"before\"";
    // The two streams are cut separately: "warn" loses its hidden part, yet the standard output
    // after it is still shown in full.
    QTest::newRow("zero byte in stderr") << QByteArray("out\n") << QByteArray("warn\0hidden", 11)
                                         << QByteArray("out-first") << "warnout\n"
                                         << "\"warnout\\n\"";
    // The literals are split after \x9f because a hex escape takes in every hex digit that
    // follows, and "e" is one.
    QTest::newRow("UTF-8") << QByteArray("Stra\xc3\x9f"
                                         "e\n")
                           << QByteArray() << QByteArray("out-first")
                           << QString::fromUtf8("Stra\xc3\x9f"
                                                "e\n")
                           << QString::fromUtf8("\"Stra\xc3\x9f"
                                                "e\\n\"");
    // If the log took this as rich text, the tags would vanish from the plain text and the entity
    // would turn into a bare ampersand.
    QTest::newRow("markup shown as text") << QByteArray("<b>bold</b> &amp;\n") << QByteArray()
                                          << QByteArray("out-first") << "<b>bold</b> &amp;\n"
                                          << "\"<b>bold</b> &amp;\\n\"";
}

void tst_AdbRunner::output()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, order);
    QFETCH(QString, shown);
    QFETCH(QString, debugLine);

    // The bytes travel in files because an environment variable cannot hold a zero byte.
    const QString outFile = testHome() + QLatin1String("/stdout.bin");
    const QString errFile = testHome() + QLatin1String("/stderr.bin");
    writeBytes(outFile, out);
    writeBytes(errFile, err);
    qputenv("FAKEADB_STDOUT_FILE", outFile.toLocal8Bit());
    qputenv("FAKEADB_STDERR_FILE", errFile.toLocal8Bit());
    qputenv("FAKEADB_ORDER", order);
    qputenv("FAKEADB_DELAY_MS", "50");

    const int linesBefore = probe->logLines().size();
    DebugCapture debug;
    probe->runAdbCommand(QStringLiteral("devices"));
    QVERIFY(probe->waitForAdbIdle());

    // One line for the command line, then the whole output in one more append, each of its
    // line breaks starting a line of the view.
    QCOMPARE(newLog(), QLatin1Char('\n') + fake + QLatin1String(" devices\n") + shown);
    // A final line break leaves an empty last line: "err\nout\n" splits into "err", "out" and "",
    // so the view gains four lines with the command. Empty output still adds one empty line.
    QCOMPARE(probe->logLines().mid(linesBefore),
             QStringList(fake + QLatin1String(" devices")) + shown.split(QLatin1Char('\n')));
    // The first debug line carries the stored path and the second the output, so a run yields
    // exactly two.
    QCOMPARE(debug.lines(),
             QStringList({QLatin1String("file name \"") + fake + QLatin1Char('"'), debugLine}));
}

void tst_AdbRunner::noStoredPathUsesSearchPath()
{
    // A folder holding only the fake, named adb, as the search path.
    const QString folder = testHome() + QLatin1String("/searchpath");
    QVERIFY(QDir().mkpath(folder));
    QFile::remove(folder + QLatin1String("/adb"));
    QVERIFY(QFile::copy(fake, folder + QLatin1String("/adb")));
    QVERIFY(QFile::setPermissions(folder + QLatin1String("/adb"), QFile::permissions(fake)));
    const QByteArray path = qgetenv("PATH");
    // The search path is replaced, not extended, so a real adb elsewhere on the machine cannot be
    // picked up.
    qputenv("PATH", folder.toLocal8Bit());
    probe->settings()->remove(QStringLiteral("adb_path"));
    qputenv("FAKEADB_STDOUT", "from the search path\n");

    DebugCapture debug;
    probe->runAdbCommand(launchCommand());
    QVERIFY(probe->waitForAdbIdle());
    // Put back before the comparisons, since a failing QCOMPARE returns at once and would leave
    // later tests with the changed search path.
    qputenv("PATH", path);

    QCOMPARE(newLog(),
             QStringLiteral("\nadb shell am start -n org.quelbo.rovadel/.MainActivity\n"
                            "from the search path\n"));
    // The debug line shows the setting as stored, here empty, while the log names the program that
    // was run, "adb".
    QCOMPARE(debug.lines(), QStringList({"file name \"\"", "\"from the search path\\n\""}));
    QCOMPARE(recordedRuns().size(), 1);

    // An empty stored text acts like an absent key.
    probe->settings()->setValue(QStringLiteral("adb_path"), QString());
    qputenv("PATH", folder.toLocal8Bit());
    markLog();
    probe->runAdbCommand(QStringLiteral("devices"));
    QVERIFY(probe->waitForAdbIdle());
    qputenv("PATH", path);
    QCOMPARE(newLog(), QStringLiteral("\nadb devices\nfrom the search path\n"));
}

// The two columns differ only when nothing is stored: the log then shows the bare name "adb".
void tst_AdbRunner::missingProgram_data()
{
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<QString>("program");

    const QString deleted = testHome() + QLatin1String("/deleted/adb");
    QTest::newRow("stored file deleted") << deleted << deleted;
    QTest::newRow("stored file not executable") << testHome() + QLatin1String("/plain-file")
                                                << testHome() + QLatin1String("/plain-file");
    QTest::newRow("no adb on the search path") << QString() << "adb";
}

void tst_AdbRunner::missingProgram()
{
    QFETCH(QString, storedPath);
    QFETCH(QString, program);

    // A file written this way has no execute permission, which is what the second row needs.
    writeBytes(testHome() + QLatin1String("/plain-file"), "not a program\n");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", testHome().toLocal8Bit() + "/empty-path");
    probe->settings()->setValue(QStringLiteral("adb_path"), storedPath);

    DebugCapture debug;
    probe->runAdbCommand(launchCommand());
    QVERIFY(probe->waitForAdbIdle());
    qputenv("PATH", path);

    QCOMPARE(newLog(),
             QLatin1Char('\n') + program
                     + QLatin1String(" shell am start -n org.quelbo.rovadel/.MainActivity\n"));
    // A program that cannot be started leaves the same traces as one that prints nothing: the
    // command in the log, an empty append and an empty quoted debug line.
    QCOMPARE(debug.lines(),
             QStringList({QLatin1String("file name \"") + storedPath + QLatin1Char('"'),
                          QStringLiteral("\"\"")}));
    QVERIFY(recordedRuns().isEmpty());
    // The window goes on: the next command runs as usual.
    probe->settings()->setValue(QStringLiteral("adb_path"), fake);
    probe->runAdbCommand(QStringLiteral("devices"));
    QVERIFY(probe->waitForAdbIdle());
    QCOMPARE(recordedRuns(), ArgumentRuns({{"devices"}}));
}

void tst_AdbRunner::broadcastThroughWindow_data()
{
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("speedText");
    QTest::newRow("60") << 60 << "60";
    QTest::newRow("0") << 0 << "0";
    QTest::newRow("130") << 130 << "130";
}

void tst_AdbRunner::broadcastThroughWindow()
{
    QFETCH(int, slider);
    QFETCH(QString, speedText);

    probe->speedSlider()->setValue(slider);
    // The speed is a double inside the window but must appear in the command as a whole number,
    // "130" and not "130.0".
    QCOMPARE(probe->speedKmh(), double(slider));
    probe->sendMockLocation(-33.8688, -70.6693);
    QVERIFY(probe->waitForAdbIdle());
    // The window is shared, so the slider goes back to 60 before a failing comparison can end the
    // test.
    probe->speedSlider()->setValue(60);

    const QString line =
            QLatin1String("am broadcast -n org.quelbo.rovadel/.MockLocationReceiver -a "
                          "org.quelbo.rovadel.ACTION_SET_LOCATION -d "
                          "geo:-33.868800,-70.669300 --ei speed ")
            + speedText;
    QCOMPARE(recordedRuns(), ArgumentRuns({{"shell", line}}));
    // The log keeps the double quotes around the broadcast; the recorded argument above has lost
    // them in the splitting.
    QCOMPARE(newLog(),
             QLatin1Char('\n') + fake + QLatin1String(" shell \"") + line + QLatin1String("\"\n"));
}

void tst_AdbRunner::setAdbPathStoresChoice()
{
    const QString chosen = testHome() + QLatin1String("/chosen sdk/adb");
    QVERIFY(QDir().mkpath(QFileInfo(chosen).path()));
    QFile::remove(chosen);
    QVERIFY(QFile::copy(fake, chosen));
    QVERIFY(QFile::setPermissions(chosen, QFile::permissions(fake)));

    ModalAnswerer answerer;
    // The answer has to be queued before the menu action is triggered, because the dialog opens
    // and is answered inside that call.
    answerer.queueFile(chosen);
    DebugCapture debug;
    menuAction(window, QStringLiteral("ADB"))->trigger();

    QCOMPARE(answerer.fileDialogCaptions, QStringList(QStringLiteral("Select ADB Path")));
    QCOMPARE(answerer.fileDialogFilters, QStringList(QStringLiteral("adb (adb)")));
    QCOMPARE(answerer.fileDialogDirectories, QStringList(QDir::homePath()));
    QCOMPARE(probe->settings()->value(QStringLiteral("adb_path")).toString(), chosen);
    QCOMPARE(debug.lines(), QStringList(QLatin1String("file name \"") + chosen + QLatin1Char('"')));
    QCOMPARE(newLog(), QString()); // choosing logs nothing

    // The new path must take effect with the next command, in the same window.
    probe->runAdbCommand(launchCommand());
    QVERIFY(probe->waitForAdbIdle());
    QVERIFY(newLog().startsWith(QLatin1Char('\n') + chosen + QLatin1String(" shell am start")));
    QCOMPARE(recordedRuns().size(), 1);
}

void tst_AdbRunner::setAdbPathCancelled()
{
    ModalAnswerer answerer;
    answerer.queueCancel();
    DebugCapture debug;
    menuAction(window, QStringLiteral("ADB"))->trigger();

    QCOMPARE(answerer.fileDialogCaptions.size(), 1);
    // The dialog opens in the home folder even though a path is stored.
    QCOMPARE(answerer.fileDialogDirectories, QStringList(QDir::homePath()));
    QVERIFY(debug.lines().isEmpty());
    // Cancelling must not store an empty path: an empty setting would send later commands to the
    // search path, as noStoredPathUsesSearchPath shows.
    QCOMPARE(probe->settings()->value(QStringLiteral("adb_path")).toString(), fake);
    QCOMPARE(newLog(), QString());

    probe->runAdbCommand(QStringLiteral("devices"));
    QVERIFY(probe->waitForAdbIdle());
    QCOMPARE(recordedRuns(), ArgumentRuns({{"devices"}}));
}

namespace {
// Returns an empty list while the file does not exist yet, so callers can poll it. The empty piece
// after the last line break converts to 0 and is skipped: "123\n124\n" gives two ids.
QList<pid_t> readPids(const QString &path)
{
    QList<pid_t> pids;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.toInt() > 0)
                pids.append(pid_t(line.toInt()));
    return pids;
}

// Gone, or a zombie waiting for a parent that is not this process to reap it.
bool processGone(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state letter stands two characters after the bracket that closes the program name. The
    // name may itself contain brackets, so the last one is searched for: in "42 (a) b) Z 1" the
    // letter found is Z.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}
} // namespace

QString tst_AdbRunner::writeHungAdb(const QString &pidFile)
{
    const QString script = testHome() + QLatin1String("/hung/adb");
    QDir().mkpath(QFileInfo(script).path());
    // The script appends its ids, so old ones would satisfy a wait for two entries before the new
    // processes had started.
    QFile::remove(pidFile);
    // In the script $$ is the shell's own id and $! that of the sleeping child. The child inherits
    // the shell's output, so it could hold that open after the shell alone had been ended.
    writeBytes(script,
               "#!/bin/sh\n"
               "echo $$ >> \""
                       + pidFile.toLocal8Bit()
                       + "\"\n"
                         "sleep 600 &\n"
                         "echo $! >> \""
                       + pidFile.toLocal8Bit()
                       + "\"\n"
                         "echo waiting for the device\n"
                         "wait\n");
    QFile::setPermissions(script,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

void tst_AdbRunner::hungAdbIsStoppedAfterTimeout()
{
    const QString pidFile = testHome() + QLatin1String("/hung.pids");
    const QString hung = writeHungAdb(pidFile);
    probe->settings()->setValue(QStringLiteral("adb_path"), hung);

    QElapsedTimer ran;
    ran.start();
    probe->runAdbCommand(launchCommand());
    // Two ids mean that both the shell and its child are running; before that there would be
    // nothing to check at the end.
    QTRY_COMPARE_WITH_TIMEOUT(readPids(pidFile).size(), 2, 30000);
    QVERIFY(probe->adbBusy());
    // The window goes on meanwhile: the slider answers.
    probe->speedSlider()->setValue(61);
    QCOMPARE(probe->speedLabel()->text(), QStringLiteral("61 km/h"));
    probe->speedSlider()->setValue(60);

    QTRY_VERIFY_WITH_TIMEOUT(!probe->adbBusy(), 60000);
    // The lower bound shows that the time-out ended the command and not an earlier failure. The 60
    // s above is just a generous upper limit for slow machines.
    QVERIFY2(ran.elapsed() >= 10000, qPrintable(QString::number(ran.elapsed())));
    // The child must be gone as well as the shell. Processes may vanish slightly after the runner
    // reports idle, so the check is repeated for a while.
    for (pid_t pid : readPids(pidFile))
        QTRY_VERIFY2(processGone(pid), qPrintable(QString::number(pid)));
    // What it printed, then the time-out line.
    QCOMPARE(newLog(),
             QLatin1Char('\n') + hung
                     + QLatin1String(" shell am start -n "
                                     "org.quelbo.rovadel/.MainActivity\n"
                                     "waiting for the device\n\n"
                                     "adb did not finish within 10 s and was "
                                     "stopped."));

    // The next command runs normally.
    probe->settings()->setValue(QStringLiteral("adb_path"), fake);
    markLog();
    probe->runAdbCommand(QStringLiteral("devices"));
    QVERIFY(probe->waitForAdbIdle());
    // The hung script writes no record, so the only run found is the one that followed it.
    QCOMPARE(recordedRuns(), ArgumentRuns({{"devices"}}));
    QCOMPARE(newLog(), QLatin1Char('\n') + fake + QLatin1String(" devices\n"));
}

void tst_AdbRunner::closingWindowEndsRunningAdb()
{
    // A second window whose launch command, after its page load, hangs; closing it ends that
    // adb and its child at once.
    const QString pidFile = testHome() + QLatin1String("/closing.pids");
    // Stored before the window exists, because that window sends its launch command by itself once
    // its page has loaded.
    probe->settings()->setValue(QStringLiteral("adb_path"), writeHungAdb(pidFile));
    auto closing = std::make_unique<MainWindow>();
    setUpLikeMain(*closing);
    QVERIFY(waitForMap(MainWindowProbe(*closing).mapView()));
    QTRY_COMPARE_WITH_TIMEOUT(readPids(pidFile).size(), 2, 30000);
    QVERIFY(MainWindowProbe(*closing).adbBusy());

    closing->close();
    QElapsedTimer closed;
    closed.start();
    // Destroys the window while its adb is still running. The time taken is printed for
    // information and not checked.
    closing.reset();
    qInfo("the window went in %lld ms", closed.elapsed());
    // By default QTRY_VERIFY2 gives up after 5 s, far less than the child's 600 s sleep, so the
    // test cannot pass just because the child ended by itself.
    for (pid_t pid : readPids(pidFile))
        QTRY_VERIFY2(processGone(pid), qPrintable(QString::number(pid)));
}

ROVADEL_TEST_MAIN(tst_AdbRunner)
#include "tst_adbrunner.moc"
