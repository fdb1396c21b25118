/*
 * Checks the three steps that turn adb's raw output into log text. The first two tests feed
 * AdbChannelText in pieces through add(), call finish(), and only then compare text() and
 * characters(). The others call the free functions logParagraphText(), nextLogPiece() and
 * logDisplayText() directly, so they share no state. Lengths throughout are QString lengths, that
 * is UTF-16 units: a character outside the basic plane counts as two.
 */
#include "device/logtext.h"

#include <QtTest>

// What the log makes of adb's bytes before the view holds them: decoded as they arrive, cut
// at an overlong answer, and split into the pieces the view's paragraphs take.
class tst_LogText : public QObject
{
    Q_OBJECT

private slots:
    void decodedAsItArrives_data();
    void decodedAsItArrives();
    void keepsTheFirstCharactersAndCountsTheRest();
    void overlongAnswer();
    void pieces_data();
    void pieces();
    void displayText_data();
    void displayText();
};

void tst_LogText::decodedAsItArrives_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII lines") << QByteArray("Broadcasting: Intent\nBroadcast completed\n");
    // The literals break off after an escape whose next letter is a hex digit: C++ would read
    // \x9fe as one escape, not as a byte and an e.
    QTest::newRow("two-, three- and four-byte sequences")
            << QByteArray("Stra\xc3\x9f"
                          "e \xe2\x82\xac \xf0\x9f\x9a\x97 end");
    QTest::newRow("bytes that are no UTF-8") << QByteArray("a\x80"
                                                           "b\xc3("
                                                           "c\xff\xfe"
                                                           "d\xe2\x82");
    // The explicit length matters: without it QByteArray would stop at the zero byte and the rest
    // of the row would never reach the decoder.
    QTest::newRow("zero byte ends the text") << QByteArray("before\0after \xc3\x9f", 15);
    QTest::newRow("zero byte inside a sequence") << QByteArray("x\xe2\0\x82\xac", 5);
    QTest::newRow("sequence cut off at the end") << QByteArray("end \xf0\x9f\x9a");
    QTest::newRow("nothing") << QByteArray();
}

// However the pipe splits the bytes, the text is that of all of them converted at once.
void tst_LogText::decodedAsItArrives()
{
    QFETCH(QByteArray, bytes);
    // All of them converted at once, up to the first zero byte (Qt 6's QString(QByteArray) reads
    // on past it).
    const QString whole =
            QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), bytes.size())));
    // Chunks of one byte cut every sequence at each of its joints; the larger ones leave some
    // whole and cut others.
    for (int chunk = 1; chunk <= 7; ++chunk) {
        AdbChannelText text;
        for (int at = 0; at < bytes.size(); at += chunk)
            text.add(bytes.mid(at, chunk));
        // Only finish() tells the decoder that a sequence still open, as in the cut-off row, will
        // get no more bytes.
        text.finish();
        QCOMPARE(text.text(), whole);
        QCOMPARE(text.characters(), qint64(whole.size()));
    }
}

void tst_LogText::keepsTheFirstCharactersAndCountsTheRest()
{
    AdbChannelText text(5);
    // The first chunk ends on the lead byte of a two-byte character that the next one completes.
    // Text is 3 + 1 + 5 + 2 = 11 characters long, of which the limit keeps five, cutting inside
    // the second chunk.
    text.add("abc\xc3");
    text.add("\x9f"
             "defgh");
    text.add("ij");
    text.finish();
    QCOMPARE(text.text(),
             QString::fromUtf8("abc\xc3\x9f"
                               "d"));
    QCOMPARE(text.characters(), qint64(11));
}

void tst_LogText::overlongAnswer()
{
    const QString exact(maxAnswerCharacters, QLatin1Char('x'));
    // Exactly at the limit nothing is cut and no note is added.
    QCOMPARE(logParagraphText(exact, exact.size()), exact);
    // Only the first characters are at hand; the count says how many there were.
    const QString shown = logParagraphText(exact + QLatin1String("yz"), 10 * 1000 * 1000);
    QCOMPARE(shown,
             exact
                     + QStringLiteral("\n[%1 more characters not shown]")
                               .arg(10 * 1000 * 1000 - maxAnswerCharacters));
}

void tst_LogText::pieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("breakLength");

    QTest::newRow("the rest fits, breaks and all") << "ab\ncd\n" << 0 << 6 << 6 << 0;
    // Breaks stand at 2 and 5, both within six characters; the later one wins, and the next piece
    // would start at 5 + 1 = 6.
    QTest::newRow("up to the last break in reach") << "ab\ncd\nefgh" << 0 << 6 << 5 << 1;
    QTest::newRow("a break just past the reach counts") << "abcdef\ngh" << 0 << 6 << 6 << 1;
    QTest::newRow("CR LF is one break") << "abc\r\ndefgh" << 0 << 6 << 3 << 2;
    QTest::newRow("no break: the longest piece") << "abcdefghij" << 0 << 6 << 6 << 0;
    QTest::newRow("from inside the text") << "abcdefghij" << 6 << 6 << 4 << 0;
    // A length of 0 still moves the caller on, by the break's one character.
    QTest::newRow("a break at once: an empty line") << "ab\n\ncdefgh" << 3 << 6 << 0 << 1;
    // The pair takes places 5 and 6, so a cut at six would halve it; the piece ends at five
    // instead.
    QTest::newRow("never between a surrogate pair")
            << (QStringLiteral("abcde") + QString::fromUcs4(U"\U0001F697") + "xyz") << 0 << 6 << 5
            << 0;
}

void tst_LogText::pieces()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, maxLength);
    QFETCH(int, length);
    QFETCH(int, breakLength);
    const LogPiece piece = nextLogPiece(text, from, maxLength);
    QCOMPARE(piece.length, length);
    QCOMPARE(piece.breakLength, breakLength);
}

void tst_LogText::displayText_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QString>("shown");
    const QChar separator(QChar::LineSeparator);
    // Markup stays as it is, neither escaped nor interpreted.
    QTest::newRow("plain") << "<b>x</b> &amp;"
                           << "<b>x</b> &amp;";
    // arg() puts the separator in place of all three %1 at once.
    QTest::newRow("LF, CR LF and a lone CR")
            << "a\nb\r\nc\rd" << QString("a%1b%1c%1d").arg(separator);
    QTest::newRow("a trailing break") << "a\n" << QString("a%1").arg(separator);
}

void tst_LogText::displayText()
{
    QFETCH(QString, piece);
    QFETCH(QString, shown);
    QCOMPARE(logDisplayText(piece), shown);
}

QTEST_GUILESS_MAIN(tst_LogText)
#include "tst_logtext.moc"
