#include "mainwindow.h"

#include "debuglog.h"
#include "device/adbcommands.h"
#include "device/adbrunner.h"
#include "device/logtext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

namespace {
// How long one turn of the event loop may spend putting log text into the view.
constexpr qint64 logSliceNs = 5 * 1000 * 1000;
} // namespace

// QTextEdit::append guesses from the text whether it is HTML, so a command or an output that
// begins with something like "<b>" would be rendered instead of shown. The log shows adb's
// text as it is, as a new paragraph, kept in view like append keeps it; a long text goes in
// over several turns of the event loop, so that no answer holds the window for long.
void MainWindow::appendLog(const QString &text)
{
    const bool wasIdle = pendingLog.isEmpty();
    pendingLog.append(text);
    pendingLogCharacters += pendingLog.last().size();
    // What waits beyond the log's bound would only be cut off again once in the view.
    const int keep = pendingLogOffset > 0 ? 1 : 0;
    while (pendingLog.size() > keep + 1
           && pendingLogCharacters - pendingLog.at(keep).size() >= maxLogCharacters) {
        pendingLogCharacters -= pendingLog.at(keep).size();
        pendingLog.removeAt(keep);
    }
    // A short text goes in at once, as a command line and an ordinary answer do.
    if (wasIdle && text.size() <= maxDisplayParagraph)
        insertPendingLog();
    else if (!logTimer->isActive())
        logTimer->start();
}

void MainWindow::insertPendingLog()
{
    QElapsedTimer slice;
    slice.start();
    QTextDocument *document = logView->document();
    QScrollBar *bar = logView->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    // Cutting off the oldest text costs a walk over every paragraph left: a turn of its own.
    if (document->characterCount() > maxLogCharacters) {
        QTextCursor oldest(document);
        oldest.setPosition(document->characterCount() - maxLogCharacters * 3 / 4);
        oldest.movePosition(QTextCursor::StartOfBlock);
        oldest.setPosition(0, QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
        // The first line left may have begun in a paragraph that went.
        oldest.block().setUserState(-1);
        if (atBottom)
            bar->setValue(bar->maximum());
        if (!pendingLog.isEmpty())
            logTimer->start();
        return;
    }
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    while (!pendingLog.isEmpty() && slice.nsecsElapsed() < logSliceNs) {
        const QString &text = pendingLog.first();
        const int used = cursor.block().length() - 1;
        LogPiece piece;
        QString shown;
        if (pendingLogOffset > 0) { // the display paragraph before is full
            piece = nextLogPiece(text, pendingLogOffset);
            cursor.insertBlock();
            if (!pendingLogAfterBreak)
                cursor.block().setUserState(logContinuationState);
        } else if (document->isEmpty()) {
            piece = nextLogPiece(text, 0);
        } else if (text.size() < maxDisplayParagraph - used
                   || (text.size() > maxDisplayParagraph && maxDisplayParagraph - used > 2)) {
            // A new line in the same display paragraph: the text fits in, or it needs several
            // paragraphs anyway and fills this one first. That takes room for the separator
            // and two characters: a piece of one could not hold a surrogate pair, and would be
            // empty.
            piece = nextLogPiece(text, 0, maxDisplayParagraph - used - 1);
            shown = QChar(QChar::LineSeparator);
        } else {
            piece = nextLogPiece(text, 0);
            cursor.insertBlock();
        }
        shown += logDisplayText(QStringView(text).mid(pendingLogOffset, piece.length));
        cursor.insertText(shown);
        pendingLogOffset += piece.length + piece.breakLength;
        pendingLogAfterBreak = piece.breakLength > 0;
        // A text that ends with a line break still has its empty last line to come.
        if (pendingLogOffset >= text.size() && !pendingLogAfterBreak) {
            pendingLogCharacters -= text.size();
            pendingLog.removeFirst();
            pendingLogOffset = 0;
        }
    }
    if (atBottom)
        bar->setValue(bar->maximum());
    if (!pendingLog.isEmpty() || document->characterCount() > maxLogCharacters)
        logTimer->start();
}

void MainWindow::runAdbCommand(QString arguments)
{
    // Commands never run side by side; the tick does not even try while adb is busy, so what
    // waits in the runner is a launch command, which must not be lost.
    adbRunner->run(arguments);
}

bool MainWindow::adbBusy() const
{
    return adbRunner->busy();
}

void MainWindow::endAdbForExit()
{
    adbRunner->stop();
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
