#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The mail client's accounts as account detection finds them. The record lives
// in records/ so the account cache can store it; detection and the other
// MailDataScanner members that fill it live in mailstore/.
namespace MailDataScanner {

// One mailbox of an account with the number of its indexed messages.
struct FolderInfo {
    QString name;
    qint64 count = 0;

    friend bool operator==(const FolderInfo& a, const FolderInfo& b);
};

size_t qHash(const FolderInfo& folder, size_t seed = 0);

struct MailAccount {
    QString urlPrefix;
    QString emailAddress;
    std::optional<QString> duplicationNote;
    QList<FolderInfo> folders;
    bool isLocalStore = false;
    QString scheme;
    std::optional<QString> linkedAccountEmail;

    // The urlPrefix: an account is identified by it in lists and choices.
    QString id() const { return urlPrefix; }
    // The urlPrefix with every "imap://" removed: the account UUID, the key of
    // folder lists and duplication notes.
    QString uuid() const;
    bool isIMAP() const { return scheme == QLatin1String("imap"); }
    QString displayName() const { return emailAddress; }
    // The account's title wherever accounts are grouped or named; a local
    // store's title carries the local-store suffix, which callers test for.
    QString distinguishedLabel() const;

    friend bool operator==(const MailAccount& a, const MailAccount& b);
};

size_t qHash(const MailAccount& account, size_t seed = 0);

// The suffix that marks a local store's title (localized).
QString localStoreTitleSuffix();

// JSON form of the account cache: field names as keys, the two optionals left
// out when absent. Reading throws nlohmann::json::exception (out_of_range for a
// missing key, type_error for a wrong type), which fails the whole document.
void to_json(nlohmann::json& json, const FolderInfo& folder);
void from_json(const nlohmann::json& json, FolderInfo& folder);
void to_json(nlohmann::json& json, const MailAccount& account);
void from_json(const nlohmann::json& json, MailAccount& account);
void to_json(nlohmann::ordered_json& json, const FolderInfo& folder);
void from_json(const nlohmann::ordered_json& json, FolderInfo& folder);
void to_json(nlohmann::ordered_json& json, const MailAccount& account);
void from_json(const nlohmann::ordered_json& json, MailAccount& account);

} // namespace MailDataScanner
