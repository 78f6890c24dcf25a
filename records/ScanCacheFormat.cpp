/*
 * Handles the members that stand beside the scan cache's long lists. storeOf finds the store that
 * writeHead can record, and readHead checks the version before it gives a store back, so a refused
 * file yields no store at all.
 */
#include "records/ScanCacheFormat.h"

#include "records/JsonCoding.h"
#include "records/MailIndexIdentityFields.h"

#include <nlohmann/json.hpp>

namespace ScanCacheFormat {

// m_found is declared before m_what, so it is filled when the message is built, while found has
// been moved from by then.
UnknownVersion::UnknownVersion(std::string found)
    : m_found(std::move(found))
    , m_what("scan cache of version " + m_found + ", this version reads " + std::to_string(version))
{
}

QString storeOf(const QList<MailMessageRecord>& messages)
{
    for (const MailMessageRecord& record : messages) {
        if (record.indexIdentity && !record.indexIdentity->store.isEmpty())
            return record.indexIdentity->store;
    }
    return QString();
}

void writeHead(nlohmann::json& cache, const QString& store)
{
    cache[std::string(versionKey)] = version;
    if (!store.isEmpty())
        cache[std::string(MailIndexIdentityFields::storeKey)] = JsonCoding::encodeValue(store);
}

Head readHead(const nlohmann::json& cache)
{
    Head head;
    if (!cache.is_object())
        return head;
    const auto found = cache.find(std::string(versionKey));
    // The value must be stored as an integer: 1 passes, but 1.0 and "1" throw.
    if (found != cache.end() && !(found->is_number_integer() && found->get<std::int64_t>() == version))
        throw UnknownVersion(found->dump());
    const auto store = cache.find(std::string(MailIndexIdentityFields::storeKey));
    if (store != cache.end() && store->is_string())
        head.store = QString::fromStdString(store->get<std::string>());
    return head;
}

} // namespace ScanCacheFormat
