#ifndef LOGTEXT_H
#define LOGTEXT_H

#include <QString>

// The log keeps what a reader can use: the first part of an overlong answer, and the newest
// text once it is long. Past a few tens of millions of characters QTextEdit takes minutes per
// new paragraph.
constexpr int maxAnswerCharacters = 1 << 20;
constexpr int maxLogCharacters = 8 << 20;

// QTextEdit lays out a paragraph of its document whole each time it changes, a line without
// blanks in time that grows with the square of its length (300,000 characters: 9 s), and it
// walks every paragraph below a change (the oldest text going: 80 ms for 100,000 paragraphs).
// So the log view holds its lines in paragraphs of at most this many characters, the lines
// within one separated by U+2028, which toPlainText shows as a line break; a longer line
// goes on in the next paragraph, marked as a continuation (QTextBlock::userState). At 4000
// the cut of a full log holds the window about half as long as at 1000 (bench_device: 40 ms
// at most, not 50), and laying out one paragraph without blanks takes under 2 ms.
constexpr int maxDisplayParagraph = 4000;
constexpr int logContinuationState = 1;

// What the log shows of an answer of `characters` characters whose first ones are in text
// (all of them, or at least maxAnswerCharacters): an overlong answer shows its first
// maxAnswerCharacters and, on a line of its own, how many characters it leaves out.
QString logParagraphText(const QString &text, qint64 characters);

// What one channel of adb printed, as text: decoded as UTF-8 while it arrives and ending at its
// first zero byte, as Qt 5's QString(QByteArray) gives it for all the bytes at once. Keeps the
// first `keep` characters and counts the others, so that a huge answer costs neither the time
// of converting it all at the end nor the memory of holding it.
class AdbChannelText
{
public:
    explicit AdbChannelText(int keep = maxAnswerCharacters) : keep(keep) { }
    void add(const QByteArray &bytes);
    // After the last add: converts a sequence that the bytes left incomplete.
    void finish();

    const QString &text() const { return kept; }
    qint64 characters() const { return count; }

private:
    void convert(const char *bytes, int size);

    int keep;
    QString kept;
    qint64 count = 0;
    QByteArray incomplete; // the start of a UTF-8 sequence that the next bytes complete
    bool ended = false;    // a zero byte came
};

// The next piece of text from position from that fits in maxLength characters: all the rest
// when it fits, else up to the last line break within reach ("\n" or "\r\n", which the piece
// leaves out), else maxLength characters, never between the two halves of a surrogate pair.
struct LogPiece
{
    int length = 0;
    int breakLength = 0; // the line break after the piece, in characters: 0, 1 or 2
};
LogPiece nextLogPiece(const QString &text, int from, int maxLength = maxDisplayParagraph);

// A piece as the view holds it: each "\n", "\r\n" or lone "\r" becomes U+2028.
QString logDisplayText(QStringView piece);

#endif // LOGTEXT_H
