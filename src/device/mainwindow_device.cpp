#include "mainwindow.h"

#include "debuglog.h"
#include "device/adbcommands.h"
#include "device/adbprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

namespace {
// Past a few tens of millions of characters, QTextEdit takes minutes to lay out each new
// paragraph (three 10 MB answers are enough), and the window freezes. The log keeps what a
// reader can use: the first part of an overlong answer, and the newest text once it is long.
constexpr int maxAnswerCharacters = 1 << 20;
constexpr int maxLogCharacters = 8 << 20;

// QTextEdit::append guesses from the text whether it is HTML, so a command or an output that
// begins with something like "<b>" would be rendered instead of shown. The log shows adb's
// text as it is: a new paragraph holding the plain text, kept in view like append keeps it.
void appendParagraph(QTextEdit *view, const QString &text)
{
    QScrollBar *bar = view->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextDocument *document = view->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock();
    if (text.size() > maxAnswerCharacters)
        cursor.insertText(
                text.left(maxAnswerCharacters) + QLatin1Char('\n')
                + QCoreApplication::translate("MainWindow", "[%1 more characters not shown]")
                          .arg(text.size() - maxAnswerCharacters));
    else
        cursor.insertText(text);
    if (document->characterCount() > maxLogCharacters) {
        QTextCursor oldest(document);
        oldest.setPosition(document->characterCount() - maxLogCharacters * 3 / 4);
        oldest.movePosition(QTextCursor::StartOfBlock);
        oldest.setPosition(0, QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
    }
    if (atBottom)
        bar->setValue(bar->maximum());
}
} // namespace

void MainWindow::runAdbCommand(QString arguments)
{
    // Commands never run side by side; the tick does not even try while adb is busy, so what
    // waits here is a launch command, which must not be lost.
    if (adbBusy()) {
        queuedAdbCommands.append(arguments);
        return;
    }
    startAdbCommand(arguments);
}

void MainWindow::startAdbCommand(const QString &arguments)
{
    const QString storedPath = settings->value(QStringLiteral("adb_path")).toString();
    rvDebug() << "file name" << storedPath;
    const QString program = effectiveAdbProgram(storedPath);
    appendParagraph(logView, adbCommandLine(program, arguments));

    auto *process = new AdbProcess(this);
    adbProcess = process;
    adbTimedOut = false;
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process] { finishAdbCommand(process); });
    // A program that cannot be started reports no end of its own.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finishAdbCommand(process);
    });
    adbTimeout->start();
    process->start(program, adbArguments(arguments));
}

void MainWindow::finishAdbCommand(AdbProcess *process)
{
    if (process != adbProcess)
        return;
    adbTimeout->stop();
    const QString output =
            adbOutputText(process->readAllStandardError(), process->readAllStandardOutput());
    appendParagraph(logView, output);
    rvDebug() << output;
    if (adbTimedOut)
        appendParagraph(logView, tr("adb did not finish within 10 s and was stopped."));
    adbProcess = nullptr;
    process->disconnect(this);
    process->deleteLater();
    if (!queuedAdbCommands.isEmpty())
        startAdbCommand(queuedAdbCommands.takeFirst());
}

void MainWindow::endAdbForExit()
{
    queuedAdbCommands.clear();
    adbTimeout->stop();
    if (!adbProcess)
        return;
    AdbProcess *process = adbProcess;
    adbProcess = nullptr;
    process->disconnect(this);
    process->stopGroup();
    process->waitForFinished(1000);
}

void MainWindow::setAdbPath()
{
#ifdef Q_OS_WIN
    const QString filter = tr("adb.exe (adb.exe)");
#else
    const QString filter = tr("adb (adb)");
#endif
    const QString path =
            QFileDialog::getOpenFileName(this, tr("Select ADB Path"), QDir::homePath(), filter);
    if (path.isNull())
        return;
    // status() keeps the first error since the store was opened. A FormatError from then (a
    // malformed file) is no failure to save: sync() writes the whole file anew.
    const QSettings::Status before = settings->status();
    settings->setValue(QStringLiteral("adb_path"), path);
    settings->sync();
    const QSettings::Status after = settings->status();
    if (after == QSettings::AccessError || (before == QSettings::NoError && after != before))
        QMessageBox::warning(this, tr("Error"),
                             tr("The ADB path could not be saved in %1; the choice holds only "
                                "until the program ends.")
                                     .arg(QDir::toNativeSeparators(settings->fileName())));
    rvDebug() << "file name" << path;
}

void MainWindow::sendMockLocation(double latitude, double longitude)
{
    runAdbCommand(locationBroadcast(latitude, longitude, speedKmh));
}
