#include "logtext.h"

#include <QCoreApplication>
#include <QStringView>

QString logParagraphText(const QString &text, qint64 characters)
{
    if (characters <= maxAnswerCharacters)
        return text;
    return text.left(maxAnswerCharacters) + QLatin1Char('\n')
            + QCoreApplication::translate("MainWindow", "[%1 more characters not shown]")
                      .arg(characters - maxAnswerCharacters);
}

void AdbChannelText::add(const QByteArray &bytes)
{
    if (ended || bytes.isEmpty())
        return;
    QByteArray data = incomplete + bytes;
    incomplete.clear();
    const int zero = data.indexOf('\0');
    if (zero >= 0) {
        data.truncate(zero);
        ended = true;
        convert(data.constData(), data.size());
        return;
    }
    // Keep back a lead byte whose sequence the data does not yet complete.
    int end = data.size();
    for (int back = 1; back <= 3 && back <= data.size(); ++back) {
        const uchar c = uchar(data.at(data.size() - back));
        if ((c & 0xc0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const int needs = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (needs > back)
            end = data.size() - back;
        break;
    }
    incomplete = data.mid(end);
    convert(data.constData(), end);
}

void AdbChannelText::finish()
{
    convert(incomplete.constData(), incomplete.size());
    incomplete.clear();
}

void AdbChannelText::convert(const char *bytes, int size)
{
    if (size <= 0)
        return;
    const QString text = QString::fromUtf8(bytes, size);
    count += text.size();
    if (kept.size() < keep)
        kept += QStringView(text).left(keep - kept.size());
}

LogPiece nextLogPiece(const QString &text, int from, int maxLength)
{
    LogPiece piece;
    const int rest = text.size() - from;
    if (rest <= maxLength) {
        piece.length = rest;
        return piece;
    }
    // Only the stretch a piece can cover is searched: a long line is cut into many pieces.
    const int lineBreak = QStringView(text).mid(from, maxLength + 1).lastIndexOf(QLatin1Char('\n'));
    if (lineBreak >= 0) {
        piece.length = lineBreak;
        piece.breakLength = 1;
        if (lineBreak > 0 && text.at(from + lineBreak - 1) == QLatin1Char('\r')) {
            --piece.length;
            ++piece.breakLength;
        }
        return piece;
    }
    piece.length = maxLength;
    if (text.at(from + maxLength - 1).isHighSurrogate())
        --piece.length;
    return piece;
}

QString logDisplayText(QStringView piece)
{
    QString shown;
    shown.reserve(piece.size());
    for (int i = 0; i < piece.size(); ++i) {
        const QChar c = piece.at(i);
        if (c == QLatin1Char('\r') && i + 1 < piece.size() && piece.at(i + 1) == QLatin1Char('\n'))
            continue;
        // A lone "\r" (adb's progress lines) breaks the line too, as QTextCursor::insertText has it.
        const bool lineBreak = c == QLatin1Char('\n') || c == QLatin1Char('\r');
        shown.append(lineBreak ? QChar(QChar::LineSeparator) : c);
    }
    return shown;
}
