#pragma once

#include "records/CorvaneModels.h"
#include "state/StateJobs.h"
#include "state/presence/LastCopyCheck.h"
#include "state/presence/OriginalPresence.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// Whether the originals of the archived messages are still in the mail
// client. The store owns the statuses, the check that works them out and the
// cache they are restored from; it learns the archived entries from whoever
// holds the library (setArchivedEntries) and never reads the library itself.
// GUI thread only; the check runs on the utility pool.
class PresenceStore final : public QObject {
    Q_OBJECT

public:
    explicit PresenceStore(QString mailRootPath, QObject* parent = nullptr);
    ~PresenceStore() override;

    // Published values; each has its own change signal, sent only when the
    // value really changed.
    const QHash<QString, ArchivedOriginalPresenceStatus>& statusesByEntryID() const { return m_statuses; }
    // Goes up by one each time the statuses change.
    int revision() const { return m_revision; }
    bool checking() const { return m_checking; }
    const std::optional<QString>& failureMessage() const { return m_failureMessage; }

    ArchivedOriginalPresenceStatus status(const ArchivedEntry& entry) const
    {
        return m_statuses.value(entry.id(), ArchivedOriginalPresenceStatus::unknown);
    }
    // Changes whenever the entries to check change (a view's refresh key).
    int inputRevision() const { return m_inputRevision; }

    // The archived entries whose originals are looked for, with their
    // signature (OriginalPresence::signature). A new signature drops the
    // statuses shown and stops a check under way.
    void setArchivedEntries(QList<ArchivedEntry> entries, QString signature);
    // Without force: restores the cached statuses of these entries, if any.
    // With force: also asks the mail client's live index.
    void refreshIfNeeded(bool force);
    // The location at rootPath was forgotten: the cache goes (it names the
    // location's path and its messages), and a check of entries that held
    // the location, under way or asked for before the library is loaded
    // again without them, writes nothing.
    void forgetLocation(const QString& rootPath);
    // Tests and the bench put a fake of the mail client's live index here.
    void setSource(std::shared_ptr<OriginalPresence::Source> source);

    // Starts the check of whether `entry` is the last copy of its message,
    // reading the copies that `others` (the locations that can be read now)
    // may hold; `library` is every location's entries. The check belongs to
    // `owner` and answers on this thread; nothing of the library is walked
    // and no file is read here. An original known to be in the mail client
    // needs no check: the answer is there at once.
    LastCopyCheck* checkLastCopy(const ArchivedEntry& entry, const QList<ArchivedEntry>& library,
                                 QList<LastCopy::Location> others, QObject* owner) const;
    // How long a location's drive may take before it is said not to answer.
    void setLastCopyDeadline(std::chrono::milliseconds deadline) { m_lastCopyDeadline = deadline; }

    int runningJobCount() const { return m_jobs.runningCount(); }

signals:
    void statusesByEntryIDChanged();
    void revisionChanged();
    void checkingChanged();
    void failureMessageChanged();

private:
    void markStale();
    void setStatuses(QHash<QString, ArchivedOriginalPresenceStatus> statuses);
    void setChecking(bool checking);
    void setFailureMessage(std::optional<QString> message);
    void applyOutcome(const QString& signature, OriginalPresence::Outcome outcome, qsizetype lookups, qsizetype targets);
    void keepMessages(const QString& signature, std::shared_ptr<const QStringList> messages);

    // The job host comes first so that it is torn down after the slot.
    StateJobs::JobHost m_jobs{this};
    const QString m_mailRootPath;

    QHash<QString, ArchivedOriginalPresenceStatus> m_statuses;
    int m_revision = 0;
    bool m_checking = false;
    std::optional<QString> m_failureMessage;

    QList<ArchivedEntry> m_entries;
    QString m_entriesSignature = OriginalPresence::signature({});
    // The signature of the entries the statuses shown (or being checked) belong to.
    QString m_checkedSignature;
    // Which entries hold one message, for the entries of m_messagesSignature:
    // worked out by the first check of a library, read by the next ones.
    std::shared_ptr<const QStringList> m_messages;
    QString m_messagesSignature;
    int m_inputRevision = 0;
    StateJobs::JobSlot m_checkTask;
    std::shared_ptr<OriginalPresence::Source> m_source;
    std::chrono::milliseconds m_lastCopyDeadline {3000};
};
