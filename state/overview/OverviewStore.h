#pragma once

#include "mailstore/PartialMessages.h"
#include "state/LibrarySnapshot.h"
#include "state/overview/ArchivedOverview.h"
#include "state/StateJobs.h"

#include <QObject>

#include <memory>
#include <optional>

// The messages downloaded only in part that hold an account's year back, as
// the mail client's index lists them, read on request.
struct PartialMessageListing {
    enum class State { none, reading, read, failed };
    QStringList accountPrefixes;
    int year = 0;
    State state = State::none;
    QList<MailDataScanner::PartialMessage> messages;
    bool operator==(const PartialMessageListing&) const = default;
};

// The archived overview as last worked out: the groups and their figures,
// computed on the utility pool whenever the archived entries, the accounts,
// the merge rules, the presence results or the scan's statistics change, and
// kept for the page to show at once. Reading never starts work.
class OverviewStore final : public QObject {
    Q_OBJECT
public:
    // The groups are built from the library's entries: a new library (a
    // new version) builds them again, one that is already shown does not.
    struct GroupInputs {
        SharedLibrary library = LibrarySnapshots::empty(QString());
        QList<MailDataScanner::MailAccount> accounts;
        QHash<QString, QString> mergeRules;
        // The same library, accounts and rules.
        bool sameAs(const GroupInputs& other) const
        {
            return library->version == other.library->version && accounts == other.accounts
                && mergeRules == other.mergeRules;
        }
    };
    struct Overview {
        QList<ArchivedOverview::Group> groups;
        ArchivedOverview::Figures figures;
    };

    explicit OverviewStore(QObject* parent = nullptr);
    ~OverviewStore() override;

    const QList<ArchivedOverview::Group>& groups() const { return m_overview.groups; }
    const ArchivedOverview::Figures& figures() const { return m_overview.figures; }
    const ArchivedOverview::StatusInputs& statusInputs() const { return m_statusInputs; }
    // The messages of all groups shown, and the sidebar row's subtitle made
    // of it: both follow the published groups, not the archived entries of
    // the moment.
    qint64 archivedCount() const { return m_archivedCount; }
    QString sidebarSubtitle() const { return ArchivedOverview::sidebarSubtitle(m_archivedCount); }
    const QList<MailDataScanner::MailAccount>& accounts() const { return m_groupInputs.accounts; }
    // Grows with every new overview published.
    int revision() const { return m_revision; }
    // A computation is under way; what is shown is the previous one.
    bool computing() const { return m_compute.isRunning(); }
    // The figures shown were worked out from the inputs of the moment: none
    // changed since, and no computation is due or under way.
    bool figuresCurrent() const
    {
        return !m_scheduled && !computing() && m_builtGroupInputs && m_builtGroupInputs->sameAs(m_groupInputs)
            && m_builtStatusGeneration == m_statusGeneration;
    }
    int runningJobCount() const { return m_jobs.runningCount(); }

    // Each schedules one computation after the current event, so the changes
    // of one moment are worked out together.
    void setGroupInputs(GroupInputs inputs);
    void setStatusInputs(ArchivedOverview::StatusInputs inputs);

    // The mail folder the listings are read from.
    void setMailRootPath(QString path) { m_mailRootPath = std::move(path); }
    // The listing last asked for, as far as it is read.
    const PartialMessageListing& partialMessages() const { return m_partialMessages; }
    // Reads which messages of the accounts (their statistics prefixes) and
    // year the mail client downloaded only in part, on the user's pool; a
    // listing under way for other accounts or years is dropped.
    void readPartialMessages(QStringList accountPrefixes, int year);

signals:
    void partialMessagesChanged();
    void overviewChanged();
    void archivedCountChanged();
    void computingChanged();

private:
    void scheduleCompute();
    void startCompute();

    GroupInputs m_groupInputs;
    ArchivedOverview::StatusInputs m_statusInputs;
    // The inputs the groups shown were built from (none before the first).
    std::optional<GroupInputs> m_builtGroupInputs;
    // Generation of the status inputs, and of those the figures shown were
    // worked out from: they come from the presence overlay and the scan's
    // statistics, which share no version.
    quint64 m_statusGeneration = 1;
    quint64 m_builtStatusGeneration = 0;
    bool m_scheduled = false;
    Overview m_overview;
    int m_revision = 0;
    qint64 m_archivedCount = 0;
    QString m_mailRootPath;
    PartialMessageListing m_partialMessages;
    StateJobs::JobHost m_jobs{this};
    StateJobs::JobSlot m_compute;
    StateJobs::JobSlot m_partialRead;
};
