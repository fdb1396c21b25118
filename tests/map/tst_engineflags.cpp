/*
 * Checks, row by row, how withJsFlag() merges one script flag into a string of engine switches:
 * each row gives the input and the exact bytes expected back, so spacing and switch order count
 * too.
 */
#include "map/engineflags.h"

#include <QtTest>

class tst_EngineFlags : public QObject
{
    Q_OBJECT

private slots:
    void addsToTheLastJsFlags_data();
    void addsToTheLastJsFlags();
};

void tst_EngineFlags::addsToTheLastJsFlags_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray off = "--js-flags=--no-compilation-cache";
    QTest::newRow("none") << QByteArray() << off;
    // Blanks count as no switches at all: the result has no leading spaces.
    QTest::newRow("blanks only") << QByteArray("  ") << off;
    QTest::newRow("other switches")
            << QByteArray("--disable-gpu --foo=1") << QByteArray("--disable-gpu --foo=1 ") + off;
    // The flag joins the existing value after a comma, in place, so --foo keeps its position
    // behind it.
    QTest::newRow("script flags of the caller's")
            << QByteArray("--disable-gpu --js-flags=--expose-gc --foo")
            << QByteArray("--disable-gpu --js-flags=--expose-gc,--no-compilation-cache --foo");
    // With nothing to separate, no comma may precede the flag.
    QTest::newRow("an empty value") << QByteArray("--js-flags=") << off;
    // The engine takes the last --js-flags switch; the earlier one stays as it was.
    QTest::newRow("two switches")
            << QByteArray("--js-flags=--a --js-flags=--b,--c")
            << QByteArray("--js-flags=--a --js-flags=--b,--c,--no-compilation-cache");
    // Adding a flag that is present changes nothing, so a repeated call is harmless.
    QTest::newRow("already there") << QByteArray("--js-flags=--expose-gc,--no-compilation-cache")
                                   << QByteArray("--js-flags=--expose-gc,--no-compilation-cache");
    // Flags are compared whole, not by prefix: the -x flag does not count as the one asked for.
    QTest::newRow("a longer flag is another")
            << QByteArray("--js-flags=--no-compilation-cache-x")
            << QByteArray("--js-flags=--no-compilation-cache-x,--no-compilation-cache");
}

void tst_EngineFlags::addsToTheLastJsFlags()
{
    QFETCH(QByteArray, flags);
    QFETCH(QByteArray, expected);
    QCOMPARE(withJsFlag(flags, "--no-compilation-cache"), expected);
}

QTEST_APPLESS_MAIN(tst_EngineFlags)
#include "tst_engineflags.moc"
