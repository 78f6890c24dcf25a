#pragma once

#include "records/CorvaneModels.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Whether two archived records are copies of one message. A record's id is
// a content key (the second, the sender, the subject, a variant's number)
// that is unique only inside its own location, and the messages of one key
// are numbered in the order one archive met them: the same id in two
// locations may be two different messages, and one message may carry
// different ids there. Two records hold the same message only where the
// mail client's index gave them the same row (its number with everything
// else it kept, of the same store), or where their copies hold the same
// bytes. A copy that cannot be read holds no message that way.
namespace SameMessage {

// What the index kept for a record's original, as one text, where it kept a
// number for it; empty otherwise: values without a number may be those of
// twins that the index keeps alike.
QString numberedIdentityKey(const ArchivedEmailRecord& record);

// Whether each entry, in the entries' order, is one of several variants of a
// message (records whose copies differed) that one archive run gave one
// numbered row: runs made before each variant kept the row its bytes came
// from gave every variant the first one's. Such a row is no variant's own:
// it tells neither which of them is still in the mail client nor which
// records elsewhere hold the same message.
std::vector<bool> variantsOfSharedRows(const QList<ArchivedEntry>& entries);

// The digests of copies read so far, so that one check reads each copy once.
class CopyDigests {
public:
    // Absent when the copy cannot be read inside its location.
    std::optional<QByteArray> of(const ArchivedEntry& entry);

private:
    QHash<QString, std::optional<QByteArray>> m_digests; // by entry id
};

// Whether two records of different locations hold the same message. Reads
// the two copies only where they were archived under one key and their sizes
// agree.
bool holdSameMessage(const ArchivedEntry& one, const ArchivedEntry& other, CopyDigests& digests);

// The message each entry stands for, in the entries' order: entries of
// different locations that hold the same message share one text, every other
// entry has its own. Reads copies only of entries of one key and size across
// locations.
QStringList messagesOf(const QList<ArchivedEntry>& entries);

} // namespace SameMessage
