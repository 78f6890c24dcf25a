/*
 * Assigns an archived message to an account scope by trying evidence from the strongest to the
 * weakest. scopeWithRules gets a base scope from keyAndTitle and then lets the user's rules
 * replace it. keyAndTitle goes from the recorded account name to a single linked local store with
 * the folder, then to an address in the message, then to the folder name alone. Where folders
 * decide, a tie between accounts is no answer and the search moves on. Folder names are compared
 * through MailboxDisplayName, so different English names of one special mailbox match.
 */
#include "state/ArchiveAccountScope.h"

#include "platform/Localization.h"
#include "records/CorvaneModels.h"

#include <algorithm>

namespace MailboxDisplayName {

QString string(const QString& mailbox)
{
    struct Group {
        const char* display;
        QStringList aliases;
    };
    // The aliases must be lower case, because the lookup key is. " Sent Items " becomes "sent
    // items" and finds the second group, while "Work " finds none and comes back as "Work" with
    // its case kept.
    static const Group groups[] = {
        {"废纸篓", {QStringLiteral("deleted messages"), QStringLiteral("deleted items"), QStringLiteral("trash"),
                    QStringLiteral("trash messages")}},
        {"已发送", {QStringLiteral("sent messages"), QStringLiteral("sent items"), QStringLiteral("sent")}},
        {"草稿", {QStringLiteral("drafts"), QStringLiteral("draft messages")}},
        {"垃圾邮件", {QStringLiteral("junk"), QStringLiteral("junk email"), QStringLiteral("spam")}},
        {"收件箱", {QStringLiteral("inbox")}},
        {"Mail 归档邮箱", {QStringLiteral("archive"), QStringLiteral("all archive"), QStringLiteral("archives")}},
    };
    const QString trimmed = mailbox.trimmed();
    const QString key = trimmed.toLower();
    for (const Group& group : groups) {
        if (group.aliases.contains(key))
            return L(group.display);
    }
    return trimmed.isEmpty() ? QStringLiteral("Mail") : trimmed;
}

} // namespace MailboxDisplayName

