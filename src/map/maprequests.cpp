/*
 * Decides which requests the map page may make. The tile address is taken out of the text of
 * tiles.js, and the policy's constructor breaks it into a scheme, a port and a host pattern. Each
 * URL is then checked against these or, if it is a local file, against the page's own folder. Two
 * helpers build the header texts that go with tile requests.
 */
#include "maprequests.h"

#include <QDir>

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity pathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity pathCase = Qt::CaseSensitive;
#endif

// The script without its comments, strings kept as written: "https://" in a string is no
// comment, and a commented-out url line is no setting.
QString withoutComments(const QString &script)
{
    QString code;
    code.reserve(script.size());
    // Null outside a string, otherwise the character that opened it: an apostrophe between double
    // quotes ends nothing.
    QChar quote;
    for (int i = 0; i < script.size(); ++i) {
        const QChar c = script.at(i);
        const QChar next = i + 1 < script.size() ? script.at(i + 1) : QChar();
        if (!quote.isNull()) {
            code += c;
            // An escaped character is copied along with its backslash, so an escaped quote does
            // not close the string.
            if (c == QLatin1Char('\\') && !next.isNull()) {
                code += next;
                ++i;
            } else if (c == quote) {
                quote = QChar();
            }
        } else if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            // Stops on the newline, which the for loop then steps over; the one added below
            // replaces it.
            while (i < script.size() && script.at(i) != QLatin1Char('\n'))
                ++i;
            code += QLatin1Char('\n');
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const int end = script.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed comment swallows the rest of the script. Otherwise i lands on the
            // closing slash, and the blank added below keeps the words on either side apart.
            i = end < 0 ? script.size() : end + 1;
            code += QLatin1Char(' ');
        } else {
            if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`'))
                quote = c;
            code += c;
        }
    }
    return code;
}

} // namespace

QString tileUrlTemplate(const QString &tilesScript)
{
    static const QRegularExpression entry(QStringLiteral(
            R"re((?:^|[{,\s])["']?url["']?\s*:\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'))re"));
    const QRegularExpressionMatch match = entry.match(withoutComments(tilesScript));
    if (!match.hasMatch())
        return QString();
    // One group is for double quotes and the other for single ones; the one that took no part is
    // empty.
    QString value = match.captured(1) + match.captured(2);
    value.replace(QRegularExpression(QStringLiteral(R"re(\\(.))re")), QStringLiteral("\\1"));
    return value;
}

MapRequestPolicy::MapRequestPolicy(const QUrl &mapUrl, const QString &tileTemplate)
{
    mapPath = QDir::cleanPath(mapUrl.toLocalFile());
    directory = mapPath.left(mapPath.lastIndexOf(QLatin1Char('/')));

    // Parsed by hand: QUrl takes the {s} of a subdomain template for a bad host.
    static const QRegularExpression origin(
            QStringLiteral(R"re(^(https?)://([A-Za-z0-9.{}_-]+)(?::(\d{1,5}))?(?:[/?#]|$))re"),
            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = origin.match(tileTemplate.trimmed());
    if (!match.hasMatch())
        return;
    tileScheme = match.captured(1).toLower();
    // A template without a port gets its scheme's default, so isTile can compare plain numbers.
    tilePort = match.captured(3).isEmpty() ? (tileScheme == QLatin1String("https") ? 443 : 80)
                                           : match.captured(3).toInt();
    // Each placeholder ({s} for subdomains) stands for the characters of one label.
    QString pattern;
    const QString host = match.captured(2);
    static const QRegularExpression placeholder(QStringLiteral(R"re(\{[^{}]*\})re"));
    int at = 0;
    for (auto it = placeholder.globalMatch(host); it.hasNext();) {
        const QRegularExpressionMatch part = it.next();
        // The host "{s}.tiles.example" gives "[a-z0-9-]+\.tiles\.example": "a.tiles.example"
        // matches, "a.b.tiles.example" does not, since the class has no dot.
        pattern += QRegularExpression::escape(host.mid(at, part.capturedStart() - at))
                + QLatin1String("[a-z0-9-]+");
        at = part.capturedEnd();
    }
    pattern += QRegularExpression::escape(host.mid(at));
    // A brace still here had no partner, as in "a{b", and such a host gets no pattern.
    if (pattern.contains(QLatin1Char('{')) || pattern.contains(QLatin1Char('}')))
        return;
    // Anchored, so that the whole host has to match and not just a part of it.
    tileHost = QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                  QRegularExpression::CaseInsensitiveOption);
}

QString MapRequestPolicy::localPath(const QUrl &url) const
{
    // A host would make it a file on another machine (file://server/share).
    if (url.scheme() != QLatin1String("file") || !url.host().isEmpty())
        return QString();
    // Chromium resolves dot segments itself; cleaning again keeps "leaflet/../../x" out.
    return QDir::cleanPath(url.toLocalFile());
}

bool MapRequestPolicy::isMapPage(const QUrl &url) const
{
    // localPath is empty for anything but a local file; without the first test, an empty mapPath
    // would equal it.
    return !mapPath.isEmpty() && localPath(url).compare(mapPath, pathCase) == 0;
}

bool MapRequestPolicy::allows(const QUrl &url, Resource resource) const
{
    const QString path = localPath(url);
    if (!path.isEmpty() && !directory.isEmpty()) {
        // A local file is settled here and never reaches the tile check. The slash after leaflet
        // keeps a sibling folder such as "leaflet-old" out.
        return path.compare(mapPath, pathCase) == 0
                || path.compare(directory + QLatin1String("/tiles.js"), pathCase) == 0
                || path.startsWith(directory + QLatin1String("/leaflet/"), pathCase);
    }
    if (resource == Resource::Image && url.scheme() == QLatin1String("data"))
        return true;
    return isTile(url, resource);
}

bool MapRequestPolicy::isTile(const QUrl &url, Resource resource) const
{
    // A URL that names no port counts as using its scheme's default, in step with how the
    // constructor fills tilePort.
    return resource == Resource::Image && allowsTiles() && url.scheme() == tileScheme
            && url.port(tileScheme == QLatin1String("https") ? 443 : 80) == tilePort
            && url.userInfo().isEmpty() && tileHost.match(url.host()).hasMatch();
}

QString tileUserAgent(const QString &version, const QString &homepage)
{
    // Both values go in with one arg call, so a "%2" inside the version would stay as it is.
    return QStringLiteral("Rovadel/%1 (+%2)").arg(version, homepage);
}

QString tileReferer(const QString &homepage, const QUrl &tileUrl)
{
    QUrl referer(homepage);
    // The homepage takes on the tile's scheme: an https homepage is sent as http to an http tile
    // server. Other schemes leave it unchanged.
    if (tileUrl.scheme() == QLatin1String("http") || tileUrl.scheme() == QLatin1String("https"))
        referer.setScheme(tileUrl.scheme());
    return referer.toString();
}
