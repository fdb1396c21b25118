#include "mainwindow.h"

#include "debuglog.h"
#include "device/adbcommands.h"

#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

namespace {
// QTextEdit::append guesses from the text whether it is HTML, so a command or an output that
// begins with something like "<b>" would be rendered instead of shown. The log shows adb's
// text as it is: a new paragraph holding the plain text, kept in view like append keeps it.
void appendParagraph(QTextEdit *view, const QString &text)
{
    QScrollBar *bar = view->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    if (!view->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    if (atBottom)
        bar->setValue(bar->maximum());
}
} // namespace

void MainWindow::runAdbCommand(QString arguments)
{
    const QString storedPath = settings->value(QStringLiteral("adb_path")).toString();
    rvDebug() << "file name" << storedPath;
    const QString program = effectiveAdbProgram(storedPath);
    appendParagraph(logView, adbCommandLine(program, arguments));

    QProcess process;
    process.start(program, adbArguments(arguments));
    process.waitForFinished(-1);
    const QString output =
            adbOutputText(process.readAllStandardError(), process.readAllStandardOutput());
    appendParagraph(logView, output);
    rvDebug() << output;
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
    settings->setValue(QStringLiteral("adb_path"), path);
    rvDebug() << "file name" << path;
}

void MainWindow::sendMockLocation(double latitude, double longitude)
{
    runAdbCommand(locationBroadcast(latitude, longitude, speedKmh));
}
