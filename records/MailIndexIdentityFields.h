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
// The scan cache also writes the store, the same for nearly every record of
// a scan, once beside its messages under the same key (ScanCacheFormat); a
// record whose identity has that store leaves its own out wherever another
// of its members is written, which then also says that it has an identity.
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
// With the store the cache writes once (`cacheStore`, none elsewhere), the
// record's own is left out where it is that one and another member is
// written.
template <typename Writer>
void writeMembers(const MailIndexIdentity& identity, Writer&& writer, const MailMessageRecord* record = nullptr,
                  const QString& cacheStore = QString())
{
    const bool date = !record || identity.date != dateOf(*record);
    // The index keeps no number as 0, which reads back as none.
    const bool number = identity.messageID && *identity.messageID != 0;
    const bool sender = !record || identity.sender != addressIn(record->sender);
    const bool size = !record || identity.size != record->messageSize;
    const bool subject = !record || identity.subject != record->subject;
    const bool store
        = cacheStore.isEmpty() || identity.store != cacheStore || !(date || number || sender || size || subject);
    if (date)
        writer.number(dateKey.data(), identity.date);
    if (number)
        writer.number(messageIDKey.data(), *identity.messageID);
    if (sender)
        writer.text(senderKey.data(), identity.sender);
    if (size)
        writer.number(sizeKey.data(), identity.size);
    if (store)
        writer.text(storeKey.data(), identity.store);
    if (subject)
        writer.text(subjectKey.data(), identity.subject);
}

// The members of one record as a reader meets them.
class Gatherer {
public:
    // False for a field that does not take a text.
    bool text(Field field, QString value)
    {
        m_seen = true;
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
        m_seen = true;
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
    void broken() { m_seen = m_broken = true; }

    // The identity when every member read whole. Its subject is nearly
    // always the record's own: equal texts are held once.
    SharedIndexIdentity identity(const QString& recordSubject = QString()) const
    {
        if (m_broken || !m_store || m_store->isEmpty() || !m_sender || !m_subject || !m_date || !m_size)
            return std::nullopt;
        return made(*m_store, *m_sender, *m_subject == recordSubject ? recordSubject : *m_subject, *m_date, *m_size);
    }

    // A message record's identity, in the scan cache's form: a member left
    // out is the record's own, a store left out the cache's (`cacheStore`)
    // where any other member was met. The address taken from its sender is
    // shared through `texts`.
    SharedIndexIdentity identity(const MailMessageRecord& record, SharedTexts& texts,
                                 const QString& cacheStore = QString()) const
    {
        const QString* const store = m_store ? &*m_store : m_seen ? &cacheStore : nullptr;
        if (m_broken || !store || store->isEmpty())
            return std::nullopt;
        QString sender;
        if (m_sender) {
            sender = *m_sender;
        } else {
            sender = addressIn(record.sender).toString();
            texts.share(sender);
        }
        return made(*store, sender, m_subject && *m_subject != record.subject ? *m_subject : record.subject,
                    m_date.value_or(dateOf(record)), m_size.value_or(record.messageSize));
    }

private:
    MailIndexIdentity made(const QString& store, const QString& sender, const QString& subject, qint64 date,
                           qint64 size) const
    {
        MailIndexIdentity identity;
        identity.store = store;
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
    bool m_seen = false; // any member, also a broken one
    bool m_broken = false;
};

} // namespace MailIndexIdentityFields
