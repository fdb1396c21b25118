#ifndef BENCHOPTIONS_H
#define BENCHOPTIONS_H

#include <QCommandLineParser>
#include <QStringList>
#include <QVector>

// The command line every bench main reads: its own options plus --under, which runs the
// bench again headless (offscreen), under Xvfb (xvfb-run -a), or both one after the other.
// Bad values end the bench with a message and exit code 2, never a guess.
class BenchOptions
{
public:
    explicit BenchOptions(const QString &description);

    void addValue(const QString &name, const QString &description, const QString &valueName,
                  const QString &defaultValue = QString());
    void addFlag(const QString &name, const QString &description);
    // Lets the bench take arguments after its options (without it, any is an error).
    void addPositional(const QString &name, const QString &description, const QString &syntax);

    // Reads the application's arguments; --help prints the options and exits. With --under,
    // runs the bench again there and exits with the worst exit code of those runs.
    void parse();

    bool isSet(const QString &name) const { return parser.isSet(name); }
    QString text(const QString &name) const { return parser.value(name); }
    // A finite number of at least minimum.
    double number(const QString &name, double minimum = 0) const;
    // One of allowed, or empty when the option is not given.
    QString choice(const QString &name, const QStringList &allowed) const;
    // A whole number of at least minimum.
    int integer(const QString &name, int minimum = 0) const;
    // A comma-separated list of whole numbers, each at least minimum, at least one of them.
    QVector<int> integers(const QString &name, int minimum = 0) const;
    // The arguments after the options as whole numbers, each at least minimum.
    QVector<int> positionalIntegers(int minimum = 0) const;

    // "offscreen", or "X on :99": where the figures were taken.
    static QString platformText();

private:
    // For --under offscreen, xvfb or both: runs this program again with the same options
    // in each of those environments, its output shown as it comes, and returns the worst
    // exit code. Returns -1 when the bench should run here, in the environment it was given.
    int runUnder() const;
    [[noreturn]] void fail(const QString &message) const;

    QCommandLineParser parser;
    bool takesPositional = false;
};

#endif // BENCHOPTIONS_H
