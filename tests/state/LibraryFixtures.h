/*
 * Builds archived entries from a short spec, so a test spells out the fields it cares about and
 * leaves the rest at defaults. A test fills an EntrySpec and entry() turns it into an
 * ArchivedEntry. entryID() gives the key under which an index finds that entry again.
 */
#pragma once

#include "records/CorvaneModels.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Archived entries for the library's tests, written in one line each.
namespace LibraryFixtures {

// Tests fill this by position, so a member inserted in the middle shifts their arguments.
struct EntrySpec {
    QString id;
    QString subject;
    std::optional<int> day;               // a day of March 2025 at noon UTC; none: undated
    QString root = QStringLiteral("/archive/a");
    std::optional<QString> messageID = {};
    std::optional<QStringList> references = {};
    QString mailbox = QStringLiteral("INBOX");
    std::optional<QString> accountName = QStringLiteral("me@example.com");
    qint64 size = 1000;
};

// Sender and recipients are fixed; a test that groups by sender must overwrite it.
inline ArchivedEntry entry(const EntrySpec& spec)
{
    ArchivedEntry made;
    made.locationRootPath = spec.root;
    made.record.id = spec.id;
    made.record.subject = spec.subject;
    if (spec.day)
        made.record.date = QDateTime(QDate(2025, 3, *spec.day), QTime(12, 0), Qt::UTC);
    made.record.messageIdentifier = spec.messageID;
    made.record.referencedMessageIdentifiers = spec.references;
    made.record.mailbox = spec.mailbox;
    made.record.accountName = spec.accountName;
    made.record.sizeBytes = spec.size;
    made.record.sender = QStringLiteral("Sender <s@example.com>");
    made.record.recipients = QStringLiteral("me@example.com");
    made.record.emlRelativePath = QStringLiteral("2025/me/") + spec.id + QStringLiteral(".eml");
    return made;
}

// U+0001 separates root and id.
inline QString entryID(const QString& root, const QString& id)
{
    return root + QChar(0x0001) + id;
}

} // namespace LibraryFixtures
