// Presence of archived originals in the mail client. Owned by the archive
// side; what stands here is the minimum the change rules need until the live
// check lands.
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::markArchivedOriginalPresenceStale()
{
    m_archivedOriginalPresenceTask.cancel();
    ++m_archivedOriginalPresenceInputRevision;
    m_archivedOriginalPresenceSignature.clear();
    publish(m_archivedOriginalPresenceByEntryID, QHash<QString, ArchivedOriginalPresenceStatus>(),
            &CorvaneViewModel::archivedOriginalPresenceByEntryIDChanged);
    publish(m_presenceRevision, m_presenceRevision + 1, &CorvaneViewModel::presenceRevisionChanged);
    publish(m_archivedOriginalPresenceChecking, false, &CorvaneViewModel::archivedOriginalPresenceCheckingChanged);
    publish(m_archivedOriginalPresenceFailureMessage, std::optional<QString>(),
            &CorvaneViewModel::archivedOriginalPresenceFailureMessageChanged);
}

QString CorvaneViewModel::archivedOriginalPresenceSignature(const QList<ArchivedEntry>& entries)
{
    return QString::number(entries.size());
}

void CorvaneViewModel::refreshArchivedOriginalPresenceIfNeeded(bool)
{
}
