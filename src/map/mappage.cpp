#include "mappage.h"

#include "map/mapprofile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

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
}

// The tile source as tiles.js names it now: the page reads the file anew at each load.
MapRequestPolicy MapPage::currentPolicy() const
{
    QFile tiles(QUrl(map)
                        .adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment)
                        .toLocalFile()
                + QLatin1String("tiles.js"));
    QString script;
    if (tiles.size() < (1 << 20) && tiles.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(tiles.readAll());
    return MapRequestPolicy(map, tileUrlTemplate(script));
}

bool MapPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
            QDesktopServices::openUrl(url);
        return false;
    }
    const bool load = type == NavigationTypeTyped || type == NavigationTypeReload
            || type == NavigationTypeOther;
    if (!isMainFrame || !load || !filter->policy.isMapPage(url))
        return false;
    filter->policy = currentPolicy();
    return true;
}

QWebEnginePage *MapPage::createWindow(WebWindowType)
{
    return nullptr;
}
