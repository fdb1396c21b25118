#include "benchoptions.h"

#include "childrun.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
const QString underName = QStringLiteral("under");
} // namespace

BenchOptions::BenchOptions(const QString &description)
{
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    // Not "--platform" or "--display": QGuiApplication takes those for itself.
    parser.addOption({underName,
                      QStringLiteral("Run again headless (offscreen), under Xvfb (xvfb), or "
                                     "both; without it the bench runs where it is started."),
                      QStringLiteral("offscreen|xvfb|both")});
}

void BenchOptions::addValue(const QString &name, const QString &description,
                            const QString &valueName, const QString &defaultValue)
{
    QCommandLineOption option(name, description, valueName, defaultValue);
    parser.addOption(option);
}

void BenchOptions::addFlag(const QString &name, const QString &description)
{
    parser.addOption({name, description});
}

void BenchOptions::addPositional(const QString &name, const QString &description,
                                 const QString &syntax)
{
    parser.addPositionalArgument(name, description, syntax);
    takesPositional = true;
}

void BenchOptions::parse()
{
    parser.process(*QCoreApplication::instance());
    if (!takesPositional && !parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    choice(underName, {QStringLiteral("offscreen"), QStringLiteral("xvfb"), QStringLiteral("both")});
    // The bench's own options are read only after this, so a bad value fails in the child.
    const int relaunched = runUnder();
    if (relaunched >= 0) {
        std::fflush(stdout);
        std::exit(relaunched);
    }
}

double BenchOptions::number(const QString &name, double minimum) const
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < minimum)
        fail(QStringLiteral("--%1 takes a number of at least %2, not \"%3\"")
                     .arg(name)
                     .arg(minimum)
                     .arg(parser.value(name)));
    return value;
}

int BenchOptions::integer(const QString &name, int minimum) const
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < minimum)
        fail(QStringLiteral("--%1 takes a whole number of at least %2, not \"%3\"")
                     .arg(name)
                     .arg(minimum)
                     .arg(parser.value(name)));
    return value;
}

QString BenchOptions::choice(const QString &name, const QStringList &allowed) const
{
    const QString value = parser.value(name);
    if (parser.isSet(name) && !allowed.contains(value))
        fail(QStringLiteral("--%1 takes %2, not \"%3\"")
                     .arg(name, allowed.join(QLatin1String(" or ")), value));
    return parser.isSet(name) ? value : QString();
}

QVector<int> BenchOptions::integers(const QString &name, int minimum) const
{
    QVector<int> values;
    const QStringList parts = parser.value(name).split(QLatin1Char(','));
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok);
        if (!ok || value < minimum)
            fail(QStringLiteral("--%1 takes whole numbers of at least %2 separated by commas, "
                                "not \"%3\"")
                         .arg(name)
                         .arg(minimum)
                         .arg(parser.value(name)));
        values.append(value);
    }
    return values;
}

QVector<int> BenchOptions::positionalIntegers(int minimum) const
{
    QVector<int> values;
    for (const QString &argument : parser.positionalArguments()) {
        bool ok = false;
        const int value = argument.toInt(&ok);
        if (!ok || value < minimum)
            fail(QStringLiteral("arguments are whole numbers of at least %1, not \"%2\"")
                         .arg(minimum)
                         .arg(argument));
        values.append(value);
    }
    return values;
}

int BenchOptions::runUnder() const
{
    if (!parser.isSet(underName))
        return -1;
    const QString under = parser.value(underName);
    // The same arguments without --under, so the child runs where it is put.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1String("--under") || arg == QLatin1String("-under")) {
            arguments.removeAt(i);
            if (i < arguments.size())
                arguments.removeAt(i);
            --i;
        } else if (arg.startsWith(QLatin1String("--under="))
                   || arg.startsWith(QLatin1String("-under="))) {
            arguments.removeAt(i--);
        }
    }
    const QString self = QCoreApplication::applicationFilePath();
    int worst = 0;
    if (under != QLatin1String("xvfb")) {
        ChildOptions headless;
        headless.environment = QStringList {QStringLiteral("DISPLAY"),
                                            QStringLiteral("QT_QPA_PLATFORM=offscreen")};
        headless.forwardOutput = true;
        const ChildRun run = runChild(QStringList(self) + arguments, headless);
        worst = std::max(worst, run.exitCode < 0 ? 128 : run.exitCode);
    }
    if (under != QLatin1String("offscreen")) {
        ChildOptions xvfb;
        // The parent may have chosen offscreen for itself; the child must take the X server.
        xvfb.environment =
                QStringList {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("QT_QUICK_BACKEND")};
        xvfb.forwardOutput = true;
        const ChildRun run = runChild(QStringList {QStringLiteral("xvfb-run"), QStringLiteral("-a"),
                                                   QStringLiteral("-s"),
                                                   QStringLiteral("-screen 0 1280x1024x24"), self}
                                              + arguments,
                                      xvfb);
        worst = std::max(worst, run.exitCode < 0 ? 128 : run.exitCode);
    }
    return worst;
}

QString BenchOptions::platformText()
{
    // What the toolkit chooses from, read from the environment so this stays Qt Core only.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString display = qEnvironmentVariable("DISPLAY");
    if (!platform.isEmpty() && platform != QLatin1String("xcb"))
        return platform;
    return display.isEmpty() ? QStringLiteral("no display") : QStringLiteral("X on ") + display;
}

void BenchOptions::fail(const QString &message) const
{
    std::fprintf(stderr, "%s: %s\n",
                 qPrintable(QFileInfo(QCoreApplication::applicationFilePath()).fileName()),
                 qPrintable(message));
    std::exit(2);
}
