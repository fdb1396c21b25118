/*
 * Builds the main window and wires its parts together: the slider reports speeds, the adb runner
 * reports its start and its answer to the log, and the menu bar's actions call the window's slots.
 * The constructor settles how the web engine runs before it creates the view. Log text goes
 * through appendLog, while insertPendingLog is called by a timer from the event loop.
 */
#include "mainwindow.h"

#include "debuglog.h"
#include "device/adbcommands.h"
#include "device/adbrunner.h"
#include "map/engineflags.h"
#include "map/mapcompositing.h"
#include "map/mappage.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    settings = std::make_unique<QSettings>(tr("Quelbo"), tr("Rovadel"));

    // Both calls must stay ahead of the first web view: the renderer choice and the engine's
    // switches take effect when Qt Quick and the web engine start.
    chooseMapCompositing();
    dropCompiledScripts();
    mapView = new QWebEngineView(this);
    // The page comes before load, so that its request filter and navigation rules already hold for
    // the first request. The view is its parent and deletes it.
    mapView->setPage(new MapPage(mapView));
    mapView->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    connect(mapView, &QWebEngineView::loadFinished, this, &MainWindow::onLoadFinished);
    mapView->load(QUrl::fromLocalFile(QCoreApplication::applicationDirPath()
                                      + QLatin1String("/map.html")));

    speedSlider = new QSlider(Qt::Horizontal, this);
    speedSlider->setMinimum(0);
    speedSlider->setMaximum(130);
    // Set before valueChanged is connected, so this first value does not reach onSpeedChanged.
    speedSlider->setValue(int(speedKmh));
    adbRunner = new AdbRunner(this);
    adbRunner->setProgramSource([this] {
        // Read at each call, so a path changed in the settings counts from the next call on.
        const QString storedPath = settings->value(QStringLiteral("adb_path")).toString();
        rvDebug() << "file name" << storedPath;
        return effectiveAdbProgram(storedPath);
    });
    connect(adbRunner, &AdbRunner::started, this, &MainWindow::appendLog);
    connect(adbRunner, &AdbRunner::finished, this, [this](const QString &answer, bool timedOut) {
        appendLog(answer);
        rvDebug() << answer;
        if (timedOut)
            appendLog(adbTimedOutText());
    });

    connect(speedSlider, &QSlider::valueChanged, this, &MainWindow::onSpeedChanged);

    speedLabel = new QLabel(QString::number(speedKmh, 'g', 6) + QLatin1String(" km/h"), this);
    speedLabel->setAlignment(Qt::AlignCenter);
    speedLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    logView = new QTextEdit(this);
    logView->setReadOnly(true);
    logView->setFixedHeight(5 * QFontMetrics(logView->font()).lineSpacing());
    logView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    logView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A read-only view needs no undo, and its history would keep every character ever logged.
    logView->document()->setUndoRedoEnabled(false);
    logTimer = new QTimer(this);
    logTimer->setSingleShot(true);
    // With no delay, the timer fires once the event loop gets its turn, and being single-shot it
    // must be started again for each further slice.
    logTimer->setInterval(0);
    connect(logTimer, &QTimer::timeout, this, &MainWindow::insertPendingLog);

    auto *layout = new QVBoxLayout;
    layout->addWidget(speedSlider);
    layout->addWidget(speedLabel);
    layout->addWidget(mapView);
    layout->addWidget(logView);

    auto *central = new QWidget(this);
    central->setLayout(layout);
    setCentralWidget(central);

    const struct
    {
        const char *label;
        void (MainWindow::*slot)();
    } actions[] = {
            {QT_TR_NOOP("GPX"), &MainWindow::openGpxFile},
            {QT_TR_NOOP("Play"), &MainWindow::playGpxFile},
            {QT_TR_NOOP("Stop"), &MainWindow::stopPlayGpxFile},
            {QT_TR_NOOP("ADB"), &MainWindow::setAdbPath},
    };
    for (const auto &entry : actions) {
        auto *action = new QAction(tr(entry.label), this);
        connect(action, &QAction::triggered, this, entry.slot);
        menuBar()->addAction(action);
    }
}

MainWindow::~MainWindow()
{
    // The members and the runner still exist here; the base class deletes child objects only after
    // settings is gone.
    endAdbForExit();
}
