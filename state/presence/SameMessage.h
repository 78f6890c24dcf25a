#pragma once

#include "platform/RegularFileRead.h"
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

// Whether a record of another location may be a copy of this one's message,
// from the records alone: another location, the same size, and one key,
// one numbered row or one kept digest. Only such a record is ever read to
// tell.
bool mayHoldSameMessage(const ArchivedEntry& one, const ArchivedEntry& other);

// The digests of the copies as the presence check compares them: the one
// kept with the record, else the one worked out once for the file at its
// path, size and modification time and kept for as long as the application
// runs, else read now. None when the copy cannot be read inside its location.
class CopyDigests {
public:
    std::optional<QByteArray> of(const ArchivedEntry& entry);

private:
    QHash<QString, std::optional<QByteArray>> m_digests; // by entry id
};

// The copy's file read whole inside its location; none when it is gone, not
// a regular file, cannot be read or is larger than any message. Asks the
// drive: never on the window's thread.
std::optional<RegularFileRead::Result> readCopy(const QString& rootPath, const QString& relativePath);

// The digest of the copy's bytes as its file holds them now, read whole
// inside its location; none when it is gone, not a regular file, cannot be
// read or is larger than any message. Asks the drive: never on the window's
// thread.
std::optional<QByteArray> digestReadNow(const ArchivedEntry& entry);

// Whether two records of different locations hold the same message, for the
// presence check: the same numbered row, or the same bytes by their digests
// (CopyDigests). Reads a copy only where its record keeps no digest and no
// digest of its file is known yet.
bool holdSameMessage(const ArchivedEntry& one, const ArchivedEntry& other, CopyDigests& digests);

// The message each entry stands for, in the entries' order: entries of
// different locations that hold the same message share one text, every
// other entry has its own. Empty when every entry is of one location: each
// is then a message of its own.
QStringList messagesOf(const QList<ArchivedEntry>& entries);

} // namespace SameMessage
