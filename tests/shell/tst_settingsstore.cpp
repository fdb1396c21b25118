// The settings store when it cannot be written or read: the window still starts, the ADB choice
// still works for the session, and the user is told when it will not survive the session.

#include "mainwindow.h"
#include "modalanswerer.h"
#include "pagehelpers.h"
#include "testenv.h"
#include "windowprobe.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size();
}

} // namespace

class tst_SettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void adbChoiceWhateverTheStore_data();
    void adbChoiceWhateverTheStore();

private:
    static QString configFile();
};

QString tst_SettingsStore::configFile()
{
    return testHome() + QLatin1String("/config/Quelbo/Rovadel.conf");
}

void tst_SettingsStore::adbChoiceWhateverTheStore_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("saved");

    QTest::newRow("no settings file yet") << "missing" << true;
    // Malformed files are read as far as they go; the first save writes the file anew.
    QTest::newRow("corrupt settings file") << "corrupt" << true;
    QTest::newRow("random bytes as settings file") << "random" << true;
    QTest::newRow("settings file is a directory") << "directory" << false;
    QTest::newRow("settings folder is a file") << "folder is a file" << false;
    QTest::newRow("read-only settings file") << "read-only" << false;
}

void tst_SettingsStore::adbChoiceWhateverTheStore()
{
    QFETCH(QString, state);
    QFETCH(bool, saved);
    if (state == QLatin1String("read-only") && geteuid() == 0)
        QSKIP("root writes any file");

    const QString file = configFile();
    const QString folder = QFileInfo(file).path();
    QDir(testHome() + QLatin1String("/config")).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    if (state == QLatin1String("folder is a file")) {
        QVERIFY(writeFile(folder, "not a folder"));
    } else {
        QVERIFY(QDir().mkpath(folder));
        if (state == QLatin1String("corrupt"))
            QVERIFY(writeFile(file, "[General\nadb_path=\"unterminated\n\\x=\x01\x02[[[\n"));
        else if (state == QLatin1String("random"))
            QVERIFY(writeFile(file,
                              QByteArray::fromHex("f1ac4b5f9ac5b182ae3edeffb1fad6f3") + '\0'
                                      + "\x80=\"[\\"));
        else if (state == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(file));
        else if (state == QLatin1String("read-only"))
            QVERIFY(writeFile(file, "[General]\n")
                    && QFile::setPermissions(file, QFileDevice::ReadOwner));
    }

    const QString adb = QStringLiteral("/usr/bin/adb");
    {
        MainWindow window;
        setUpLikeMain(window);
        MainWindowProbe probe(window);
        // The program starts as ever: the page loads and the launch command runs (with the
        // adb that the store names, if it names one).
        QVERIFY(waitForMap(probe.mapView()));
        QTRY_VERIFY_WITH_TIMEOUT(
                probe.logView()->toPlainText().contains(QLatin1String(" shell am start")), 20000);

        ModalAnswerer answerer;
        answerer.queueFile(adb);
        menuAction(&window, QStringLiteral("ADB"))->trigger();

        const QString warning = QStringLiteral("The ADB path could not be saved in %1; the choice "
                                               "holds only until the program ends.")
                                        .arg(file);
        QCOMPARE(answerer.boxTexts(), saved ? QStringList() : QStringList(warning));
        if (!saved) {
            QCOMPARE(answerer.boxes.first().title, QStringLiteral("Error"));
            QCOMPARE(answerer.boxes.first().icon, QMessageBox::Warning);
        }
        // Either way the choice holds for the session. (The launch command, through an adb
        // that may take a second, ends first: a command that comes meanwhile waits for it.)
        QVERIFY(probe.waitForAdbIdle());
        probe.logView()->clear();
        probe.runAdbCommand(QStringLiteral("version"));
        QVERIFY2(probe.logView()->toPlainText().startsWith(adb + QLatin1String(" version")),
                 qPrintable(probe.logView()->toPlainText()));
    }

    // What the next start finds.
    QFile written(file);
    const bool readable = QFileInfo(file).isFile() && written.open(QIODevice::ReadOnly);
    const bool stored = readable && written.readAll().contains("adb_path=" + adb.toUtf8());
    QCOMPARE(stored, saved);
}

ROVADEL_TEST_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
