/*
 * Keeps settings behind the Preferences interface and gives the process one shared store, which
 * preferences() builds on first use and setPreferences() can swap. QSettings does the storing, in
 * its native form on macOS and elsewhere through a JSON format whose two callbacks turn a file
 * into a key map and back. The in-memory variant holds values in a hash under its own lock.
 */
#include "platform/Preferences.h"

#include "platform/PreferenceKeys.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>
#include <QStandardPaths>

namespace Platform {
namespace {

bool readJson(QIODevice& device, QSettings::SettingsMap& map)
{
    const QByteArray bytes = device.readAll();
    // A blank file means no settings yet; the parser would report it as an error.
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    // Only the top level is walked: {"a":{"b":1}} yields the single key "a" holding a map, not
    // "a/b".
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toVariant());
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat()
{
    // Registered once, on first use: each registerFormat call takes another of Qt's few custom
    // format slots.
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

class SettingsPreferences final : public Preferences {
public:
    // Takes ownership; the pointer must not be null, since every method dereferences it unchecked.
    explicit SettingsPreferences(std::unique_ptr<QSettings> settings)
        : settings_(std::move(settings))
    {
    }
    QVariant value(const QString& key) const override { return settings_->value(key); }
    bool contains(const QString& key) const override { return settings_->contains(key); }
    void setValue(const QString& key, const QVariant& value) override { settings_->setValue(key, value); }
    void remove(const QString& key) override { settings_->remove(key); }
    void sync() override { settings_->sync(); }

private:
    std::unique_ptr<QSettings> settings_;
};

// Guards the pointer below, not the calls made on the object it points to.
std::mutex currentMutex;
std::unique_ptr<Preferences> current;

} // namespace

std::unique_ptr<Preferences> makeJsonFilePreferences(const QString& path)
{
    return std::make_unique<SettingsPreferences>(std::make_unique<QSettings>(path, jsonFormat()));
}

std::unique_ptr<Preferences> makeSystemPreferences()
{
#ifdef Q_OS_MACOS
    return std::make_unique<SettingsPreferences>(
        std::make_unique<QSettings>(QStringLiteral("Tarnwick"), QStringLiteral("Tarnwick")));
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return makeJsonFilePreferences(folder + QStringLiteral("/Tarnwick/Tarnwick.json"));
#endif
}

Preferences& preferences()
{
    // The lock keeps two first callers from each building a store. The returned reference outlives
    // it, and stays good only until setPreferences() destroys the object.
    std::lock_guard lock(currentMutex);
    if (!current)
        current = makeSystemPreferences();
    return *current;
}

void disableSystemEditMenuItems()
{
#ifdef Q_OS_MACOS
    preferences().setValue(QLatin1String(PreferenceKeys::disabledDictationMenuItem), true);
    preferences().setValue(QLatin1String(PreferenceKeys::disabledCharacterPaletteMenuItem), true);
#endif
}

void setPreferences(std::unique_ptr<Preferences> replacement)
{
    std::lock_guard lock(currentMutex);
    // After a null replacement, the next preferences() call builds the system store again.
    current = std::move(replacement);
}

QVariant InMemoryPreferences::value(const QString& key) const
{
    std::lock_guard lock(mutex_);
    // A missing key gives an invalid QVariant and adds no entry.
    return values_.value(key);
}

bool InMemoryPreferences::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

void InMemoryPreferences::setValue(const QString& key, const QVariant& value)
{
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

void InMemoryPreferences::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

} // namespace Platform
