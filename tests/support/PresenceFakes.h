#pragma once

#include "mailstore/PresenceChecks.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace Fixtures {

// A scripted index's answer to the Message-ID question: the keys of the
// targets whose normalized Message-ID it holds; absent when it cannot tell.
inline std::optional<QSet<QString>> presentWithIDs(const QList<MailDataScanner::MessageIDPresenceTarget>& targets,
                                                   const std::optional<QSet<QString>>& ids)
{
    if (!ids)
        return std::nullopt;
    QSet<QString> present;
    for (const MailDataScanner::MessageIDPresenceTarget& target : targets) {
        if (ids->contains(target.normalizedID))
            present.insert(target.key);
    }
    return present;
}

} // namespace Fixtures
