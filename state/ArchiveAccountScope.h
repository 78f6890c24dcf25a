#pragma once

#include "records/MailAccount.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct ArchivedEmailRecord;

// To which mail account an archived message belongs, as the grouping key of
// the library's account filter and the archived overview: "mail-account:" +
// a label, "legacy-unclassified", or, under the user's merge rules,
// "usergroup:" + a group name. Stateless; safe on any thread.
struct ArchiveScope {
    QString key;
    QString title;

    bool operator==(const ArchiveScope&) const = default;
};

namespace MailboxDisplayName {
// The special mailboxes' English names folded onto one Chinese name each;
// other names trimmed ("Mail" for a blank one).
QString string(const QString& mailbox);
} // namespace MailboxDisplayName

namespace ArchiveAccountScope {

QString canonicalKey(const QString& label);
std::optional<ArchiveScope> externalArchiveFolderOwner(const ArchivedEmailRecord& record,
                                                       const QList<MailDataScanner::MailAccount>& accounts);
// The base scope, before the user's merge rules.
ArchiveScope keyAndTitle(const ArchivedEmailRecord& record, const QList<MailDataScanner::MailAccount>& accounts);

// The group of a base key under the rules; none without a non-empty rule.
std::optional<ArchiveScope> scopeIfCustomized(const QHash<QString, QString>& rules, const QString& baseKey);
// The group whose "email:" address occurs in the record's sender and
// recipients; rules are tried in key order so the answer does not depend on
// the table's layout.
std::optional<QString> groupName(const QHash<QString, QString>& rules, const ArchivedEmailRecord& record);
// The scope under the rules: a base-key group, else the base scope of a local
// folder, else an address group, else the base scope.
ArchiveScope scopeWithRules(const ArchivedEmailRecord& record, const QList<MailDataScanner::MailAccount>& accounts,
                            const QHash<QString, QString>& rules);
// Trimmed, lower-cased addresses with an at sign, each once, in order.
QStringList normalizedAddresses(const QStringList& addresses);

} // namespace ArchiveAccountScope
