#pragma once

#include "records/CorvaneModels.h"
#include "state/ScanStatistics.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <limits>
#include <memory>
#include <mutex>

// The scanned messages as the list store published them, with each id's
// position. Never changed once published (previews are kept beside it):
// whoever holds it shares it by pointer and reads it from any thread. Each
// list made has a version of its own, larger than every earlier one, so two
// holders of the same version hold the same list.
struct ScannedList {
    ScannedList() = default;
    ScannedList(QList<MailMessageRecord> messages, QHash<QString, qsizetype> positionsByID, quint64 version)
        : messages(std::move(messages))
        , positionsByID(std::move(positionsByID))
        , version(version)
    {
    }

    QList<MailMessageRecord> messages;
    // Each id's position in messages (of records sharing an id, the last).
    QHash<QString, qsizetype> positionsByID;
    quint64 version = 0;

    static QHash<QString, qsizetype> positionsOf(const QList<MailMessageRecord>& messages);

    // The statistics' facts of the list, with every message's local year:
    // worked out by the first figure that asks (the list's figures and its
    // availability pass start side by side), the others wait for them.
    const ScanStatistics::ListFacts& facts() const;

private:
    struct Facts {
        std::once_flag once;
        ScanStatistics::ListFacts facts;
    };
    std::unique_ptr<Facts> m_facts = std::make_unique<Facts>();
};

using SharedScannedList = std::shared_ptr<const ScannedList>;

// Which messages of one scanned list have their files on this machine, and
// the local calendar year of each dated one, as one availability pass (or
// the scan cache) found them. Never changed once published; a version of its
// own, and the version of the list it belongs to.
struct LocalAvailability {
    QSet<QString> localIDs;
    QHash<QString, int> years;
    quint64 listVersion = 0;
    // 0: nothing is known yet.
    quint64 version = 0;
    // The same by position in the list, where the pass that found them kept
    // them (empty otherwise): whether each message is here, and its year
    // (noYear where `years` has none). Readers of the whole list test each
    // message here instead of hashing its id.
    std::vector<char> localAt;
    std::vector<int> yearAt;
    static constexpr int noYear = std::numeric_limits<int>::min();

    bool isOf(const ScannedList& list) const { return version != 0 && listVersion == list.version; }
    // Whether localAt and yearAt hold `list`'s messages.
    bool positionsOf(const ScannedList& list) const
    {
        return isOf(list) && localAt.size() == size_t(list.messages.size()) && yearAt.size() == localAt.size();
    }
};

using SharedAvailability = std::shared_ptr<const LocalAvailability>;

namespace ScannedLists {

// Publishes a list under a new version; the last holder frees it on the utility pool.
SharedScannedList make(QList<MailMessageRecord> messages, QHash<QString, qsizetype> positionsByID);
SharedScannedList make(QList<MailMessageRecord> messages);
// The empty list, version 0, before anything was scanned.
const SharedScannedList& empty();

// What is known of the files of the list of `listVersion`, under a new version.
SharedAvailability availability(quint64 listVersion, QSet<QString> localIDs, QHash<QString, int> years);
// The same with the facts by position in the list (LocalAvailability::localAt, yearAt).
SharedAvailability availability(quint64 listVersion, QSet<QString> localIDs, QHash<QString, int> years,
                                std::vector<char> localAt, std::vector<int> yearAt);
// Nothing known yet, version 0.
const SharedAvailability& unknownAvailability();

} // namespace ScannedLists
