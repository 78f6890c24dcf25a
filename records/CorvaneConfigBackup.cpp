/*
 * Turns the settings backup into JSON text and back. to_json and from_json must keep using the
 * same key names, because a renamed key would make existing backups unreadable. Only
 * destinationPath may be absent.
 */
#include "records/CorvaneConfigBackup.h"

#include "records/JsonCoding.h"
#include "records/PrettyJson.h"

using namespace JsonCoding;

void to_json(Json& json, const CorvaneConfigBackup& backup)
{
    json = Json::object();
    write(json, "version", backup.version);
    write(json, "exportedAt", backup.exportedAt);
    writeOptional(json, "destinationPath", backup.destinationPath);
    write(json, "knownLocationRoots", backup.knownLocationRoots);
    Json rules = Json::object();
    // QHash iterates in no fixed order, but the JSON object keeps its keys sorted, so equal rules
    // give equal text.
    for (auto rule = backup.accountMergeRules.cbegin(); rule != backup.accountMergeRules.cend(); ++rule)
        rules[rule.key().toStdString()] = rule.value().toStdString();
    json["accountMergeRules"] = std::move(rules);
    write(json, "selectedAccountPrefixes", backup.selectedAccountPrefixes);
}

void from_json(const Json& json, CorvaneConfigBackup& backup)
{
    requireObject(json, "CorvaneConfigBackup");
    // The rules must be present as an object, even an empty one; each value is then decoded as a
    // string.
    const Json& rules = requiredMember(json, "accountMergeRules");
    requireObject(rules, "accountMergeRules");
    QHash<QString, QString> mergeRules;
    for (const auto& [key, value] : rules.items()) {
        QString group;
        decodeValue(value, group);
        mergeRules.insert(QString::fromStdString(key), group);
    }
    // The new value is built completely before it is assigned, so a read that throws leaves the
    // caller's backup as it was.
    backup = CorvaneConfigBackup {
        .version = readRequired<int>(json, "version"),
        .exportedAt = readRequired<QDateTime>(json, "exportedAt"),
        .destinationPath = readOptional<QString>(json, "destinationPath"),
        .knownLocationRoots = readRequired<QStringList>(json, "knownLocationRoots"),
        .accountMergeRules = std::move(mergeRules),
        .selectedAccountPrefixes = readRequired<QStringList>(json, "selectedAccountPrefixes"),
    };
}

QByteArray CorvaneConfigBackup::encoded() const
{
    return PrettyJson::write(encodeValue(*this), PrettyJson::Slashes::escaped);
}

CorvaneConfigBackup CorvaneConfigBackup::decoded(const QByteArray& bytes)
{
    return decode<CorvaneConfigBackup>(bytes);
}
