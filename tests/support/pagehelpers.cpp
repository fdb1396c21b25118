#include "pagehelpers.h"

#include "mainwindow.h"
#include "testenv.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QSharedPointer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

QVariant evaluate(QWebEnginePage *page, const QString &js, int timeoutMs)
{
    auto result = QSharedPointer<QVariant>::create();
    auto done = QSharedPointer<bool>::create(false);
    page->runJavaScript(js, [result, done](const QVariant &value) {
        *result = value;
        *done = true;
    });
    if (!QTest::qWaitFor([&] { return *done; }, timeoutMs))
        return QVariant();
    return *result;
}

bool waitForMap(QWebEngineView *view, int timeoutMs)
{
    return QTest::qWaitFor(
            [&] {
                return evaluate(view->page(),
                                QStringLiteral("typeof map === 'object' && "
                                               "document.readyState === 'complete'"),
                                1000)
                        .toBool();
            },
            timeoutMs);
}

void setUpLikeMain(MainWindow &window)
{
    window.resize(800, 840);
    window.setMaximumSize(1024, 840);
    window.show();
}

QAction *menuAction(QWidget *window, const QString &text)
{
    auto *mainWindow = qobject_cast<QMainWindow *>(window);
    if (!mainWindow)
        return nullptr;
    for (QAction *action : mainWindow->menuBar()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

QString writeTestFile(const QString &name, const QByteArray &contents)
{
    const QString dir = testHome() + QLatin1String("/files");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(contents);
    return path;
}
