/*
 * Keeps lists of archive roots in the preferences, each stored whole under its own key. A function
 * that edits a list holds one process-wide lock while it reads the list, changes its copy and
 * hands that to setStringList(), which writes only a real difference. Single paths are brought to
 * their canonical form before they are compared or added, whereas mergeKnownLocations() and
 * setKnownLocationRoots() take the text as given. The plain readers take no lock.
 */
#include "state/RememberedRoots.h"

#include "platform/Preferences.h"
#include "state/ArchiveRoots.h"

#include <QSet>
#include <QVariant>

#include <mutex>

namespace RememberedRoots {
namespace {

// Recursive because rememberLocation() calls unforgetLocation() while it holds the lock; with a
// plain mutex that second lock would deadlock.
std::recursive_mutex& listMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

Platform::Preferences& prefs(Platform::Preferences* preferences)
{
    return preferences ? *preferences : Platform::preferences();
}

QString keyText(const char* key)
{
    return QString::fromLatin1(key);
}

} // namespace

QStringList stringList(const char* key, Platform::Preferences* preferences)
{
    const QVariant value = prefs(preferences).value(keyText(key));
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QStringList result;
    for (const QVariant& element : value.toList()) {
        // One element that is no string voids the whole list: a text followed by a number reads as
        // an empty list, not as the text alone.
        if (element.typeId() != QMetaType::QString)
            return {};
        result << element.toString();
    }
    return result;
}

void setStringList(const char* key, const QStringList& values, Platform::Preferences* preferences)
{
    // The lists are tidied on every start; the preferences keep only what the
    // user's actions changed (an absent list reads as an empty one).
    if (stringList(key, preferences) == values)
        return;
    prefs(preferences).setValue(keyText(key), QVariant(values));
}

std::optional<QString> string(const char* key, Platform::Preferences* preferences)
{
    const QVariant value = prefs(preferences).value(keyText(key));
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QStringList knownLocationRoots(Platform::Preferences* preferences)
{
    return stringList(knownLocationsKey, preferences);
}

void setKnownLocationRoots(const QStringList& roots, Platform::Preferences* preferences)
{
    std::lock_guard lock(listMutex());
    setStringList(knownLocationsKey, roots, preferences);
}

QStringList forgottenLocationRoots(Platform::Preferences* preferences)
{
    return stringList(forgottenLocationsKey, preferences);
}

void rememberLocation(const QString& path, Platform::Preferences* preferences)
{
    std::lock_guard lock(listMutex());
    const QString canonical = ArchiveRoots::canonicalPath(path);
    // Comes before the check for a known root: a root that is listed as known already must still
    // leave the forgotten list.
    unforgetLocation(canonical, preferences);
    QStringList known = knownLocationRoots(preferences);
    if (known.contains(canonical))
        return;
    known << canonical;
    setStringList(knownLocationsKey, known, preferences);
}

void markLocationForgotten(const QString& path, Platform::Preferences* preferences)
{
    std::lock_guard lock(listMutex());
    const QString canonical = ArchiveRoots::canonicalPath(path);
    QStringList forgotten = forgottenLocationRoots(preferences);
    // The known list is left alone here; taking the root out of it is the work of
    // removeKnownLocation().
    if (forgotten.contains(canonical))
        return;
    forgotten << canonical;
    setStringList(forgottenLocationsKey, forgotten, preferences);
}

QStringList ownArchiveRoots(Platform::Preferences* preferences)
{
    return stringList(ownArchiveRootsKey, preferences);
}

void rememberOwnArchiveRoot(const QString& path, Platform::Preferences* preferences)
{
    std::lock_guard lock(listMutex());
    const QString canonical = ArchiveRoots::canonicalPath(path);
    QStringList own = ownArchiveRoots(preferences);
    if (own.contains(canonical))
        return;
    own << canonical;
    setStringList(ownArchiveRootsKey, own, preferences);
}

void unforgetLocation(const QString& path, Platform::Preferences* preferences)
{
    std::lock_guard lock(listMutex());
    const QString canonical = ArchiveRoots::canonicalPath(path);
    QStringList forgotten = forgottenLocationRoots(preferences);
    if (!forgotten.contains(canonical))
        return;
    forgotten.removeAll(canonical);
    setStringList(forgottenLocationsKey, forgotten, preferences);
}

bool isForgottenLocation(const QString& path, Platform::Preferences* preferences)
{
    // Plain text comparison is enough, as markLocationForgotten() stores canonical paths.
    return forgottenLocationRoots(preferences).contains(ArchiveRoots::canonicalPath(path));
}

void removeKnownLocation(const QString& path, Platform::Preferences* preferences)
{
    std::lock_guard lock(listMutex());
    const QString canonical = ArchiveRoots::canonicalPath(path);
    QStringList kept;
    for (const QString& root : knownLocationRoots(preferences)) {
        // Stored roots are canonicalized as well, since merged ones may be spelled differently;
        // every spelling of the same place goes.
        if (ArchiveRoots::canonicalPath(root) != canonical)
            kept << root;
    }
    setStringList(knownLocationsKey, kept, preferences);
}

void mergeKnownLocations(const QStringList& paths, Platform::Preferences* preferences)
{
    std::lock_guard lock(listMutex());
    QStringList known = knownLocationRoots(preferences);
    // The set answers lookups while the list keeps the order. Each accepted path enters both, so
    // repeats within `paths` are dropped too: A known and B, A, B given leaves A, B.
    QSet<QString> listed(known.cbegin(), known.cend());
    for (const QString& path : paths) {
        if (!listed.contains(path)) {
            listed.insert(path);
            known << path;
        }
    }
    setStringList(knownLocationsKey, known, preferences);
}

} // namespace RememberedRoots
