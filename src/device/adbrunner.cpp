#include "adbrunner.h"

#include "device/adbcommands.h"
#include "device/adbprocess.h"
#include "device/logtext.h"

#include <QTimer>

AdbRunner::AdbRunner(QObject *parent) : QObject(parent)
{
    timeout = new QTimer(this);
    timeout->setSingleShot(true);
    timeout->setTimerType(Qt::PreciseTimer); // a coarse one may end it half a second early
    timeout->setInterval(adbTimeoutMs);
    connect(timeout, &QTimer::timeout, this, [this] {
        timedOut = true;
        process->stopGroup();
    });
}

AdbRunner::~AdbRunner()
{
    stop();
}

void AdbRunner::run(const QString &arguments)
{
    if (busy()) {
        queue.append(arguments);
        return;
    }
    start(arguments);
}

void AdbRunner::start(const QString &arguments)
{
    const QString program = programSource ? programSource() : effectiveAdbProgram(QString());
    QString shownArguments;
    for (const QString &argument : leading)
        shownArguments += argument + QLatin1Char(' ');
    emit started(adbCommandLine(program, shownArguments + arguments));

    auto *command = new AdbProcess(this);
    process = command;
    timedOut = false;
    connect(command, &AdbProcess::finished, this, [this, command] { finish(command); });
    // A program that cannot be started reports no end of its own.
    connect(command, &AdbProcess::failedToStart, this, [this, command, program] {
        if (command != process)
            return;
        emit failedToStart(program);
        finish(command);
    });
    timeout->start();
    command->start(program, leading + adbArguments(arguments));
}

void AdbRunner::finish(AdbProcess *ended)
{
    if (ended != process)
        return;
    timeout->stop();
    // An answer over a million characters is cut as the log shows it: passing all of a 10 MB
    // answer on would hold the caller as long as showing it.
    const QString answer = logParagraphText(ended->text(), ended->characters());
    emit finished(answer, timedOut);
    process = nullptr;
    ended->disconnect(this);
    ended->deleteLater();
    if (!queue.isEmpty())
        start(queue.takeFirst());
    else
        emit idle();
}

void AdbRunner::stop()
{
    queue.clear();
    timeout->stop();
    if (!process)
        return;
    AdbProcess *running = process;
    process = nullptr;
    running->disconnect(this);
    running->stopGroup();
    running->waitForFinished(1000);
    delete running;
}
