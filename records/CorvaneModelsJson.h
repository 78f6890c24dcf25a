#pragma once

// JSON forms of the core records (see records/JsonCoding.h for the shared
// rules). Reading throws nlohmann::json::exception and fails the whole document.
// Whole files go through JsonCoding::encode / JsonCoding::decode<T>.

#include "records/CorvaneModels.h"

#include <nlohmann/json_fwd.hpp>

void to_json(nlohmann::json& json, const MailAttachmentRecord& record);
void from_json(const nlohmann::json& json, MailAttachmentRecord& record);
void to_json(nlohmann::json& json, const MailMessageRecord& record);
void from_json(const nlohmann::json& json, MailMessageRecord& record);
// The identity of a message of the scan cache, whose records leave out the
// store the cache writes once for them (MailIndexIdentityFields).
SharedIndexIdentity scanCacheMessageIdentity(const nlohmann::json& message, const MailMessageRecord& record,
                                             const QString& cacheStore);

void to_json(nlohmann::json& json, const ArchivedEmailRecord& record);
void from_json(const nlohmann::json& json, ArchivedEmailRecord& record);
void to_json(nlohmann::json& json, const EmailArchiveIndex& index);
void from_json(const nlohmann::json& json, EmailArchiveIndex& index);
void to_json(nlohmann::json& json, const ArchivedEntry& entry);
void from_json(const nlohmann::json& json, ArchivedEntry& entry);
void to_json(nlohmann::json& json, ArchiveLocation::Kind kind);
void from_json(const nlohmann::json& json, ArchiveLocation::Kind& kind);
void to_json(nlohmann::json& json, const ArchiveLocation& location);
void from_json(const nlohmann::json& json, ArchiveLocation& location);
void to_json(nlohmann::json& json, const ArchiveLibrarySnapshot& snapshot);
void from_json(const nlohmann::json& json, ArchiveLibrarySnapshot& snapshot);

void to_json(nlohmann::json& json, const IndexedYearCount& count);
void from_json(const nlohmann::json& json, IndexedYearCount& count);
void to_json(nlohmann::json& json, const MailIndexStamp& stamp);
void from_json(const nlohmann::json& json, MailIndexStamp& stamp);
void to_json(nlohmann::json& json, const ScannedIndex& index);
void from_json(const nlohmann::json& json, ScannedIndex& index);
void to_json(nlohmann::json& json, const PartialMessageCount& count);
void from_json(const nlohmann::json& json, PartialMessageCount& count);
void to_json(nlohmann::json& json, const MailScanSummary& summary);
void from_json(const nlohmann::json& json, MailScanSummary& summary);
void to_json(nlohmann::json& json, const YearStat& stat);
void from_json(const nlohmann::json& json, YearStat& stat);
void to_json(nlohmann::json& json, const AccountYearStatGroup& group);
void from_json(const nlohmann::json& json, AccountYearStatGroup& group);
void to_json(nlohmann::json& json, const MailScanCache& cache);
void from_json(const nlohmann::json& json, MailScanCache& cache);
void to_json(nlohmann::json& json, const MailHomeSnapshot& snapshot);
void from_json(const nlohmann::json& json, MailHomeSnapshot& snapshot);

// A single JSON string, the raw value; any other text fails.
void to_json(nlohmann::json& json, ArchivedOriginalPresenceStatus status);
void from_json(const nlohmann::json& json, ArchivedOriginalPresenceStatus& status);
