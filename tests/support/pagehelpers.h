#ifndef PAGEHELPERS_H
#define PAGEHELPERS_H

#include <QString>
#include <QVariant>

QT_BEGIN_NAMESPACE
class QAction;
class QWebEnginePage;
class QWebEngineView;
class QWidget;
QT_END_NAMESPACE
class MainWindow;

// Runs js in the page and waits for its result (an invalid QVariant after timeoutMs).
QVariant evaluate(QWebEnginePage *page, const QString &js, int timeoutMs = 10000);

// Waits until the page's map global exists and the page has finished loading.
bool waitForMap(QWebEngineView *view, int timeoutMs = 20000);

// A window as main() makes it: 800 by 840, at most 1024 by 840, shown.
void setUpLikeMain(MainWindow &window);

// The menu-bar action with this text, or null.
QAction *menuAction(QWidget *window, const QString &text);

// Writes text to a new file in the test home and returns its path.
QString writeTestFile(const QString &name, const QByteArray &contents);

#endif // PAGEHELPERS_H
