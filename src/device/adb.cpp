#include "mainwindow.h"

#include "debuglog.h"
#include "device/adbcommands.h"

#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QTextEdit>

void MainWindow::runAdbCommand(QString arguments)
{
    const QString storedPath = settings->value(QStringLiteral("adb_path")).toString();
    rvDebug() << "file name" << storedPath;
    const QString program = effectiveAdbProgram(storedPath);
    logView->append(adbCommandLine(program, arguments));

    QProcess process;
    process.start(program, adbArguments(arguments));
    process.waitForFinished(-1);
    const QString output = adbOutputText(process.readAllStandardError(),
                                         process.readAllStandardOutput());
    logView->append(output);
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
