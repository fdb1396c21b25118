#ifndef MAPPAGE_H
#define MAPPAGE_H

#include <QWebEnginePage>

// Keeps the view on the map: a click on a link (the tile attribution) opens the system's
// browser instead, and a file dropped on the view, which the engine reports as a link click,
// is refused rather than replacing the page.
class MapPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit MapPage(QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};

#endif // MAPPAGE_H
