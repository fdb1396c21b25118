#ifndef DEBUGCAPTURE_H
#define DEBUGCAPTURE_H

#include <QStringList>

// Records every debug line the program writes while it exists. Lines keep the exact text the
// toolkit's default handler would print (without a trailing newline). Other message types go
// on to the previous handler.
class DebugCapture
{
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    QStringList lines() const;
    // Lines that start with prefix, in order.
    QStringList linesStartingWith(const QString &prefix) const;
    // Console messages of the map page (the web engine's "js" category), in order. The engine
    // only reports them when that category's info level is on: see enablePageConsole(). The
    // engine's own error page is not the map page: its messages are left out.
    QStringList consoleLines() const;
    static void enablePageConsole();
    void clear();
};

// Rules from the environment (QT_LOGGING_RULES, QT_LOGGING_CONF) outrank those a test sets, so
// "*.debug=false", which the README suggests to users, would hide the lines a test reads. Run
// before main in every program that reads debug lines, before the application reads the rules.
void dropEnvironmentLoggingRules();

#endif // DEBUGCAPTURE_H
