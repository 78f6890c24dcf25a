// Presence of archived originals in the mail client.
#include "state/CorvaneViewModel.h"

#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneStores.h"

// The map is replaced as a whole, not merged, so an entry missing from statuses reads as unknown
// again. The revision goes up by one on each call, even when the new map equals the old one.
void CorvaneViewModel::setArchivedOriginalPresenceByEntryID(const QHash<QString, ArchivedOriginalPresenceStatus>& statuses)
{
    publish(m_archivedOriginalPresenceByEntryID, statuses, &CorvaneViewModel::archivedOriginalPresenceByEntryIDChanged);
    // Raised after the map is stored, so whoever reacts to the new revision reads the new
    // statuses.
    publish(m_presenceRevision, m_presenceRevision + 1, &CorvaneViewModel::presenceRevisionChanged);
}

// Forgets what was found out about presence and starts no check itself. The next unforced refresh
// can then get past its signature comparison and look in the cache again.
void CorvaneViewModel::markArchivedOriginalPresenceStale()
{
    m_archivedOriginalPresenceTask.cancel();
    publish(m_archivedOriginalUnknownConfirming, false, &CorvaneViewModel::archivedOriginalUnknownConfirmingChanged);
    ++m_archivedOriginalPresenceInputRevision;
    // A check still running captured the signature it was started with. Once this one is empty the
    // two differ, and the result handler drops a late answer.
    m_archivedOriginalPresenceSignature.clear();
    setArchivedOriginalPresenceByEntryID({});
    publish(m_archivedOriginalPresenceChecking, false, &CorvaneViewModel::archivedOriginalPresenceCheckingChanged);
    publish(m_archivedOriginalPresenceFailureMessage, std::optional<QString>(),
            &CorvaneViewModel::archivedOriginalPresenceFailureMessageChanged);
}

QString CorvaneViewModel::archivedOriginalPresenceSignature(const QList<ArchivedEntry>& entries)
{
    return OriginalPresence::signature(entries);
}

// An entry without an answer reads as unknown, which is not a verdict that the original is gone.
ArchivedOriginalPresenceStatus CorvaneViewModel::archivedOriginalPresenceStatus(const ArchivedEntry& entry) const
{
    return m_archivedOriginalPresenceByEntryID.value(entry.id(), ArchivedOriginalPresenceStatus::unknown);
}

// A running check holds its own shared pointer, so a new source takes effect with the next forced
// check. A null source makes that check use the mail store source.
void CorvaneViewModel::setPresenceSource(std::shared_ptr<OriginalPresence::Source> source)
{
    m_presenceSource = std::move(source);
}

