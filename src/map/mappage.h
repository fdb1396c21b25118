#ifndef MAPPAGE_H
#define MAPPAGE_H

#include "map/maprequests.h"

#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

// Holds the map page's requests to a MapRequestPolicy. Set on the page itself, not on its
// profile: the instance's profile is shared by every page of the process. WebSocket handshakes and
// the requests of blob: workers never reach an interceptor (Qt 5.15): map.html's own
// Content-Security-Policy refuses those.
class MapRequestFilter : public QWebEngineUrlRequestInterceptor
{
public:
    MapRequestFilter(const MapRequestPolicy &policy, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent), policy(policy)
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    MapRequestPolicy policy;
};

// Keeps the view on the map. The main frame shows map.html and nothing else: loading or
// reloading it is the one navigation allowed, so script, forms, history and a file dropped on
// the view (reported as a link click) cannot replace it, and no window opens. A click on an
// http or https link (the tile attribution), by the user or by script, opens the system's
// browser instead; a script's change of location does not. Every request the page makes goes
// through a MapRequestFilter. The page lives in the instance's web profile (instanceWebProfile).
class MapPage : public QWebEnginePage
{
    Q_OBJECT

public:
    // The page of the program: map.html beside the executable.
    explicit MapPage(QObject *parent = nullptr);
    // map.html at mapUrl, with tiles.js and leaflet/ beside it.
    MapPage(const QUrl &mapUrl, QObject *parent);

    QUrl mapUrl() const { return map; }

    // The project's homepage (the build's ROVADEL_HOMEPAGE) and the User-Agent naming it, as
    // every tile request carries them.
    static QString homepage();
    static QString userAgent();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    MapRequestPolicy currentPolicy() const;
    void openIfClicked(const QUrl &url);

    QUrl map;
    MapRequestFilter *filter;
};

#endif // MAPPAGE_H
