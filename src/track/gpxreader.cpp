#include "gpxreader.h"

#include "debuglog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <cmath>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// toDouble goes through the locale data and a general converter: a sixth of the
// time of reading a large track. A plain decimal of at most 15 digits, which is what GPX
// writers put in lat and lon, is exactly one division of two exact doubles, whose correctly
// rounded quotient is the value toDouble returns. Anything else goes to toDouble.
bool readPlainDecimal(QStringView text, double *value)
{
    static constexpr double powersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const QChar *p = text.data();
    const QChar *const end = p + text.size();
    const bool negative = p != end && *p == QLatin1Char('-');
    if (negative)
        ++p;
    quint64 mantissa = 0;
    int digits = 0;
    const auto readDigits = [&] {
        const QChar *const start = p;
        for (; p != end && p->unicode() >= '0' && p->unicode() <= '9' && digits <= 15; ++p) {
            mantissa = mantissa * 10 + (p->unicode() - '0');
            ++digits;
        }
        return int(p - start);
    };
    const QChar *const integerStart = p;
    const int integerDigits = readDigits();
    if (integerDigits == 0 || (integerDigits > 1 && *integerStart == QLatin1Char('0')))
        return false;
    int fractionDigits = 0;
    if (p != end && *p == QLatin1Char('.')) {
        ++p;
        fractionDigits = readDigits();
        if (fractionDigits == 0)
            return false;
    }
    if (p != end || digits > 15)
        return false;
    const double magnitude = double(mantissa) / powersOfTen[fractionDigits];
    *value = negative ? -magnitude : magnitude;
    return true;
}

bool parseCoordinate(QStringView text, double limit, double *value)
{
    bool ok = true;
    if (!readPlainDecimal(text, value))
        *value = text.toDouble(&ok);
    // toDouble accepts "nan" and "inf"; neither is a position.
    return ok && std::isfinite(*value) && *value >= -limit && *value <= limit;
}

// True when the reader stands on a start element whose local name is exactly "trkpt".
bool isTrackPointElement(const QXmlStreamReader &reader)
{
    return reader.isStartElement() && reader.name() == QLatin1String("trkpt");
}

// Reads the lat and lon attributes of the trkpt element the reader stands on, without moving
// it, and appends the position to points.
bool appendTrackPoint(const QXmlStreamReader &reader, QVector<TrackPoint> &points)
{
    rvDebug() << "Append: " << reader.name();

    const QXmlStreamAttributes attributes = reader.attributes();
    const QStringView latText = attributes.value(QLatin1String("lat"));
    const QStringView lonText = attributes.value(QLatin1String("lon"));
    TrackPoint point;
    if (!parseCoordinate(latText, 90.0, &point.latitude)
        || !parseCoordinate(lonText, 180.0, &point.longitude)) {
        rvDebug() << "Skipped trkpt without valid coordinates at line" << reader.lineNumber()
                  << "lat:" << latText << "lon:" << lonText;
        return false;
    }
    points.append(point);
    return true;
}

} // namespace

GpxReadResult readTrackPoints(QIODevice *device, QVector<TrackPoint> &points)
{
    GpxReadResult result;
    QXmlStreamReader reader(device);
    const int bound = points.size() + maxTrackPoints;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!isTrackPointElement(reader))
            continue;
        if (!appendTrackPoint(reader, points)) {
            ++result.skippedPoints;
        } else if (points.size() > bound) {
            points.removeLast();
            result.tooManyPoints = true;
            return result;
        }
    }
    result.error = reader.error();
    result.errorString = reader.errorString();
    return result;
}

#ifdef Q_OS_UNIX
namespace {

FileKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISCHR(mode))
        return FileKind::CharacterDevice;
    if (S_ISBLK(mode))
        return FileKind::BlockDevice;
    return FileKind::Other;
}

} // namespace

bool openRegularFile(QFile &file, FileKind *kind, QString *error)
{
    *kind = FileKind::Regular;
    error->clear();
    const QByteArray path = QFile::encodeName(file.fileName());
    // A socket cannot be opened at all, so look first; a path that stat cannot follow is left
    // to open(), whose reason is the one to show.
    struct stat status;
    if (::stat(path.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        *kind = kindOf(status.st_mode);
        return false;
    }
    // The path may have been replaced since: O_NONBLOCK keeps open() of a FIFO from waiting for
    // a writer, and the descriptor itself is checked before anything is read.
    int fd;
    do
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    if (::fstat(fd, &status) != 0) {
        *error = qt_error_string(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *kind = kindOf(status.st_mode);
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}
#else
bool openRegularFile(QFile &file, FileKind *kind, QString *error)
{
    *kind = FileKind::Regular;
    error->clear();
    const QFileInfo info(file.fileName());
    if (info.isDir()) {
        *kind = FileKind::Directory;
        return false;
    }
    if (info.exists() && !info.isFile()) {
        *kind = FileKind::Other;
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    return true;
}
#endif

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString notARegularFile(FileKind kind)
{
    switch (kind) {
    case FileKind::Directory:
        return tr("this is a directory, not a file");
    case FileKind::Fifo:
        return tr("this is a named pipe (FIFO), not a regular file");
    case FileKind::Socket:
        return tr("this is a socket, not a regular file");
    case FileKind::CharacterDevice:
        return tr("this is a character device, not a regular file");
    case FileKind::BlockDevice:
        return tr("this is a block device, not a regular file");
    case FileKind::Regular:
    case FileKind::Other:
        break;
    }
    return tr("this is not a regular file");
}

} // namespace

GpxFileLoad loadGpxFile(const QString &path, QVector<TrackPoint> &points)
{
    GpxFileLoad load;
    QFile file(path);
    FileKind kind;
    QString openError;
    if (!openRegularFile(file, &kind, &openError)) {
        const QString reason = kind == FileKind::Regular ? openError : notARegularFile(kind);
        load.refusal = tr("Could not open file: ") + reason;
        return load;
    }
    // Read aside: a file past the bound must leave the caller's points alone.
    QVector<TrackPoint> read;
    const GpxReadResult result = readTrackPoints(&file, read);
    if (result.tooManyPoints) {
        load.refusal = tr("The file holds more than %L1 track points, the most that the map "
                          "can draw; the previous track stays.")
                               .arg(maxTrackPoints);
        return load;
    }
    points.swap(read);
    if (result.error != QXmlStreamReader::NoError)
        load.xmlError = tr("XML parsing error: ") + result.errorString;
    if (result.skippedPoints > 0)
        load.skipped =
                tr("Skipped %1 track points without valid coordinates.").arg(result.skippedPoints);
    return load;
}
