#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

// Which rows of the mail client's index have stood as evidence for an
// archived message in one presence check, whichever question found them: a
// row is the original of one message only, so a deleted original is never
// confirmed by the row of a kept twin that another question already gave to
// the twin. A message is what the caller names as one (the copies of one
// message kept in several archive locations share its rows); a target that
// names none is a message of its own.
//
// It also keeps the targets that rows could not tell apart: archived messages
// that the same evidence fits, with fewer rows left than messages. None of
// them is confirmed by those rows, and none of them reads missing either:
// which one was deleted cannot be told.
namespace MailDataScanner {

// The message a target stands for: the one it names, else its own key.
inline QStringView presenceMessageOf(const QString& message, const QString& key)
{
    return message.isEmpty() ? QStringView(key) : QStringView(message);
}

// The owner of rows that twins could not tell apart (see leaveUndecided):
// they are these messages' together, evidence for no other.
inline QStringView undecidedRowOwner()
{
    return u"\x02undecided";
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

    // A target (by its key) that the rows could not tell from another.
    void leaveUndecided(const QString& key) { m_undecided.insert(key); }
    bool undecided(const QString& key) const { return m_undecided.contains(key); }
    const QSet<QString>& undecidedKeys() const { return m_undecided; }

private:
    QHash<qint64, QString> m_owners;
    QSet<QString> m_undecided;
};

// Rows that one piece of evidence fits, shared among the distinct archived
// messages (in order) that it fits: a message that claimed one of them in an
// earlier question keeps it; the others each take one while the rows left
// are as many as they are. Fewer rows than messages tell none of them apart:
// none takes a row, the rows are claimed as undecided (undecidedRowOwner),
// and `undecided` is set. With no row left the messages are simply not found.
struct SharedRows {
    QHash<QString, qint64> rowOf; // the row each message holds
    bool undecided = false;
};
SharedRows shareRows(IndexRowLedger& ledger, const QStringList& messages, const std::vector<qint64>& rows);

} // namespace MailDataScanner
