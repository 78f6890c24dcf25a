#pragma once

// "last-scan-cache.json" as a file: the members it has beside the records'
// own JSON forms, and what they mean. Every writer and reader of the file
// (the shared coder's form, the streamed writer, the fast reader) takes them
// from here.
//
// - "version": the form of the file. A reader takes only the form it knows;
//   a file of another version is read as no cache (one rescan makes it
//   again), never guessed at. A file without the key is of the first form:
//   every file written before the key existed reads as it was written (a
//   member of a record's identity that is left out is the record's own, and
//   a record without any has none).
// - "indexStore" (MailIndexIdentityFields::storeKey): the mail index's store,
//   the same for nearly every record of a scan, written once beside the
//   messages; a record whose identity has it leaves its own out wherever
//   another of its identity's members is written (MailIndexIdentityFields::
//   writeMembers).
// - "messages" and "locallyAvailableMessageIDs": the two long lists.
#include "records/CorvaneModels.h"

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <string>
#include <string_view>

namespace ScanCacheFormat {

inline constexpr std::string_view versionKey = "version";
inline constexpr int version = 1;
inline constexpr std::string_view messagesKey = "messages";
inline constexpr std::string_view localIDsKey = "locallyAvailableMessageIDs";

// A file of a form this version does not read.
class UnknownVersion : public std::exception {
public:
    explicit UnknownVersion(std::string found);
    // The value found under the key, as JSON text.
    const std::string& found() const { return m_found; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_found;
    std::string m_what;
};

// The store written once for the messages: that of the first one with an
// identity (a scan reads one index), or none.
QString storeOf(const QList<MailMessageRecord>& messages);

// The file's own members beside the lists, into the object `cache`.
void writeHead(nlohmann::json& cache, const QString& store);

// What the file's own members say, read from the object `cache` (the long
// lists may be left out or empty). Throws UnknownVersion for a version other
// than this one.
struct Head {
    // None where the key is missing or is no text: the records then have
    // only the stores they name.
    QString store;
};
Head readHead(const nlohmann::json& cache);

} // namespace ScanCacheFormat
