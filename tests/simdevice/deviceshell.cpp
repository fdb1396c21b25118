#include "deviceshell.h"

namespace {
struct Intent
{
    QString action;
    QString data;
    QString component;
    QStringList categories;
    bool hasExtras = false;

    QString shortString(const QString &flags) const
    {
        QStringList parts;
        if (!action.isEmpty())
            parts << QStringLiteral("act=") + action;
        if (!categories.isEmpty())
            parts << QStringLiteral("cat=[") + categories.join(QLatin1Char(',')) + QLatin1Char(']');
        if (!data.isEmpty())
            parts << QStringLiteral("dat=") + data;
        if (!flags.isEmpty())
            parts << QStringLiteral("flg=") + flags;
        if (!component.isEmpty())
            parts << QStringLiteral("cmp=") + component;
        if (hasExtras)
            parts << QStringLiteral("(has extras)");
        return QStringLiteral("Intent { ") + parts.join(QLatin1Char(' ')) + QStringLiteral(" }");
    }
};

// Java's Integer.parseInt: an optional sign, then decimal digits, within 32 bits.
bool parseJavaInt(const QString &text)
{
    int start = 0;
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')))
        start = 1;
    if (text.size() == start)
        return false;
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    text.toInt(&ok);
    return ok;
}

ShellAnswer amException(const QString &subcommand, const QString &exception)
{
    ShellAnswer answer;
    answer.standardError = QStringLiteral("Exception occurred while executing '%1':\n%2\n")
                                   .arg(subcommand, exception)
                                   .toUtf8();
    answer.exitCode = 255;
    return answer;
}

// Reads the intent options that follow "am start" or "am broadcast"; on a bad option the
// error is set and the intent is incomplete.
Intent parseIntent(const QStringList &words, int first, QString *error)
{
    Intent intent;
    for (int i = first; i < words.size(); ++i) {
        const QString option = words.at(i);
        auto next = [&](QString *value) {
            if (i + 1 >= words.size()) {
                *error = QStringLiteral("java.lang.IllegalArgumentException: "
                                        "Argument expected after \"%1\"")
                                 .arg(option);
                return false;
            }
            *value = words.at(++i);
            return true;
        };
        QString value;
        if (option == QLatin1String("-a")) {
            if (!next(&intent.action))
                return intent;
        } else if (option == QLatin1String("-d")) {
            if (!next(&intent.data))
                return intent;
        } else if (option == QLatin1String("-n")) {
            if (!next(&intent.component))
                return intent;
        } else if (option == QLatin1String("-c")) {
            if (!next(&value))
                return intent;
            intent.categories << value;
        } else if (option == QLatin1String("--es") || option == QLatin1String("--ei")
                   || option == QLatin1String("--ez")) {
            QString key;
            if (!next(&key) || !next(&value))
                return intent;
            if (option == QLatin1String("--ei") && !parseJavaInt(value)) {
                *error = QStringLiteral("java.lang.NumberFormatException: For input string: "
                                        "\"%1\"")
                                 .arg(value);
                return intent;
            }
            intent.hasExtras = true;
        } else {
            *error = QStringLiteral("java.lang.IllegalArgumentException: Unknown option: %1")
                             .arg(option);
            return intent;
        }
    }
    return intent;
}

ShellAnswer answerActivityManager(const QStringList &words)
{
    ShellAnswer answer;
    const QString subcommand = words.value(1);
    if (subcommand != QLatin1String("start") && subcommand != QLatin1String("broadcast")) {
        answer.standardError = subcommand.isEmpty()
                ? QByteArray("Activity manager (activity) commands:\n  help\n")
                : QStringLiteral("Unknown command: %1\n").arg(subcommand).toUtf8();
        answer.exitCode = 255;
        return answer;
    }
    QString error;
    const Intent intent = parseIntent(words, 2, &error);
    if (!error.isEmpty())
        return amException(subcommand, error);
    if (subcommand == QLatin1String("start")) {
        answer.standardOutput =
                QStringLiteral("Starting: %1\n").arg(intent.shortString(QString())).toUtf8();
    } else {
        answer.standardOutput = QStringLiteral("Broadcasting: %1\nBroadcast completed: result=0\n")
                                        .arg(intent.shortString(QStringLiteral("0x400000")))
                                        .toUtf8();
    }
    return answer;
}
} // namespace

QStringList shellWords(const QString &commandLine)
{
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (c == QLatin1Char('\\') && quote == QLatin1Char('"')
                     && i + 1 < commandLine.size())
                word += commandLine.at(++i);
            else
                word += c;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            inWord = true;
        } else if (c == QLatin1Char('\\') && i + 1 < commandLine.size()) {
            word += commandLine.at(++i);
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

ShellAnswer answerShellCommand(const QString &commandLine)
{
    const QStringList words = shellWords(commandLine);
    if (words.isEmpty())
        return ShellAnswer();
    if (words.first() == QLatin1String("am"))
        return answerActivityManager(words);
    ShellAnswer answer;
    answer.standardError =
            QStringLiteral("/system/bin/sh: %1: not found\n").arg(words.first()).toUtf8();
    answer.exitCode = 127;
    return answer;
}
