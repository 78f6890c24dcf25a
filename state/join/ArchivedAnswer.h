#pragma once

#include <QSet>
#include <QString>

#include <memory>

// The join's answer: the ids of the scanned messages the library archives.
// Never changed once published; shared by pointer, so handing it to the
// stores that count with it copies nothing. Each answer made has a version of
// its own, larger than every earlier one: two holders of the same version
// hold the same answer, and a figure worked out from one answer is known to
// be stale once the store holds another.
struct ArchivedAnswer {
    QSet<QString> messageIDs;
    // 0: no answer yet (nothing archived).
    quint64 version = 0;
};

using SharedArchivedAnswer = std::shared_ptr<const ArchivedAnswer>;

namespace ArchivedAnswers {

// Publishes `messageIDs` under a new version; the last holder frees it on the utility pool.
SharedArchivedAnswer make(QSet<QString> messageIDs);
// No answer yet, version 0.
const SharedArchivedAnswer& none();

} // namespace ArchivedAnswers
