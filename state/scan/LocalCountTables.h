#pragma once

#include "records/CorvaneModels.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <limits>
#include <vector>

// Local and archived messages by account key and year: what deletion safety
// is read from. The availability pass counts a table beside its other
// figures; deletion safety counts one again when only the archived messages
// changed.
struct LocalCounts {
    int local = 0;
    int archived = 0;
    bool operator==(const LocalCounts&) const = default;
};
using LocalCountTable = QHash<QString, QHash<int, LocalCounts>>;

namespace LocalCountTables {

// The year of an undated message.
inline constexpr int noYear = std::numeric_limits<int>::min();

// The table of `messages`, each looked up by its id.
LocalCountTable countedByID(const QList<MailMessageRecord>& messages, const QSet<QString>& localIDs,
                            const QHash<QString, int>& years, const QSet<QString>& archivedIDs);
// The same with what is known of each message by its position in the list:
// on this machine, archived, and its year (noYear for none).
LocalCountTable countedByPosition(const QList<MailMessageRecord>& messages, const std::vector<char>& localAt,
                                  const std::vector<int>& yearAt, const std::vector<char>& archivedAt);

} // namespace LocalCountTables
