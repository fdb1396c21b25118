#ifndef DEVICESHELL_H
#define DEVICESHELL_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the simulated device's shell prints for one command line.
struct ShellAnswer
{
    QByteArray standardOutput;
    QByteArray standardError;
    int exitCode = 0;
};

// Cuts a command line into words as the device's shell would for the plain commands it
// knows: white space separates, single and double quotes group, a backslash escapes.
QStringList shellWords(const QString &commandLine);

// Answers the activity manager's start and broadcast commands as a device with the
// companion app installed does; every other program is unknown to this shell.
ShellAnswer answerShellCommand(const QString &commandLine);

#endif // DEVICESHELL_H
