#pragma once

#include "records/CorvaneModels.h"
#include "records/SharedTexts.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

// The JSON form of a record's MailIndexIdentity: flat optional members of the
// record itself, so that a reader that does not know them passes over them
// and a record without them reads as before. The identity counts only whole:
// a member missing or of the wrong type drops the identity alone, never the
// record (a hand-edited index must not lose a message). In the scan cache a
// message record leaves out the members its own give back exactly (its
// subject, its size, its date's seconds and the address in its sender: for a
// record built from an index row nearly always), and they are read from
// there; the archive's index, read by other versions, holds all of them.
namespace MailIndexIdentityFields {

// In the order the sorted writers put them.
inline constexpr std::string_view dateKey = "indexDate";
inline constexpr std::string_view messageIDKey = "indexMessageID";
inline constexpr std::string_view senderKey = "indexSender";
inline constexpr std::string_view sizeKey = "indexSize";
inline constexpr std::string_view storeKey = "indexStore";
inline constexpr std::string_view subjectKey = "indexSubject";

enum class Field { none, date, messageID, sender, size, store, subject };

inline Field fieldOf(std::string_view key)
{
    if (key.size() < 9 || key.substr(0, 5) != "index")
        return Field::none;
    if (key == dateKey)
        return Field::date;
    if (key == messageIDKey)
        return Field::messageID;
    if (key == senderKey)
        return Field::sender;
    if (key == sizeKey)
        return Field::size;
    if (key == storeKey)
        return Field::store;
    if (key == subjectKey)
        return Field::subject;
    return Field::none;
}

// What a message record's own members give back of its identity. The date
// in whole seconds down, as its JSON form keeps it (also before 1970).
inline qint64 dateOf(const MailMessageRecord& record)
{
    if (!record.date)
        return 0;
    const qint64 milliseconds = record.date->toMSecsSinceEpoch();
    return milliseconds >= 0 ? milliseconds / 1000 : -((999 - milliseconds) / 1000);
}
// The address in a sender written "name <address>", else the whole text.
inline QStringView addressIn(const QString& sender)
{
    const qsizetype open = sender.lastIndexOf(QStringLiteral(" <"));
    if (open < 0 || !sender.endsWith(u'>'))
        return sender;
    return QStringView(sender).sliced(open + 2, sender.size() - open - 3);
}

// The members of an identity, in key order, through a writer's own
// number(key, qint64) and text(key, const QString&), each key a C string:
// every file that holds an identity (the archive's index, the scan cache,
// the JSON tree) spells it alike, and the Gatherer reads each back. With the
// message record that holds it (the scan cache), a member the record's own
// give back exactly is left out.
template <typename Writer>
void writeMembers(const MailIndexIdentity& identity, Writer&& writer, const MailMessageRecord* record = nullptr)
{
    if (!record || identity.date != dateOf(*record))
        writer.number(dateKey.data(), identity.date);
    // The index keeps no number as 0, which reads back as none.
    if (identity.messageID && *identity.messageID != 0)
        writer.number(messageIDKey.data(), *identity.messageID);
    if (!record || identity.sender != addressIn(record->sender))
        writer.text(senderKey.data(), identity.sender);
    if (!record || identity.size != record->messageSize)
        writer.number(sizeKey.data(), identity.size);
    writer.text(storeKey.data(), identity.store);
    if (!record || identity.subject != record->subject)
        writer.text(subjectKey.data(), identity.subject);
}

// The members of one record as a reader meets them.
class Gatherer {
public:
    // False for a field that does not take a text.
    bool text(Field field, QString value)
    {
        switch (field) {
        case Field::store:
            m_store = std::move(value);
            return true;
        case Field::sender:
            m_sender = std::move(value);
            return true;
        case Field::subject:
            m_subject = std::move(value);
            return true;
        default:
            m_broken = true;
            return false;
        }
    }
    // False for a field that does not take a number.
    bool number(Field field, qint64 value)
    {
        switch (field) {
        case Field::date:
            m_date = value;
            return true;
        case Field::size:
            m_size = value;
            return true;
        case Field::messageID:
            m_messageID = value;
            return true;
        default:
            m_broken = true;
            return false;
        }
    }
    // Anything else under one of the keys (null, a fraction, a list).
    void broken() { m_broken = true; }

    // The identity when every member read whole. Its subject is nearly
    // always the record's own: equal texts are held once.
    SharedIndexIdentity identity(const QString& recordSubject = QString()) const
    {
        if (m_broken || !m_store || m_store->isEmpty() || !m_sender || !m_subject || !m_date || !m_size)
            return std::nullopt;
        return made(*m_sender, *m_subject == recordSubject ? recordSubject : *m_subject, *m_date, *m_size);
    }

    // A message record's identity, in the scan cache's form: a member left
    // out is the record's own. The address taken from its sender is shared
    // through `texts`.
    SharedIndexIdentity identity(const MailMessageRecord& record, SharedTexts& texts) const
    {
        if (m_broken || !m_store || m_store->isEmpty())
            return std::nullopt;
        QString sender;
        if (m_sender) {
            sender = *m_sender;
        } else {
            sender = addressIn(record.sender).toString();
            texts.share(sender);
        }
        return made(sender, m_subject && *m_subject != record.subject ? *m_subject : record.subject,
                    m_date.value_or(dateOf(record)), m_size.value_or(record.messageSize));
    }

private:
    MailIndexIdentity made(const QString& sender, const QString& subject, qint64 date, qint64 size) const
    {
        MailIndexIdentity identity;
        identity.store = *m_store;
        if (m_messageID && *m_messageID != 0)
            identity.messageID = m_messageID;
        identity.sender = sender;
        identity.subject = subject;
        identity.date = date;
        identity.size = size;
        return identity;
    }

    std::optional<QString> m_store;
    std::optional<QString> m_sender;
    std::optional<QString> m_subject;
    std::optional<qint64> m_date;
    std::optional<qint64> m_size;
    std::optional<qint64> m_messageID;
    bool m_broken = false;
};

} // namespace MailIndexIdentityFields
