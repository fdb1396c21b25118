#ifndef MAPREQUESTS_H
#define MAPREQUESTS_H

#include <QRegularExpression>
#include <QString>
#include <QUrl>

// What the map page may load: its own files beside map.html (map.html itself, tiles.js and
// everything under leaflet/), and images from the tile source's host and from data: URLs, which
// reach nothing. Everything else is refused, so script in the page can neither read other local
// files nor send anything to another host.
class MapRequestPolicy
{
public:
    enum class Resource { Image, Other };

    // mapUrl: the local file URL of map.html. tileTemplate: the tile URL template the page uses
    // (see tileUrlTemplate); one that names no http or https host allows no tiles.
    MapRequestPolicy(const QUrl &mapUrl, const QString &tileTemplate);

    bool allows(const QUrl &url, Resource resource) const;
    // True for an image on the tile host: the one kind of request that leaves the machine.
    bool isTile(const QUrl &url, Resource resource) const;
    // True for map.html itself (with any query or fragment): the one page the view may show.
    bool isMapPage(const QUrl &url) const;
    bool allowsTiles() const { return tileHost.isValid() && !tileHost.pattern().isEmpty(); }

private:
    QString localPath(const QUrl &url) const;

    QString directory; // map.html's folder, cleaned, without a trailing slash
    QString mapPath;
    QString tileScheme;
    QRegularExpression tileHost;
    int tilePort = -1;
};

// The tile URL template that the text of tiles.js sets (its url entry, outside comments), or an
// empty text when it sets none: tiles.js is the one place that names the tile source.
QString tileUrlTemplate(const QString &tilesScript);

// What tile servers are told about the program: a User-Agent that names it and where to reach
// its makers, and a Referer of the homepage in the tile's own scheme (the engine cancels an
// image request over http that carries an https referrer).
QString tileUserAgent(const QString &version, const QString &homepage);
QString tileReferer(const QString &homepage, const QUrl &tileUrl);

#endif // MAPREQUESTS_H
