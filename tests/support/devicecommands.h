#ifndef DEVICECOMMANDS_H
#define DEVICECOMMANDS_H

#include "device/adbcommands.h"

#include <QString>

// The command line a device's shell runs for one of the program's adb argument strings: adb
// joins the words after "shell" with blanks.
inline QString deviceCommand(const QString &arguments)
{
    return adbArguments(arguments).mid(1).join(QLatin1Char(' '));
}

#endif // DEVICECOMMANDS_H
