/*
 * Keeps the presence statuses shown for the archived entries and refreshes them in two stages:
 * first from a cache keyed by the entries' signature, then, when forced, by a job on the utility
 * pool that asks the live index. New entries, or a forgotten location they held, clear what is
 * shown and stop the running check. The job works on copies and hands its outcome back to
 * applyOutcome, which accepts it only while m_checkedSignature still names the entries it was
 * started for. A refresh therefore has to follow setArchivedEntries before any status appears.
 */
#include "state/presence/PresenceStore.h"

#include "archive/LocationPathKeys.h"
#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneStores.h"
#include "state/StoreField.h"

#include <algorithm>
#include <utility>

PresenceStore::PresenceStore(QString mailRootPath, QObject* parent)
    : QObject(parent)
    , m_mailRootPath(std::move(mailRootPath))
{
}

// A check under way is asked to stop and never waited for.
PresenceStore::~PresenceStore()
{
    // The entries can be the last references to a large library.
    Tasks::releaseOnPool(std::move(m_entries));
}

void PresenceStore::setStatuses(QHash<QString, ArchivedOriginalPresenceStatus> statuses)
{
    // The revision rises only when publish reports a change, so setting equal statuses moves
    // neither value.
    if (StoreField::publish(this, m_statuses, std::move(statuses), &PresenceStore::statusesByEntryIDChanged))
        StoreField::publish(this, m_revision, m_revision + 1, &PresenceStore::revisionChanged);
}

void PresenceStore::setChecking(bool checking)
{
    StoreField::publish(this, m_checking, checking, &PresenceStore::checkingChanged);
}

void PresenceStore::setFailureMessage(std::optional<QString> message)
{
    StoreField::publish(this, m_failureMessage, std::move(message), &PresenceStore::failureMessageChanged);
}

void PresenceStore::setSource(std::shared_ptr<OriginalPresence::Source> source)
{
    // Taken up by the next forced refresh; a check already running holds its own reference to the
    // source it started with.
    m_source = std::move(source);
}

LastCopyCheck* PresenceStore::checkLastCopy(const ArchivedEntry& entry, const QList<ArchivedEntry>& library,
                                            QList<LastCopy::Location> others, QObject* owner) const
{
    // The original is in the mail client: this copy is not the last one.
    if (status(entry) == ArchivedOriginalPresenceStatus::present)
        return new LastCopyCheck(LastCopy::Verdict {false, {}}, owner);
    // Missing and unknown originals both come here: only a definite "present" spares the
    // comparison with the other copies.
    return new LastCopyCheck(entry, library, std::move(others), m_lastCopyDeadline, owner);
}

void PresenceStore::setArchivedEntries(QList<ArchivedEntry> entries, QString signature)
{
    // Freeing a library of 100,000 entries takes the GUI thread tens of
    // milliseconds; the last reference may be this one, so it goes on the pool.
    Tasks::releaseOnPool(std::exchange(m_entries, std::move(entries)));
    // The new list is kept even when the signature is the same, but the statuses and a running
    // check then stand, since they belong to the same entries.
    if (signature == m_entriesSignature)
        return;
    m_entriesSignature = std::move(signature);
    markStale();
}

void PresenceStore::forgetLocation(const QString& rootPath)
{
    const QString canonical = LocationPathKeys::canonicalPath(rootPath);
    QHash<QString, bool> ofLocation; // by an entry's root as written
    const bool held = std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const ArchivedEntry& entry) {
        // Each distinct root is made canonical once: 100,000 entries in two locations cost at most
        // two conversions, not 100,000.
        auto known = ofLocation.constFind(entry.locationRootPath);
        if (known == ofLocation.cend())
            known = ofLocation.insert(entry.locationRootPath,
                                      LocationPathKeys::canonicalPath(entry.locationRootPath) == canonical);
        return *known;
    });
    if (held) {
        // Until the library comes again without the location there is
        // nothing to check.
        Tasks::releaseOnPool(std::exchange(m_entries, {}));
        // The signature has to match the emptied list, so that a non-empty library arriving later
        // differs from it and goes through markStale again.
        m_entriesSignature = OriginalPresence::signature({});
        markStale();
    }
    // The cache is removed even when no entry held the location. The job has no slot, so
    // cancelling m_checkTask does not touch it, and its ticket is taken here, at the time of the
    // request, not when the pool gets to it.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [ticket = ArchivedOriginalPresenceCacheStore::ticket()](StateJobs::JobContext&) {
            ArchivedOriginalPresenceCacheStore::remove(ticket);
        },
        [] {});
}

void PresenceStore::markStale()
{
    // The check is cancelled and its signature cleared before the setters below send their
    // signals. The cleared signature also makes applyOutcome drop a late outcome and keeps the
    // next unforced refresh from returning early.
    m_checkTask.cancel();
    ++m_inputRevision;
    m_checkedSignature.clear();
    setStatuses({});
    setChecking(false);
    setFailureMessage(std::nullopt);
}

