/*
 * Diverts Qt's log messages into two lists that tests read. While a capture exists, the handler
 * keeps debug messages to itself and copies the page's "js" messages before passing them on. The
 * state is file-wide, so overlapping captures share their lines, and creating another empties both
 * lists.
 */
#include "debugcapture.h"

#include <QLoggingCategory>
#include <QMutex>

namespace {
// Not recursive, and the handler locks it too, so logging while holding it would deadlock.
QMutex mutex;
QStringList captured;
QStringList console;
QtMessageHandler previous = nullptr;
int active = 0;

// The engine's own page for a failed load runs scripts of its own; Qt 6's writes a Chromium
// deprecation notice to the console. Its messages name that page as their source.
bool fromEngineErrorPage(const QMessageLogContext &context)
{
    // The file is null when a message carries no source; 13 is the prefix's length.
    return context.file && qstrncmp(context.file, "chrome-error:", 13) == 0;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        QMutexLocker lock(&mutex);
        captured.append(message);
        return;
    }
    if (context.category && qstrcmp(context.category, "js") == 0 && !fromEngineErrorPage(context)) {
        QMutexLocker lock(&mutex);
        console.append(message);
    }
    if (previous)
        previous(type, context, message);
}
} // namespace

void dropEnvironmentLoggingRules()
{
    qunsetenv("QT_LOGGING_RULES");
    qunsetenv("QT_LOGGING_CONF");
}
Q_CONSTRUCTOR_FUNCTION(dropEnvironmentLoggingRules)

DebugCapture::DebugCapture()
{
    QMutexLocker lock(&mutex);
    captured.clear();
    console.clear();
    // Installs only on the step from 0 to 1: a second install would return handler itself as
    // previous, and forwarding would recurse endlessly.
    if (active++ == 0)
        previous = qInstallMessageHandler(handler);
}

DebugCapture::~DebugCapture()
{
    QMutexLocker lock(&mutex);
    if (--active == 0)
        qInstallMessageHandler(previous);
}

QStringList DebugCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList DebugCapture::linesStartingWith(const QString &prefix) const
{
    QMutexLocker lock(&mutex);
    QStringList result;
    for (const QString &line : qAsConst(captured))
        if (line.startsWith(prefix))
            result.append(line);
    return result;
}

QStringList DebugCapture::consoleLines() const
{
    QMutexLocker lock(&mutex);
    return console;
}

void DebugCapture::enablePageConsole()
{
    // Replaces filter rules set earlier through this call.
    QLoggingCategory::setFilterRules(QStringLiteral("js.info=true"));
}

void DebugCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
    console.clear();
}
