#include "mappage.h"

#include "map/mapprofile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

namespace {

// Notes the link of each click, by the user or by script, before the engine follows it. It runs
// in a world of its own, which the page's scripts neither see nor reach, and ahead of them.
const char clickedLinkRecorder[] = "(function () {"
                                   "  var clicked = null;"
                                   "  window.addEventListener('click', function (event) {"
                                   "    var target = event.target;"
                                   "    var link = target && target.closest && target.closest('a');"
                                   "    clicked = link && typeof link.href === 'string' ? link.href"
                                   "                                                    : null;"
                                   "  }, true);"
                                   "  window.takeClickedLink = function () {"
                                   "    var href = clicked;"
                                   "    clicked = null;"
                                   "    return href;"
                                   "  };"
                                   "})();";

// Qt 6 refuses a local page every remote request, tiles included, unless this is set; Qt 5 lets
// images through without it. The request filter still decides what leaves the page.
void letTileImagesThrough(QWebEngineSettings *settings)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
#else
    Q_UNUSED(settings);
#endif
}

QString besideMap(const QUrl &map, QLatin1String name)
{
    return QUrl(map)
                   .adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment)
                   .toLocalFile()
            + name;
}

// The file a user edits to choose the tile source, when tiles.js beside the page is a link to
// it (the Debian package's, to its configuration file in /etc); empty when tiles.js is no link.
QString linkedTilesFile(const QUrl &map)
{
    const QFileInfo beside(besideMap(map, QLatin1String("tiles.js")));
    if (!beside.isSymLink())
        return QString();
    const QString target = beside.canonicalFilePath();
    return QDir::toNativeSeparators(target.isEmpty() ? beside.symLinkTarget() : target);
}

bool isWebLink(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
}

} // namespace

void MapRequestFilter::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const auto resource = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage
            ? MapRequestPolicy::Resource::Image
            : MapRequestPolicy::Resource::Other;
    const QUrl url = info.requestUrl();
    info.block(!policy.allows(url, resource));
    // Tile servers ask for the application's homepage as the Referer of a page's tiles: the
    // engine sends none for a page loaded from a file.
    if (policy.isTile(url, resource))
        info.setHttpHeader("Referer", tileReferer(MapPage::homepage(), url).toUtf8());
}

QString MapPage::homepage()
{
    return QStringLiteral(ROVADEL_HOMEPAGE);
}

QString MapPage::userAgent()
{
    return tileUserAgent(QStringLiteral(ROVADEL_VERSION), homepage());
}

MapPage::MapPage(QObject *parent)
    : MapPage(QUrl::fromLocalFile(QCoreApplication::applicationDirPath()
                                  + QLatin1String("/map.html")),
              parent)
{
}

MapPage::MapPage(const QUrl &mapUrl, QObject *parent)
    : QWebEnginePage(instanceWebProfile(), parent)
    , map(mapUrl)
    , filter(new MapRequestFilter(currentPolicy(), this))
{
    // Tile servers ask for a User-Agent that names the application and a way to reach it.
    profile()->setHttpUserAgent(userAgent());
    setUrlRequestInterceptor(filter);
    // window.open then gives null to script instead of a window that createWindow refuses.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    letTileImagesThrough(settings());

    QWebEngineScript recorder;
    recorder.setName(QStringLiteral("clicked link"));
    recorder.setSourceCode(QLatin1String(clickedLinkRecorder));
    recorder.setWorldId(QWebEngineScript::ApplicationWorld);
    recorder.setInjectionPoint(QWebEngineScript::DocumentCreation);
    recorder.setRunsOnSubFrames(false);
    scripts().insert(recorder);

    // The page's notice names this file instead of the link it loaded.
    const QString tilesFile = linkedTilesFile(map);
    if (!tilesFile.isEmpty()) {
        QWebEngineScript named;
        named.setName(QStringLiteral("tiles file"));
        const QByteArray quoted =
                QJsonDocument(QJsonArray {tilesFile}).toJson(QJsonDocument::Compact);
        named.setSourceCode(QLatin1String("window.rovadelTilesFile = ") + QString::fromUtf8(quoted)
                            + QLatin1String("[0];"));
        named.setWorldId(QWebEngineScript::MainWorld);
        named.setInjectionPoint(QWebEngineScript::DocumentCreation);
        named.setRunsOnSubFrames(false);
        scripts().insert(named);
    }
}

// The tile source as tiles.js names it now: the page reads the file anew at each load.
MapRequestPolicy MapPage::currentPolicy() const
{
    QFile tiles(besideMap(map, QLatin1String("tiles.js")));
    QString script;
    if (tiles.size() < (1 << 20) && tiles.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(tiles.readAll());
    return MapRequestPolicy(map, tileUrlTemplate(script));
}

bool MapPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        if (isWebLink(url))
            openIfClicked(url);
        return false;
    }
    const bool load = type == NavigationTypeTyped || type == NavigationTypeReload
            || type == NavigationTypeOther;
    if (!isMainFrame || !load || !filter->policy.isMapPage(url))
        return false;
    filter->policy = currentPolicy();
    return true;
}

// Qt 6 reports a script's change of location as a link click too; Qt 5 as a redirect. Only a
// link that was clicked goes to the browser, so script opens it under neither.
void MapPage::openIfClicked(const QUrl &url)
{
    runJavaScript(QStringLiteral("takeClickedLink()"), QWebEngineScript::ApplicationWorld,
                  [url](const QVariant &clicked) {
                      if (QUrl(clicked.toString()) == url)
                          QDesktopServices::openUrl(url);
                  });
}

QWebEnginePage *MapPage::createWindow(WebWindowType)
{
    return nullptr;
}
