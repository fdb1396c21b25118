#ifndef ENGINEFLAGS_H
#define ENGINEFLAGS_H

#include <QByteArray>

// Chromium's switches (as QTWEBENGINE_CHROMIUM_FLAGS holds them, blank-separated) with flag
// added to the script engine's flags: to the value of the last --js-flags switch, which is the
// one the engine takes, or as a new --js-flags switch.
QByteArray withJsFlag(const QByteArray &chromiumFlags, const QByteArray &flag);

// The script engine's compilation cache keeps each script handed to the page, compiled, for as
// long as the script's code counts as young, and a full collection that the page asks for does
// not age it: the track script of a million points stays as 60 MiB of small objects, which
// every collection of the page's heap walks again (0.5-0.8 s of CPU, some seconds into a
// playback). The program never hands the same script twice in a way that a cache would save,
// so the cache is switched off. Before the web engine starts; only the first call does anything.
void dropCompiledScripts();

#endif // ENGINEFLAGS_H
