#include "debugcapture.h"

#include <QMutex>

namespace {
QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;
int active = 0;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg) {
        QMutexLocker lock(&mutex);
        captured.append(message);
        return;
    }
    if (previous)
        previous(type, context, message);
}
} // namespace

DebugCapture::DebugCapture()
{
    QMutexLocker lock(&mutex);
    captured.clear();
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

void DebugCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}
