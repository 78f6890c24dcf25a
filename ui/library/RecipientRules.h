#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Recipient texts of an archived message as the library shows them: one entry
// per recipient, the address of an entry, and which of the recipients were
// copied. Pure functions.
namespace RecipientRules {

// Splits at ";", ",", "；" and "，"; every part trimmed, empty parts dropped.
QStringList parse(const QString& text);

// The lower-cased address of one entry: the text in its last angle brackets,
// else the whole entry when it holds an at sign; none otherwise.
std::optional<QString> emailAddress(const QString& entry);

struct Split {
    QStringList to;
    QStringList cc;
    bool operator==(const Split&) const = default;
};
// The record's recipients hold To and Cc together; the Cc header says which
// entries were copied. Without a usable Cc text every entry is a To entry.
Split splitRecipients(const QString& recipients, const std::optional<QString>& cc);

// Whether one of the own addresses is, as a whole address, among the entries
// of the Cc text ("ann@x.com" is not in "joann@x.com").
bool ccNamesOwnAddress(const QString& ccText, const QStringList& ownAddresses);

// The attachment names worth showing: all but attached messages (".eml").
QStringList displayableAttachmentNames(const QStringList& names);

} // namespace RecipientRules
