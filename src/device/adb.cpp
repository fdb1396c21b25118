#include "mainwindow.h"

#include "debuglog.h"
#include "device/adbcommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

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
