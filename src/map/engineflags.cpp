/*
 * Edits the environment variable that carries Chromium's switches, so that the script engine runs
 * without its compilation cache; switches already set there are kept.
 */
#include "map/engineflags.h"

#include <QList>
#include <QtGlobal>

QByteArray withJsFlag(const QByteArray &chromiumFlags, const QByteArray &flag)
{
    static const QByteArray js("--js-flags=");
    QList<QByteArray> switches = chromiumFlags.split(' ');
    // Searched backwards, so the first hit is the last such switch.
    for (int i = switches.size() - 1; i >= 0; --i) {
        QByteArray &item = switches[i];
        if (!item.startsWith(js))
            continue;
        const QByteArray value = item.mid(js.size());
        if (value.split(',').contains(flag))
            return chromiumFlags;
        // With the flag --b, "--js-flags=" becomes "--js-flags=--b" and "--js-flags=--a" becomes
        // "--js-flags=--a,--b".
        item += value.isEmpty() ? flag : ',' + flag; // the engine splits the value at commas
        return switches.join(' ');
    }
    return chromiumFlags.trimmed().isEmpty() ? js + flag : chromiumFlags + ' ' + js + flag;
}

void dropCompiledScripts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            withJsFlag(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--no-compilation-cache"));
}
