#pragma once

#include <QHash>
#include <QString>
#include <QStringView>

// Which rows of the mail client's index have stood as evidence for an
// archived message in one presence check, whichever question found them: a
// row is the original of one message only, so a deleted original is never
// confirmed by the row of a kept twin that another question already gave to
// the twin. A message is an archived record's id: one record kept in several
// archive locations is one message and shares its row.
namespace MailDataScanner {

// The record id of a presence key (location, U+0001, record id); the key as
// it is when it names no location.
inline QStringView presenceMessageOfKey(const QString& key)
{
    const qsizetype separator = key.indexOf(QChar(0x01));
    return separator < 0 ? QStringView(key) : QStringView(key).sliced(separator + 1);
}

class IndexRowLedger {
public:
    // Unclaimed, or claimed by the same message.
    bool freeFor(qint64 row, QStringView message) const
    {
        const auto owner = m_owners.constFind(row);
        return owner == m_owners.cend() || QStringView(*owner) == message;
    }
    // The first claim of a row holds.
    void claim(qint64 row, QStringView message)
    {
        if (!m_owners.contains(row))
            m_owners.insert(row, message.toString());
    }
    bool claimed(qint64 row) const { return m_owners.contains(row); }
    // The message that claimed the row; null when none did.
    const QString* owner(qint64 row) const
    {
        const auto found = m_owners.constFind(row);
        return found == m_owners.cend() ? nullptr : &*found;
    }
    qsizetype size() const { return m_owners.size(); }
    bool isEmpty() const { return m_owners.isEmpty(); }

private:
    QHash<qint64, QString> m_owners;
};

} // namespace MailDataScanner
