/*
 * Makes shared, numbered answers from sets of message IDs.
 */
#include "state/join/ArchivedAnswer.h"

#include "state/SharedSnapshot.h"

#include <atomic>
#include <utility>

namespace ArchivedAnswers {

SharedArchivedAnswer make(QSet<QString> messageIDs)
{
    // Incremented atomically before use: the first answer gets 1, and concurrent calls get
    // different numbers.
    static std::atomic<quint64> lastVersion {0};
    return SharedSnapshots::share(ArchivedAnswer {std::move(messageIDs), ++lastVersion});
}

const SharedArchivedAnswer& none()
{
    // Built on the first call, then shared by all callers.
    static const SharedArchivedAnswer nothing = std::make_shared<const ArchivedAnswer>();
    return nothing;
}

} // namespace ArchivedAnswers
