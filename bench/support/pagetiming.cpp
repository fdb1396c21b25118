#include "pagetiming.h"

#include "pagewaits.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>

double timeScript(QWebEnginePage *page, const QString &script, const QString &ready, int timeoutMs)
{
    static int runs = 0;
    const QString title = QStringLiteral("rovadel-bench-%1").arg(++runs);
    double elapsed = -1;
    QElapsedTimer clock;
    // An event loop of its own returns as soon as the title comes, without the polling steps of
    // QTest::qWaitFor that would add to the time.
    QEventLoop loop;
    const QMetaObject::Connection connection =
            QObject::connect(page, &QWebEnginePage::titleChanged, &loop, [&](const QString &now) {
                if (now == title) {
                    elapsed = clock.nsecsElapsed() / 1e6;
                    loop.quit();
                }
            });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    page->runJavaScript(script);
    page->runJavaScript(framesWaiterScript(ready, title));
    loop.exec();
    QObject::disconnect(connection);
    return elapsed;
}
