#ifndef MAPPROFILE_H
#define MAPPROFILE_H

#include <QString>

QT_BEGIN_NAMESPACE
class QWebEngineProfile;
QT_END_NAMESPACE

// The web profile of this running instance, the same for every page of the process. Chromium
// keeps a profile's cookie database and cache to the one process that opened them: a second
// instance on the same profile gets "database is locked" and could damage them. So the first
// instance takes the persistent profile "Default" (Qt 5's default profile; its tile cache in
// ~/.cache/Quelbo/Rovadel/QtWebEngine/Default) and each later one, while the others run, the
// first free numbered sibling ("Default-2", "Default-3", ...), which keeps its own tile cache
// for the next time. A lock file in the profile's data folder tells which instance holds it;
// the lock of an instance that has ended (or crashed) is taken over. Where no folder can be
// locked, an off-the-record profile that keeps nothing on disk.
QWebEngineProfile *instanceWebProfile();

// The storage name of the profile in a slot: 1 is "Default", 2 "Default-2" and so on.
QString instanceProfileName(int slot);

#endif // MAPPROFILE_H
