/*
 * Drives the simulator as a child process over its pipes: control lines go to its standard input,
 * and JSON lines come back on its standard output. readOutput() is the single place that parses
 * those lines; it appends each object to events and sorts the known kinds into typed lists and the
 * per-serial state map. The accessors call it first, so they reflect what has arrived by then, and
 * the waiting methods repeat it until a condition holds or time runs out. start() must succeed
 * before control lines can be sent; stop() ends the child and restores the environment but keeps
 * the collected records readable.
 */
#include "simdevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QtNumeric>

SimulatedDevice::SimulatedDevice() = default;

SimulatedDevice::~SimulatedDevice()
{
    stop();
}

// Prefers a simulator beside the running binary and otherwise returns the compiled-in path
// unchecked; a path that does not exist shows up in start() as a failed launch.
QString SimulatedDevice::program()
{
    const QString beside =
            QCoreApplication::applicationDirPath() + QLatin1String("/rovadel-simdevice");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral(ROVADEL_SIMDEVICE_PATH);
}

// A timer's reference is the moment it was started, so a freshly started one yields the current
// reading of the clock that the receivedMs values use.
qint64 SimulatedDevice::monotonicMs()
{
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

bool SimulatedDevice::start(const QStringList &options)
{
    // Must come first: it puts the earlier environment back before that is saved again below, and
    // its last read still adds to the lists that are cleared next.
    stop();
    error.clear();
    events.clear();
    recorded.clear();
    recordedLocations.clear();
    recordedAppBroadcasts.clear();
    states.clear();
    deviceSerials.clear();
    pendingOutput.clear();
    process = new QProcess;
    // Standard error goes straight to this process's own, which leaves standard output as pure
    // JSON lines for the parser.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With this option the child ends when its input pipe closes, so it does not outlive a test
    // that crashes, and stop() can end it without killing it.
    process->start(program(), QStringList(QStringLiteral("--exit-on-stdin-eof")) << options);
    if (!process->waitForStarted(10000)) {
        // The text is built before stop(), which deletes the process that holds the error string.
        error = QStringLiteral("cannot start %1: %2").arg(program(), process->errorString());
        stop();
        return false;
    }
    // The list was just cleared, so the search starts at index 0.
    if (!waitForEvent(QStringLiteral("listening"), 0, 10000)) {
        error = QStringLiteral("%1 did not start listening").arg(program());
        stop();
        return false;
    }
    // Looks the event up by name, since the same read may also have brought in the mode and state
    // lines that follow it.
    for (const QJsonObject &event : qAsConst(events)) {
        if (event.value(QLatin1String("event")).toString() == QLatin1String("listening")) {
            serverPort = quint16(event.value(QLatin1String("port")).toInt());
            for (const QJsonValue &serial : event.value(QLatin1String("serials")).toArray())
                deviceSerials << serial.toString();
        }
    }
    // Saved after the last step that can fail, so an unsuccessful start leaves both variables as
    // they were. An unset variable reads as an empty array, which stop() takes to mean unset.
    previousPort = qgetenv("ANDROID_ADB_SERVER_PORT");
    previousAddress = qgetenv("ANDROID_ADB_SERVER_ADDRESS");
    environmentSet = true;
    // A remote-looking address: adb never forks a server of its own, even when this one has
    // gone.
    qputenv("ANDROID_ADB_SERVER_ADDRESS", "127.0.0.1");
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(serverPort));
    return true;
}

void SimulatedDevice::stop()
{
    // The flag makes the restore happen once per successful start, so further calls, including the
    // destructor's, do not overwrite later changes to the variables.
    if (environmentSet) {
        // The address stays at 127.0.0.1 if it was unset: safer than the client's default.
        qputenv("ANDROID_ADB_SERVER_ADDRESS",
                previousAddress.isEmpty() ? QByteArray("127.0.0.1") : previousAddress);
        if (previousPort.isEmpty())
            qunsetenv("ANDROID_ADB_SERVER_PORT");
        else
            qputenv("ANDROID_ADB_SERVER_PORT", previousPort);
        environmentSet = false;
    }
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        // The end of input makes the device leave its event loop and finish normally; killing it
        // is the fallback after five seconds.
        process->closeWriteChannel();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    // Collects the last lines the ended device wrote; they are lost once the process object is
    // deleted.
    readOutput();
    delete process;
    process = nullptr;
    serverPort = 0;
}

bool SimulatedDevice::isRunning() const
{
    return process && process->state() == QProcess::Running;
}

QProcessEnvironment SimulatedDevice::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ANDROID_ADB_SERVER_ADDRESS"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(serverPort));
    return environment;
}