// Without force this only brings back cached statuses for a changed set of entries; the check
// against the mail happens on a forced call. A forced call cancels the running check and starts
// over even when the signature is unchanged.
void CorvaneViewModel::refreshArchivedOriginalPresenceIfNeeded(bool force)
{
    const QString signature = m_archivedEntriesPresenceSignature;
    if (!force && signature == m_archivedOriginalPresenceSignature)
        return;
    m_archivedOriginalPresenceTask.cancel();
    // Recorded before the job starts, because the result handler compares its captured signature
    // with this field. It also makes the next unforced call for the same entries return above.
    m_archivedOriginalPresenceSignature = signature;
    // With no entries there is nothing to check, so even a forced call ends here, with the
    // statuses, the flag and the message cleared.
    if (m_archivedEntries.isEmpty()) {
        setArchivedOriginalPresenceByEntryID({});
        publish(m_archivedOriginalPresenceChecking, false, &CorvaneViewModel::archivedOriginalPresenceCheckingChanged);
        publish(m_archivedOriginalPresenceFailureMessage, std::optional<QString>(),
                &CorvaneViewModel::archivedOriginalPresenceFailureMessageChanged);
        return;
    }
    // The cache is read only when no statuses are held, so cached ones do not replace those
    // already shown. Statuses held from an earlier set of entries stay until a forced check
    // answers.
    if (m_archivedOriginalPresenceByEntryID.isEmpty()) {
        std::optional<QHash<QString, ArchivedOriginalPresenceStatus>> cached;
        try {
            cached = ArchivedOriginalPresenceCacheStore::load(signature);
        } catch (const CacheStoreError&) {
            // A cache that cannot be read counts as no cache.
            cached.reset();
        }
        if (cached && !cached->isEmpty()) {
            setArchivedOriginalPresenceByEntryID(*cached);
            MailPerformanceLog::mark(QStringLiteral("archived-original-presence restored cached result entries=")
                                     + QString::number(cached->size()));
        }
    }
    // The cancel above may have ended a running check, so the flag it raised is lowered here.
    if (!force) {
        publish(m_archivedOriginalPresenceChecking, false, &CorvaneViewModel::archivedOriginalPresenceCheckingChanged);
        return;
    }
    publish(m_archivedOriginalPresenceChecking, true, &CorvaneViewModel::archivedOriginalPresenceCheckingChanged);
    publish(m_archivedOriginalPresenceFailureMessage, std::optional<QString>(),
            &CorvaneViewModel::archivedOriginalPresenceFailureMessageChanged);

    // Built after the cache lookup, so statuses restored a moment ago go into the check too. The
    // job works on these captured values and does not touch the object.
    const OriginalPresence::Inputs inputs = OriginalPresence::inputs(m_archivedEntries, m_archivedOriginalPresenceByEntryID);
    const QString mailRoot = m_mailRootURL;
    std::shared_ptr<OriginalPresence::Source> source = m_presenceSource;
    if (!source)
        source = std::shared_ptr<OriginalPresence::Source>(OriginalPresence::makeMailStoreSource());
    StateJobs::start(
        m_jobs, &m_archivedOriginalPresenceTask, Tasks::utilityPool(),
        [inputs, mailRoot, source, signature](StateJobs::JobContext&) {
            OriginalPresence::Outcome outcome = OriginalPresence::check(*source, mailRoot, inputs);
            // A failed check is not saved, so it cannot overwrite an earlier answer for the same
            // signature. If saving itself fails, only the cache is lost and the outcome is still
            // returned.
            if (outcome.path != OriginalPresence::Outcome::Path::failed) {
                try {
                    ArchivedOriginalPresenceCacheStore::save(signature, outcome.statuses);
                } catch (const CacheStoreError&) {
                }
            }
            if (outcome.path == OriginalPresence::Outcome::Path::content)
                MailPerformanceLog::mark(QStringLiteral("archived-original-presence content-match fallback entries=")
                                         + QString::number(inputs.lookups.size()) + QStringLiteral(" matchable=")
                                         + QString::number(inputs.contentTargets.size()));
            return outcome;
        },
        [this, signature, lookups = inputs.lookups.size(), targets = inputs.messageIDs.size()](OriginalPresence::Outcome outcome) {
            // The entries changed or the statuses were marked stale while the check ran: the
            // answer belongs to another set, and the flag and message are left to whoever changed
            // the signature.
            if (m_archivedOriginalPresenceSignature != signature)
                return;
            publish(m_archivedOriginalPresenceChecking, false, &CorvaneViewModel::archivedOriginalPresenceCheckingChanged);
            if (outcome.path != OriginalPresence::Outcome::Path::failed) {
                setArchivedOriginalPresenceByEntryID(outcome.statuses);
                publish(m_archivedOriginalPresenceFailureMessage, std::optional<QString>(),
                        &CorvaneViewModel::archivedOriginalPresenceFailureMessageChanged);
                return;
            }
            // Nothing was answered: what is shown stays, and with nothing shown
            // the user reads why instead of a verdict.
            std::optional<QString> message;
            if (m_archivedOriginalPresenceByEntryID.isEmpty())
                message = OriginalPresence::failureMessage(outcome.readable);
            publish(m_archivedOriginalPresenceFailureMessage, message,
                    &CorvaneViewModel::archivedOriginalPresenceFailureMessageChanged);
            MailPerformanceLog::mark(QStringLiteral("archived-original-presence failed reason=")
                                     + OriginalPresence::failureReason(outcome.readable) + QStringLiteral(" entries=")
                                     + QString::number(lookups) + QStringLiteral(" targets=") + QString::number(targets));
        });
}