namespace ArchiveAccountScope {
namespace {

// Both mailbox arguments must already be lower-cased. Comparing display names makes a record in
// "Trash" match a folder called "Deleted Items"; a blank mailbox is shown as "Mail" and so matches
// a folder of that name.
bool folderMatches(const QString& folder, const QString& displayMailbox, const QString& plainMailbox)
{
    return MailboxDisplayName::string(folder).toLower() == displayMailbox
        || folder.trimmed().toLower() == plainMailbox;
}

bool hasFolderMatch(const MailDataScanner::MailAccount& account, const QString& displayMailbox,
                    const QString& plainMailbox)
{
    return std::any_of(account.folders.cbegin(), account.folders.cend(), [&](const MailDataScanner::FolderInfo& f) {
        return folderMatches(f.name, displayMailbox, plainMailbox);
    });
}

// Only the key is normalized. Labels that differ in case alone share a key, yet their scopes
// compare unequal because the titles differ.
ArchiveScope labelScope(const QString& label)
{
    return {canonicalKey(label), label};
}

} // namespace

QString canonicalKey(const QString& label)
{
    const QString text = label.trimmed().toLower();
    return text.isEmpty() ? QStringLiteral("legacy-unclassified") : QStringLiteral("mail-account:") + text;
}

std::optional<ArchiveScope> externalArchiveFolderOwner(const ArchivedEmailRecord& record,
                                                       const QList<MailDataScanner::MailAccount>& accounts)
{
    if (record.accountName && !record.accountName->trimmed().isEmpty())
        return std::nullopt;
    const QString displayMailbox = MailboxDisplayName::string(record.mailbox).toLower();
    const QString plainMailbox = record.mailbox.trimmed().toLower();
    const MailDataScanner::MailAccount* owner = nullptr;
    // The owners are counted because owner holds just the last match; it is used only when the
    // count is exactly one.
    int owners = 0;
    for (const MailDataScanner::MailAccount& account : accounts) {
        if (account.isLocalStore && account.linkedAccountEmail && hasFolderMatch(account, displayMailbox, plainMailbox)) {
            owner = &account;
            ++owners;
        }
    }
    if (owners != 1)
        return std::nullopt;
    return labelScope(owner->distinguishedLabel());
}

ArchiveScope keyAndTitle(const ArchivedEmailRecord& record, const QList<MailDataScanner::MailAccount>& accounts)
{
    if (record.accountName && !record.accountName->isEmpty())
        return labelScope(*record.accountName);
    if (const std::optional<ArchiveScope> owner = externalArchiveFolderOwner(record, accounts))
        return *owner;

    // The space keeps the end of the sender and the start of the recipients from joining into an
    // address that neither contains.
    const QString text = (record.sender + u' ' + record.recipients).toLower();
    for (const MailDataScanner::MailAccount& account : accounts) {
        QString candidate;
        if (account.linkedAccountEmail)
            candidate = *account.linkedAccountEmail;
        else if (account.displayName().contains(u'@'))
            candidate = account.displayName();
        // Every text contains the empty string, so without the first test an account with no
        // address would take the message. The first account in list order that matches wins.
        if (!candidate.isEmpty() && text.contains(candidate.toLower()))
            return labelScope(candidate);
    }

    const QString displayMailbox = MailboxDisplayName::string(record.mailbox).toLower();
    const QString plainMailbox = record.mailbox.trimmed().toLower();
    QList<const MailDataScanner::MailAccount*> matched;
    QList<const MailDataScanner::MailAccount*> linked;
    for (const MailDataScanner::MailAccount& account : accounts) {
        if (!hasFolderMatch(account, displayMailbox, plainMailbox))
            continue;
        matched << &account;
        if (account.linkedAccountEmail)
            linked << &account;
    }
    // A single linked account wins even among several matches: of three accounts with an "Inbox",
    // one of them linked, the linked one is chosen. With two linked, matched holds at least two as
    // well, so nothing is chosen.
    const MailDataScanner::MailAccount* chosen = nullptr;
    if (linked.size() == 1)
        chosen = linked.first();
    else if (matched.size() == 1)
        chosen = matched.first();
    if (chosen)
        return labelScope(chosen->distinguishedLabel());
    return {QStringLiteral("legacy-unclassified"), L("未归类归档")};
}

std::optional<ArchiveScope> scopeIfCustomized(const QHash<QString, QString>& rules, const QString& baseKey)
{
    const auto found = rules.constFind(baseKey);
    if (found == rules.cend() || found->isEmpty())
        return std::nullopt;
    // The key comes from the group's name and not from the base key, so two accounts whose rules
    // both say "Work" merge into "usergroup:Work". The name's case is kept, so "work" would be
    // another group.
    return ArchiveScope{QStringLiteral("usergroup:") + *found, *found};
}

std::optional<QString> groupName(const QHash<QString, QString>& rules, const ArchivedEmailRecord& record)
{
    const QString text = (record.sender + u' ' + record.recipients).toLower();
    QStringList keys = rules.keys();
    std::sort(keys.begin(), keys.end());
    static const QString prefix = QStringLiteral("email:");
    for (const QString& key : keys) {
        if (!key.startsWith(prefix))
            continue;
        // The text is lower-cased but the address is not, so a rule matches only if its key holds
        // the address in lower case. A bare "email:" key leaves an empty address, which would
        // match every message, and is skipped.
        const QString address = key.mid(prefix.size());
        if (!address.isEmpty() && text.contains(address))
            return rules.value(key);
    }
    return std::nullopt;
}

ArchiveScope scopeWithRules(const ArchivedEmailRecord& record, const QList<MailDataScanner::MailAccount>& accounts,
                            const QHash<QString, QString>& rules)
{
    const ArchiveScope base = keyAndTitle(record, accounts);
    if (const std::optional<ArchiveScope> group = scopeIfCustomized(rules, base.key))
        return *group;
    // This test has to come before the address rules: a local folder's messages can be regrouped
    // by a rule on their base key, but not by an address in them.
    if (base.title.contains(MailDataScanner::localStoreTitleSuffix()))
        return base;
    if (const std::optional<QString> name = groupName(rules, record))
        return ArchiveScope{QStringLiteral("usergroup:") + *name, *name};
    return base;
}

QStringList normalizedAddresses(const QStringList& addresses)
{
    QStringList result;
    for (const QString& text : addresses) {
        const QString cleaned = text.trimmed().toLower();
        if (cleaned.contains(QLatin1Char('@')) && !result.contains(cleaned))
            result.append(cleaned);
    }
    return result;
}

} // namespace ArchiveAccountScope