// The device answers a control line with a "mode" event, which carries an "error" key if the line
// was refused. False therefore means refused, timed out or not running.
bool SimulatedDevice::control(const QString &line, int timeoutMs)
{
    if (!isRunning())
        return false;
    readOutput();
    // Marks where new events begin, so that mode lines already read, such as the one written at
    // startup, are not taken for this answer.
    const int before = events.size();
    process->write(line.toUtf8() + '\n');
    if (!waitForEvent(QStringLiteral("mode"), before, timeoutMs))
        return false;
    for (int i = before; i < events.size(); ++i) {
        if (events.at(i).value(QLatin1String("event")).toString() == QLatin1String("mode"))
            return !events.at(i).contains(QLatin1String("error"));
    }
    return false;
}

bool SimulatedDevice::setOutputBytes(qint64 bytes)
{
    // -1 sends "output-bytes off", while 0 sends "output-bytes 0", a valid request for an empty
    // answer.
    return control(bytes < 0 ? QStringLiteral("output-bytes off")
                             : QStringLiteral("output-bytes %1").arg(bytes));
}

void SimulatedDevice::readOutput()
{
    if (!process)
        return;
    // Reads what the pipe holds without running the event loop: the window under test may
    // be blocked in adb, and the records must not wait for it.
    while (process->state() == QProcess::Running && process->waitForReadyRead(0)) { }
    // A read may end in the middle of a line. The unfinished tail stays here until a later call
    // brings its newline: two full lines and a half give two events now.
    pendingOutput += process->readAllStandardOutput();
    int end;
    while ((end = pendingOutput.indexOf('\n')) >= 0) {
        // A line that is not a JSON object gives an empty one, which is still appended to events
        // but matches no kind below.
        const QJsonObject event = QJsonDocument::fromJson(pendingOutput.left(end)).object();
        pendingOutput.remove(0, end + 1);
        // Every line is kept, whatever its kind, because control() and waitForEvent() work with
        // indexes into this list; it must not shrink while the device runs.
        events.append(event);
        const QString kind = event.value(QLatin1String("event")).toString();
        if (kind == QLatin1String("location")) {
            Location location;
            location.serial = event.value(QLatin1String("serial")).toString();
            location.provider = event.value(QLatin1String("provider")).toString();
            // NaN marks a missing coordinate, since 0 is a valid one.
            location.latitude = event.value(QLatin1String("latitude")).toDouble(qQNaN());
            location.longitude = event.value(QLatin1String("longitude")).toDouble(qQNaN());
            location.accuracy = event.value(QLatin1String("accuracy")).toDouble(qQNaN());
            // Read as a double because epoch milliseconds exceed the range of int, for which
            // toInt() would return its default; a double holds them exactly.
            location.timeMs = qint64(event.value(QLatin1String("timeMs")).toDouble());
            location.enabled = event.value(QLatin1String("enabled")).toBool();
            location.receivedMs = qint64(event.value(QLatin1String("receivedMs")).toDouble());
            location.receivedEpochMs =
                    qint64(event.value(QLatin1String("receivedEpochMs")).toDouble());
            location.command = event.value(QLatin1String("command")).toString();
            recordedLocations.append(location);
            continue;
        }
        if (kind == QLatin1String("app")) {
            AppBroadcast broadcast;
            broadcast.serial = event.value(QLatin1String("serial")).toString();
            broadcast.action = event.value(QLatin1String("action")).toString();
            broadcast.data = event.value(QLatin1String("data")).toString();
            // Latitude alone decides this; speed below stays 0 when absent, so check hasSpeed
            // before using it.
            broadcast.hasLocation = event.contains(QLatin1String("latitude"));
            broadcast.latitude = event.value(QLatin1String("latitude")).toDouble(qQNaN());
            broadcast.longitude = event.value(QLatin1String("longitude")).toDouble(qQNaN());
            broadcast.hasSpeed = event.contains(QLatin1String("speed"));
            broadcast.speed = event.value(QLatin1String("speed")).toInt();
            broadcast.allowed = event.value(QLatin1String("allowed")).toBool();
            broadcast.receivedMs = qint64(event.value(QLatin1String("receivedMs")).toDouble());
            broadcast.command = event.value(QLatin1String("command")).toString();
            recordedAppBroadcasts.append(broadcast);
            continue;
        }
        if (kind == QLatin1String("state")) {
            State state;
            state.serial = event.value(QLatin1String("serial")).toString();
            state.mockLocation = event.value(QLatin1String("mockLocation")).toString();
            state.mockLocationAllowed = event.value(QLatin1String("mockLocationAllowed")).toBool();
            for (const QJsonValue &value : event.value(QLatin1String("providers")).toArray()) {
                const QJsonObject provider = value.toObject();
                const QString name = provider.value(QLatin1String("name")).toString();
                state.providers.insert(name, provider.value(QLatin1String("enabled")).toBool());
                QStringList flags;
                for (const QJsonValue &flag : provider.value(QLatin1String("flags")).toArray())
                    flags << flag.toString();
                state.providerFlags.insert(name, flags);
            }
            state.appMockLocationAllowed =
                    event.value(QLatin1String("appMockLocationAllowed")).toBool();
            // Replaces the device's earlier state, so the map holds the latest one per serial.
            states.insert(state.serial, state);
            continue;
        }
        if (kind != QLatin1String("request"))
            continue;
        Record record;
        record.service = event.value(QLatin1String("service")).toString();
        record.protocol = event.value(QLatin1String("protocol")).toString();
        record.command = event.value(QLatin1String("command")).toString();
        record.answer = event.value(QLatin1String("answer")).toString();
        record.failure = event.value(QLatin1String("failure")).toString();
        record.exitCode = event.value(QLatin1String("exitCode")).toInt(-1);
        record.receivedMs = qint64(event.value(QLatin1String("receivedMs")).toDouble());
        record.answeredMs = qint64(event.value(QLatin1String("answeredMs")).toDouble());
        record.receivedEpochMs = qint64(event.value(QLatin1String("receivedEpochMs")).toDouble());
        record.answeredEpochMs = qint64(event.value(QLatin1String("answeredEpochMs")).toDouble());
        record.stdoutBytes = qint64(event.value(QLatin1String("stdoutBytes")).toDouble());
        record.serial = event.value(QLatin1String("serial")).toString();
        recorded.append(record);
    }
}

