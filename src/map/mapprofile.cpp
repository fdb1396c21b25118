#include "map/mapprofile.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <QString>
#include <QWebEngineProfile>

#include <memory>

namespace {
// More windows than anybody runs at once; past them an off-the-record profile.
const int profileSlots = 32;

QWebEngineProfile *claimedProfile = nullptr;
std::unique_ptr<QLockFile> profileLock;

// A profile of our own must go before the web engine itself, which its own routine ends in the
// application's destructor; routines added later run earlier.
// Registered for a profile of our own only: the default one belongs to the web engine.
void releaseProfile()
{
    delete claimedProfile;
    claimedProfile = nullptr;
    profileLock.reset();
}

// The persistent profile "Default" of the first instance. Qt 5's default profile is that one;
// Qt 6's keeps nothing on disk, so there a profile of our own by that name takes its folders.
QWebEngineProfile *firstInstanceProfile()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    auto *profile = new QWebEngineProfile(instanceProfileName(1));
    qAddPostRoutine(releaseProfile);
    return profile;
#else
    return QWebEngineProfile::defaultProfile();
#endif
}

QWebEngineProfile *claimProfile()
{
    // Where the web engine keeps a named profile's data (its default profile is "Default").
    const QString root = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
            + QLatin1String("/QtWebEngine/");
    for (int slot = 1; slot <= profileSlots; ++slot) {
        const QString name = instanceProfileName(slot);
        if (!QDir().mkpath(root + name))
            break;
        auto lock = std::make_unique<QLockFile>(root + name + QLatin1String("/rovadel.lock"));
        // An instance may run for days: only an ended owner makes its lock stale.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                continue;
            break;
        }
        profileLock = std::move(lock);
        if (slot == 1)
            return firstInstanceProfile();
        auto *profile = new QWebEngineProfile(name);
        qAddPostRoutine(releaseProfile);
        return profile;
    }
    auto *profile = new QWebEngineProfile;
    qAddPostRoutine(releaseProfile);
    return profile;
}
} // namespace

QString instanceProfileName(int slot)
{
    return slot == 1 ? QStringLiteral("Default") : QStringLiteral("Default-%1").arg(slot);
}

QWebEngineProfile *instanceWebProfile()
{
    if (!claimedProfile)
        claimedProfile = claimProfile();
    return claimedProfile;
}
