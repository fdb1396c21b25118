#ifndef DEBUGLOG_H
#define DEBUGLOG_H

#include <QLoggingCategory>

// qDebug() formats its whole message before the logging rules are consulted, so a disabled
// "*.debug" still pays for every per-point line. Going through the default category's own
// check skips that work; the handler sees the same category ("default") and the same text.
inline const QLoggingCategory &defaultLogCategory()
{
    return *QLoggingCategory::defaultCategory();
}

#define rvDebug(...) qCDebug(defaultLogCategory, __VA_ARGS__)

#endif // DEBUGLOG_H