// Looks for a named event from index countBefore on. Unlike waitUntil(), it does not run this
// process's event loop.
bool SimulatedDevice::waitForEvent(const QString &event, int countBefore, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readOutput();
        for (int i = countBefore; i < events.size(); ++i) {
            if (events.at(i).value(QLatin1String("event")).toString() == event)
                return true;
        }
        // Tested after the read and the scan, so an event written just before the device ended, or
        // one already there with a timeout of 0, is still found.
        if (!isRunning() || deadline.hasExpired())
            return false;
        process->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 100)));
    }
}

QList<SimulatedDevice::Record> SimulatedDevice::records()
{
    readOutput();
    return recorded;
}

QList<SimulatedDevice::Record> SimulatedDevice::shellRecords()
{
    QList<Record> shell;
    for (const Record &record : records()) {
        if (record.isShell())
            shell.append(record);
    }
    return shell;
}

QStringList SimulatedDevice::shellCommands()
{
    QStringList commands;
    for (const Record &record : shellRecords())
        commands.append(record.command);
    return commands;
}

qint64 SimulatedDevice::shellReceivedMs(const QString &command)
{
    for (const Record &record : shellRecords()) {
        if (record.command == command)
            return record.receivedMs;
    }
    return -1;
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0. done() has to read the output itself, as the record accessors do.
bool SimulatedDevice::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Lets the window under test go on (page loads, ticks) while the test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Checked after the events ran, since a handler may have stopped the device. Either branch
        // paces the loop; a stopped device does not end the wait early.
        if (isRunning())
            process->waitForReadyRead(20);
        else
            QThread::msleep(20);
    }
    return true;
}

bool SimulatedDevice::waitForShellCommands(int count, int timeoutMs)
{
    // Counts from the start or the last clearRecords(): after clearing, a count of 1 waits for a
    // new command.
    return waitUntil([&] { return shellRecords().size() >= count; }, timeoutMs);
}

namespace {

// The records of one device, or of all for an empty serial.
template<typename Record>
QList<Record> ofSerial(const QList<Record> &records, const QString &serial)
{
    QList<Record> found;
    for (const Record &record : records) {
        if (serial.isEmpty() || record.serial == serial)
            found.append(record);
    }
    return found;
}

} // namespace

QList<SimulatedDevice::Location> SimulatedDevice::locations(const QString &serial)
{
    readOutput();
    return ofSerial(recordedLocations, serial);
}

bool SimulatedDevice::waitForLocations(int count, const QString &serial, int timeoutMs)
{
    return waitUntil([&] { return locations(serial).size() >= count; }, timeoutMs);
}

QList<SimulatedDevice::AppBroadcast> SimulatedDevice::appBroadcasts(const QString &serial)
{
    readOutput();
    return ofSerial(recordedAppBroadcasts, serial);
}

bool SimulatedDevice::waitForAppBroadcasts(int count, const QString &serial, int timeoutMs)
{
    return waitUntil([&] { return appBroadcasts(serial).size() >= count; }, timeoutMs);
}

SimulatedDevice::State SimulatedDevice::state(const QString &serial)
{
    readOutput();
    // Without any serials this is an empty string. A device with no state yet gets a default
    // State, with its serial filled in below.
    const QString device = serial.isEmpty() ? deviceSerials.value(0) : serial;
    State state = states.value(device);
    state.serial = device;
    return state;
}

void SimulatedDevice::clearRecords()
{
    // Takes in what has already arrived first, so that it is dropped too and does not turn up
    // later as new. The events list stays, as its indexes must remain valid.
    readOutput();
    recorded.clear();
    recordedLocations.clear();
    recordedAppBroadcasts.clear();
}
