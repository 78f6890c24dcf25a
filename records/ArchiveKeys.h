#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct ArchivedEmailRecord;
struct ArchivedEntry;
struct MailMessageRecord;

// How archived records name the messages they hold, and which scanned
// messages they vouch for. The archive run, the library and the application
// state all read keys through these functions, so that they agree on what
// one archived message is.
//
// A message's stable key is "mid:" + Message-ID, or, without one, the content
// key "ck:" + seconds + "|" + sender + "|" + subject. Distinct messages can
// share a content key (a reply sent to several lists, a mail merge, a spam
// run), so the second and later of them are archived under the key + "#v" + n.
// A message whose copies differ in body gets one record per body group, each
// with "#v" + its group number after the message's own key.
namespace ArchiveKeys {

QString stableKey(const MailMessageRecord& message);
bool isContentKey(const QString& key);
// key + "#v" + n.
QString variantID(const QString& key, int variant);

// The id of the archived message a record belongs to: the record id without
// its body-group suffix. Only records of a message stored as differing copies
// carry that suffix (their sourceCopiesIdentical is false), so a subject
// holding "#v" ("Plan #vacation", "Release #v3") never loses part of its key,
// and a second message of one content key (key + "#v2") stays a message of
// its own.
QString baseID(const ArchivedEmailRecord& record);

// Which body group of its message a record holds: the n of its "#v" + n
// suffix, the number its copy's file name gives as "（变体n）". None for a
// record of a message whose copies were identical, whose "#v" + n (if any)
// tells messages of one content key apart and is no body group.
std::optional<int> bodyVariant(const ArchivedEmailRecord& record);

// The stable key a record was archived under: its base id without the suffix
// that tells messages of one content key apart. Read from the record's own
// Message-ID, date, sender and subject where they agree with its id.
QString stableKey(const ArchivedEmailRecord& record);

// The base ids of the entries, each once, in first-seen order.
QStringList baseIDs(const QList<ArchivedEntry>& entries);

// What the archived records of every known location say about scanned
// messages.
//
// A message with a Message-ID is archived when any record holds its key. For a
// content key K, let S be the scanned messages with key K and B the distinct
// archived messages (base ids) of K:
//   - when S has no more messages than B, all of S are archived;
//   - otherwise at least one of S is not. The messages of S are then sorted
//     into classes by their recipients (trimmed, lower case), and a class is
//     archived when at least as many archived messages of K, not yet used,
//     have a record with those recipients; each one vouches for one message.
//     The messages left over are classed by messageSize against the records'
//     sizeBytes in the same way. Whatever is still left is not archived.
// So no more messages of a key are called archived than it has archived
// messages, and where the records cannot tell them apart, none is. The rule
// needs the whole scan: a subset would hide messages that compete for the
// same records.
class ArchivedMessages {
public:
    ArchivedMessages() = default;
    // Keeps (shares) the list it is given: records are read from it, not copied.
    explicit ArchivedMessages(const QList<ArchivedEmailRecord>& records);
    explicit ArchivedMessages(const QList<ArchivedEntry>& entries);

    // Whether any record was archived under this stable key.
    bool holdsKey(const QString& stableKey) const;
    // The number of distinct archived messages under this stable key.
    int messageCount(const QString& stableKey) const;
    // One id per archived message.
    QSet<QString> baseIDs() const;

    // The ids (MailMessageRecord::id) of the scanned messages that are archived.
    // A long list is worked through in pieces on the user pool's free threads.
    QSet<QString> archivedMessageIDs(const QList<MailMessageRecord>& scanned) const;

private:
    // The records, by position: one of the two lists is used.
    const ArchivedEmailRecord& recordAt(qsizetype at) const;
    qsizetype recordCount() const { return m_entries.isEmpty() ? m_records.size() : m_entries.size(); }
    void indexRecords();
    // The positions of a key's records, chained: the first (+ 1) by key, then
    // the next by position, -1 at the end. No allocation per key, so a library of 100,000
    // records costs little more than its key table.
    template <typename F>
    void forEachRecordOf(qsizetype first, F f) const
    {
        for (qsizetype at = first; at >= 0; at = m_next[size_t(at)])
            f(recordAt(at));
    }
    // The distinct archived messages (base ids) among the records of a key.
    int distinctMessages(qsizetype first) const;

    // What the records of one archived message (one base id) kept of it;
    // worked out only for a content key with more scanned messages than
    // archived ones.
    struct ArchivedMessage {
        QSet<qint64> sizes;
        QSet<QString> recipients;
    };
    using KeyMessages = QHash<QString, ArchivedMessage>; // by base id
    KeyMessages messagesOf(qsizetype first) const;

    // Marks the messages of each class (same recipients, same size, ...) as
    // archived when enough archived messages not yet used hold that class to
    // cover all of them, and uses up that many; the others are left for the
    // next test.
    template <typename ClassOf, typename Holds>
    static void vouch(QList<const MailMessageRecord*>& messages, QStringList& available, const KeyMessages& archived,
                      QSet<QString>& archivedIDs, ClassOf classOf, Holds holds);

    QList<ArchivedEmailRecord> m_records;
    QList<ArchivedEntry> m_entries;
    QHash<QString, qsizetype> m_first; // by stable key: position + 1 of its first record
    std::vector<qsizetype> m_next;
};

} // namespace ArchiveKeys
