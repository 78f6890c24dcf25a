#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

namespace Platform {

// The user's preferences (the platform's user defaults). Keys are the
// application's own preference names; values keep their types across a restart.
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual QVariant value(const QString& key) const = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual void sync() {}
};

// The preferences the application uses; the system ones unless replaced.
Preferences& preferences();

// Keeps the system from adding dictation and the character palette to the
// Edit menu: macOS reads its own keys from the application's preferences, so
// they are written there on every launch. Elsewhere nothing reads them, and the
// preferences file holds only what the user set.
void disableSystemEditMenuItems();

// Replaces the preferences for the rest of the process (tests install
// InMemoryPreferences). Not thread-safe against concurrent readers: call it
// before any work starts.
void setPreferences(std::unique_ptr<Preferences> replacement);

// QSettings under the organisation and application "Tarnwick": native user
// defaults on macOS; on other systems a JSON file, so numbers, booleans, lists
// and maps come back with the types they were written with.
std::unique_ptr<Preferences> makeSystemPreferences();

// A QSettings JSON file at the given path (used by makeSystemPreferences on
// Linux, and by tests that check what survives a restart).
std::unique_ptr<Preferences> makeJsonFilePreferences(const QString& path);

class InMemoryPreferences final : public Preferences {
public:
    QVariant value(const QString& key) const override;
    bool contains(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    mutable std::mutex mutex_;
    QHash<QString, QVariant> values_;
};

} // namespace Platform
