/*
 * Compares, hashes, labels and serialises mail accounts and their folders. Equality and hashing
 * put each text through the same canonical form, so the two must change together: accounts that
 * compare equal have to hash equal. The JSON side is one set of templates shared by the sorted and
 * the insertion-ordered library types, which the overloads at the end bind to them. Reading fills
 * a local value and assigns it to the caller's only after the last member has converted, so a
 * throw leaves the caller's record as it was.
 */
#include "records/MailAccount.h"

#include "platform/Localization.h"

#include <QHashFunctions>

#include <nlohmann/json.hpp>

namespace MailDataScanner {
namespace {

// Account texts compare by canonical equivalence, so a composed and a
// decomposed spelling of one address are the same account.
QString canonical(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool sameText(const QString& a, const QString& b)
{
    // Identical texts are settled without normalizing either. Otherwise "é" as U+00E9 and as "e"
    // plus U+0301 both compose to U+00E9 and match.
    return a == b || canonical(a) == canonical(b);
}

bool sameOptional(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // Past this check both are present or both absent, so testing `a` alone is enough before
    // dereferencing both.
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

size_t hashOptional(const std::optional<QString>& value, size_t seed)
{
    // Presence goes in before the text, so an absent value and a present empty one feed the hash
    // differently, as sameOptional() tells them apart.
    seed = qHashMulti(seed, value.has_value());
    return value ? qHashMulti(seed, canonical(*value)) : seed;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

template <typename Json>
QString requiredString(const Json& json, const char* key)
{
    // A null throws here like any other non-string, where optionalString() takes it for an absent
    // value.
    return QString::fromStdString(json.at(key).template get<std::string>());
}

template <typename Json>
std::optional<QString> optionalString(const Json& json, const char* key)
{
    const auto found = json.find(key);
    // A missing key and a null both read as absent. writeAccount() produces only the missing form,
    // so a null is not written back. Any other non-string still throws in the conversion below.
    if (found == json.end() || found->is_null())
        return std::nullopt;
    return QString::fromStdString(found->template get<std::string>());
}

template <typename Json>
void writeFolder(Json& json, const FolderInfo& folder)
{
    json = Json::object();
    json["name"] = utf8(folder.name);
    // qint64 and std::int64_t may be distinct types of the same width; the cast picks the one the
    // library stores integers as.
    json["count"] = static_cast<std::int64_t>(folder.count);
}

template <typename Json>
void readFolder(const Json& json, FolderInfo& folder)
{
    if (!json.is_object())
        throw Json::type_error::create(302, "folder must be an object", &json);
    FolderInfo read;
    read.name = requiredString(json, "name");
    const Json& count = json.at("count");
    // A fractional count is a wrong type, not something to round.
    if (!count.is_number_integer())
        throw Json::type_error::create(302, "count must be an integer", &count);
    read.count = count.template get<std::int64_t>();
    folder = read;
}

template <typename Json>
void writeAccount(Json& json, const MailAccount& account)
{
    // Replaces whatever the target held. With ordered_json the assignments below also fix the
    // order of the keys in the output, so moving one changes the written text; nlohmann::json
    // sorts them regardless.
    json = Json::object();
    json["urlPrefix"] = utf8(account.urlPrefix);
    json["emailAddress"] = utf8(account.emailAddress);
    if (account.duplicationNote)
        json["duplicationNote"] = utf8(*account.duplicationNote);
    Json folders = Json::array();
    for (const FolderInfo& folder : account.folders) {
        Json item;
        writeFolder(item, folder);
        folders.push_back(std::move(item));
    }
    json["folders"] = std::move(folders);
    json["isLocalStore"] = account.isLocalStore;
    json["scheme"] = utf8(account.scheme);
    if (account.linkedAccountEmail)
        json["linkedAccountEmail"] = utf8(*account.linkedAccountEmail);
}

template <typename Json>
void readAccount(const Json& json, MailAccount& account)
{
    if (!json.is_object())
        throw Json::type_error::create(302, "account must be an object", &json);
    MailAccount read;
    read.urlPrefix = requiredString(json, "urlPrefix");
    read.emailAddress = requiredString(json, "emailAddress");
    read.duplicationNote = optionalString(json, "duplicationNote");
    // The key has to be there even for an account without folders: an empty array is accepted, a
    // missing one throws.
    const Json& folders = json.at("folders");
    if (!folders.is_array())
        throw Json::type_error::create(302, "folders must be an array", &folders);
    for (const Json& item : folders) {
        FolderInfo folder;
        readFolder(item, folder);
        read.folders.append(folder);
    }
    // Takes only a JSON true or false: a 0 or 1 is a type error, not a flag.
    read.isLocalStore = json.at("isLocalStore").template get<bool>();
    read.scheme = requiredString(json, "scheme");
    read.linkedAccountEmail = optionalString(json, "linkedAccountEmail");
    account = read;
}

} // namespace

bool operator==(const FolderInfo& a, const FolderInfo& b)
{
    return a.count == b.count && sameText(a.name, b.name);
}

size_t qHash(const FolderInfo& folder, size_t seed)
{
    return qHashMulti(seed, canonical(folder.name), folder.count);
}

QString MailAccount::uuid() const
{
    QString result = urlPrefix;
    return result.remove(QStringLiteral("imap://"));
}

// distinguishedLabel() appends this very text, so code that tests a title for it should take it
// from here and not spell it out.
QString localStoreTitleSuffix()
{
    return L("（Mail 本机归档文件夹）");
}

QString MailAccount::distinguishedLabel() const
{
    // The linked address wins whenever it is present, even if empty: value_or() looks at presence,
    // not content.
    const QString base = linkedAccountEmail.value_or(emailAddress);
    return isLocalStore ? base + localStoreTitleSuffix() : base;
}

bool operator==(const MailAccount& a, const MailAccount& b)
{
    // Folder lists compare element by element in order, so the same folders listed in another
    // order make a different account.
    return sameText(a.urlPrefix, b.urlPrefix) && sameText(a.emailAddress, b.emailAddress)
        && sameOptional(a.duplicationNote, b.duplicationNote) && a.folders == b.folders
        && a.isLocalStore == b.isLocalStore && sameText(a.scheme, b.scheme)
        && sameOptional(a.linkedAccountEmail, b.linkedAccountEmail);
}

size_t qHash(const MailAccount& account, size_t seed)
{
    seed = qHashMulti(seed, canonical(account.urlPrefix), canonical(account.emailAddress));
    seed = hashOptional(account.duplicationNote, seed);
    // The folder loop depends on order just as the comparison of the lists does. A field added to
    // operator== may be left out here, but one hashed here must also be compared there.
    seed = qHashMulti(seed, account.folders.size());
    for (const FolderInfo& folder : account.folders)
        seed = qHashMulti(seed, canonical(folder.name), folder.count);
    seed = qHashMulti(seed, account.isLocalStore, canonical(account.scheme));
    return hashOptional(account.linkedAccountEmail, seed);
}

// The library finds these by argument-dependent lookup, so they must stay in the namespace of the
// record types. The templates stay private to this source, and the header needs only the library's
// forward declarations.
void to_json(nlohmann::json& json, const FolderInfo& folder) { writeFolder(json, folder); }
void from_json(const nlohmann::json& json, FolderInfo& folder) { readFolder(json, folder); }
void to_json(nlohmann::json& json, const MailAccount& account) { writeAccount(json, account); }
void from_json(const nlohmann::json& json, MailAccount& account) { readAccount(json, account); }
void to_json(nlohmann::ordered_json& json, const FolderInfo& folder) { writeFolder(json, folder); }
void from_json(const nlohmann::ordered_json& json, FolderInfo& folder) { readFolder(json, folder); }
void to_json(nlohmann::ordered_json& json, const MailAccount& account) { writeAccount(json, account); }
void from_json(const nlohmann::ordered_json& json, MailAccount& account) { readAccount(json, account); }

} // namespace MailDataScanner
