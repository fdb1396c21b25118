#include "mappage.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWebEngineProfile>

MapPage::MapPage(QObject *parent) : QWebEnginePage(parent)
{
    // Tile servers ask for a User-Agent that names the application.
    profile()->setHttpUserAgent(QStringLiteral("Rovadel/" ROVADEL_VERSION));
}

bool MapPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type != NavigationTypeLinkClicked)
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        QDesktopServices::openUrl(url);
    return false;
}