void PresenceStore::refreshIfNeeded(bool force)
{
    const QString signature = m_entriesSignature;
    // An unforced call for entries already handled leaves a running check alone; a forced one goes
    // on and replaces it.
    if (!force && signature == m_checkedSignature)
        return;
    m_checkTask.cancel();
    // Set before the job starts, because applyOutcome compares against it: if entries A are being
    // checked and B arrive, A's outcome no longer matches and is dropped.
    m_checkedSignature = signature;
    if (m_entries.isEmpty()) {
        setStatuses({});
        setChecking(false);
        setFailureMessage(std::nullopt);
        return;
    }
    // The cache is read only when nothing is shown, so it cannot overwrite newer answers. This has
    // to come before the inputs are built: restored statuses go in as the previous ones, which an
    // entry keeps when no question answers for it.
    if (m_statuses.isEmpty()) {
        std::optional<QHash<QString, ArchivedOriginalPresenceStatus>> cached;
        try {
            cached = ArchivedOriginalPresenceCacheStore::load(signature);
        } catch (const CacheStoreError&) {
            // An unreadable cache counts as an empty one; the live check can still run.
            cached.reset();
        }
        if (cached && !cached->isEmpty()) {
            const qsizetype restored = cached->size();
            setStatuses(std::move(*cached));
            MailPerformanceLog::mark(QStringLiteral("archived-original-presence restored cached result entries=")
                                     + QString::number(restored));
        }
    }
    if (!force) {
        setChecking(false);
        return;
    }
    setChecking(true);
    setFailureMessage(std::nullopt);

    OriginalPresence::Inputs inputs = OriginalPresence::inputs(m_entries, m_statuses);
    // Worked-out messages are reused only under the signature they were stored with; otherwise the
    // check has to group the entries itself.
    if (m_messagesSignature == signature)
        inputs.messages = m_messages;
    std::shared_ptr<OriginalPresence::Source> source = m_source;
    if (!source)
        source = std::shared_ptr<OriginalPresence::Source>(OriginalPresence::makeMailStoreSource());
    // Everything the job needs is captured by value, the shared source included, so the work on
    // the pool reads no member of the store. The cache ticket is likewise taken before the job is
    // queued.
    StateJobs::start(
        m_jobs, &m_checkTask, Tasks::utilityPool(),
        [inputs, mailRoot = m_mailRootPath, source, signature,
         ticket = ArchivedOriginalPresenceCacheStore::ticket()](StateJobs::JobContext& job) {
            OriginalPresence::Outcome outcome = OriginalPresence::check(*source, mailRoot, inputs, job.control());
            // A failed check saves nothing, so it does not replace cached answers with an empty
            // set. A failed save is ignored: the statuses are still shown, only not kept for a
            // later restore.
            if (!outcome.failed()) {
                try {
                    ArchivedOriginalPresenceCacheStore::save(signature, outcome.statuses, ticket);
                } catch (const CacheStoreError&) {
                }
            }
            if (!outcome.failed())
                MailPerformanceLog::mark(
                    QStringLiteral("archived-original-presence checked entries=")
                    + QString::number(inputs.lookups.size()) + QStringLiteral(" present-by-message-id=")
                    + QString::number(outcome.presentByMessageID) + QStringLiteral(" present-by-content=")
                    + QString::number(outcome.presentByContent) + QStringLiteral(" present-by-index-row=")
                    + QString::number(outcome.presentByIndexIdentity) + QStringLiteral(" of ")
                    + QString::number(outcome.identityTargetsAsked));
            if (outcome.usedContent())
                MailPerformanceLog::mark(QStringLiteral("archived-original-presence content-match fallback entries=")
                                         + QString::number(inputs.lookups.size()) + QStringLiteral(" matchable=")
                                         + QString::number(outcome.contentTargetsAsked));
            return outcome;
        },
        [this, signature, lookups = inputs.lookups.size(),
         targets
         = std::count_if(inputs.lookups.cbegin(), inputs.lookups.cend(), [](const OriginalPresence::Lookup& lookup) {
               // Counts the entries with a usable Message-ID, solely for the log line of a failed
               // check.
               return lookup.normalizedID.has_value();
           })](OriginalPresence::Outcome outcome) { applyOutcome(signature, std::move(outcome), lookups, targets); });
}

void PresenceStore::keepMessages(const QString& signature, std::shared_ptr<const QStringList> messages)
{
    // An outcome without messages leaves the earlier list and its signature paired as they were.
    if (!messages)
        return;
    // The last reference to a large list may be this one.
    Tasks::releaseOnPool(std::exchange(m_messages, std::move(messages)));
    m_messagesSignature = signature;
}

void PresenceStore::applyOutcome(const QString& signature, OriginalPresence::Outcome outcome, qsizetype lookups,
                                 qsizetype targets)
{
    if (m_checkedSignature != signature)
        return;
    // Done before the outcome is judged, so that a failed check which carries the messages still
    // spares the next one that work.
    keepMessages(signature, std::move(outcome.messages));
    setChecking(false);
    if (!outcome.failed()) {
        setStatuses(std::move(outcome.statuses));
        setFailureMessage(std::nullopt);
        return;
    }
    // Nothing was answered: what is shown stays, and with nothing shown the
    // user reads why instead of a verdict.
    std::optional<QString> message;
    if (m_statuses.isEmpty())
        message = OriginalPresence::failureMessage(outcome.readable);
    setFailureMessage(std::move(message));
    MailPerformanceLog::mark(QStringLiteral("archived-original-presence failed reason=")
                             + OriginalPresence::failureReason(outcome.readable) + QStringLiteral(" entries=")
                             + QString::number(lookups) + QStringLiteral(" targets=") + QString::number(targets));
}
