/*
 * Sets the names that the web profile's data folder is derived from, then runs the main window
 * until exit.
 */
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quelbo"));
    QCoreApplication::setApplicationName(QStringLiteral("Rovadel"));
    QApplication app(argc, argv);
    MainWindow window;
    window.resize(800, 840);
    window.setMaximumSize(1024, 840);
    window.show();
    return app.exec();
}
