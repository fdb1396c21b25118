#ifndef GPXREADER_H
#define GPXREADER_H

#include "trackpoint.h"

#include <QString>
#include <QXmlStreamReader>

QT_BEGIN_NAMESPACE
class QFile;
class QIODevice;
QT_END_NAMESPACE

// The most track points one file may load. The map page holds about 350 MiB per million points
// across the program and the web engine's processes, so this bound keeps a drawn track within
// about 2 GB (the README has the figures). Reading stops past it: no file can exhaust memory.
constexpr int maxTrackPoints = 4000000;

struct GpxReadResult
{
    int skippedPoints = 0;
    bool tooManyPoints = false; // reading stopped: the document holds more than maxTrackPoints
    QXmlStreamReader::Error error = QXmlStreamReader::NoError;
    QString errorString;
};

// Reads every trkpt of the document on device into points, appending in document order, with
// the "Append: " debug line for each; an element without a valid position is not stored, and
// a debug line says why. Points
// read before an XML error stay; the error is reported in the result, never in a dialog.
// Reading stops at the first point past maxTrackPoints, which is not appended.
GpxReadResult readTrackPoints(QIODevice *device, QVector<TrackPoint> &points);

// What a path names, for the files that reading would block on or could not use.
enum class FileKind { Regular, Directory, Fifo, Socket, CharacterDevice, BlockDevice, Other };

// Opens file (its name set) read-only only if it is a regular file, and never waits: a FIFO
// without a writer or a device would block open() or read() forever. On failure returns false
// with *kind telling what the path names instead; when it is a regular file (or nothing) that
// could not be opened, *kind is Regular and *error holds the system's reason.
bool openRegularFile(QFile &file, FileKind *kind, QString *error);

// A GPX file read as the window reads it, with the window's messages (in its translation
// context). refusal: the file could not be used and points is untouched. Otherwise points holds
// what was read, and xmlError and skipped are the messages due about it, empty when not.
struct GpxFileLoad
{
    QString refusal;
    QString xmlError;
    QString skipped;
};
GpxFileLoad loadGpxFile(const QString &path, QVector<TrackPoint> &points);

#endif // GPXREADER_H
