#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The user's settings in one document: written as "app-backup.json" into every
// archive location and exported as a ".twkbackup" file, so they survive a new
// installation or a move to another Mac.
struct CorvaneConfigBackup {
    int version = 1;
    QDateTime exportedAt;
    std::optional<QString> destinationPath;
    QStringList knownLocationRoots;
    // Keys begin with "usergroup:" or "email:".
    QHash<QString, QString> accountMergeRules;
    QStringList selectedAccountPrefixes;

    // Pretty-printed with sorted keys and "/" escaped, as the platform writes it;
    // two backups of the same settings differ only in "exportedAt".
    QByteArray encoded() const;
    // Throws nlohmann::json::exception when the bytes are not a valid backup
    // (not JSON, a required key missing or null, a value of another type, an
    // "exportedAt" with a fraction of a second or without a zone).
    static CorvaneConfigBackup decoded(const QByteArray& bytes);

    bool operator==(const CorvaneConfigBackup&) const = default;
};

void to_json(nlohmann::json& json, const CorvaneConfigBackup& backup);
void from_json(const nlohmann::json& json, CorvaneConfigBackup& backup);
