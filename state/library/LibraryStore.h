#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "state/ArchiveAccountScope.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveRuns.h"
#include "state/LibrarySnapshot.h"
#include "state/StateJobs.h"
#include "state/library/LibraryOpenAction.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ArchivedJoin;
class MailSearchIndex;
struct ArchiveLibraryIndex;

namespace Platform {
class Preferences;
}

// How showing an archived message's original in the mail client ended.
enum class LocateOriginalOutcome {
    opened,
    // The mail client's live index has no local original to open.
    notFound,
    // There is no mail client on this system: nothing was asked of it.
    noMailApplication,
};

// The archive library: its load from every location (with its gate and
// generations), its snapshot file, the published library (one immutable
// LibrarySnapshot of entries and base ids, with its version), the destination index, the
// library's filters, search, body texts and Cc lines, deleting a copy,
// forgetting a location, locating an original, the body-text repair, and the
// account merge rules the library's account filter groups by. GUI thread
// only; the work runs on the application's pools.
//
// What it needs from elsewhere comes through setters (the destination, the
// listed locations, the accounts) and the remembered roots through a source
// read when a load starts; what others act on goes out as signals (the roots
// and locations a load found, a location forgotten, the snapshot shown, the
// rules saved). Which scanned messages the library archives is the join's
// (ArchivedJoin): the store hands it each new library with the match its
// load worked out. Derived stores take library() and key on its version.
class LibraryStore final : public QObject {
    Q_OBJECT

public:
    struct Setup {
        QString homeDirectory;
        QString mailRootPath;
        // Null: the application's preferences.
        Platform::Preferences* preferences = nullptr;
        // Now, in UTC. Empty: the system clock.
        std::function<QDateTime()> clock;
        // Outlives the store.
        ArchivedJoin* join = nullptr;
        // How long a load waits for one location's drive.
        std::chrono::milliseconds locationDeadline = ArchiveLibraryLoading::locationDeadline;
    };
    explicit LibraryStore(Setup setup, QObject* parent = nullptr);
    ~LibraryStore() override;

    // Published values, each signalled only when it really changed.
    const std::optional<EmailArchiveIndex>& emailArchiveIndex() const { return m_emailArchiveIndex; }
    // The library published last (never null: the empty library, version 0,
    // until the first one). Its entries and base ids change together.
    const SharedLibrary& library() const { return m_library; }
    const QList<ArchivedEntry>& archivedEntries() const { return m_library->entries; }
    const QSet<QString>& archivedEmailBaseIDs() const { return m_library->baseIDs; }
    const std::optional<QString>& libraryLocationFilter() const { return m_libraryLocationFilter; }
    const std::optional<QString>& libraryAccountFilter() const { return m_libraryAccountFilter; }
    const std::optional<QString>& libraryMailboxFilter() const { return m_libraryMailboxFilter; }
    const QHash<QString, QString>& archiveAccountMergeRules() const { return m_archiveAccountMergeRules; }
    const std::optional<EmailArchiveProgress>& bodyIndexProgress() const { return m_bodyIndexProgress; }
    int bodyIndexEpoch() const { return m_bodyIndexEpoch; }
    bool isIndexingBody() const { return m_bodyIndexProgress.has_value(); }
    // Connected locations whose search database lacked rows for some of their
    // records when the library was loaded (it lives in the application
    // folder, and a location chosen again, another computer or a cleared
    // folder starts without it): their rows are being added in the
    // background, and until then a search cannot find their mail. Root paths,
    // in the library's order.
    const QStringList& unindexedLocations() const { return m_unindexedLocations; }
    // The presence signature of the archived entries (OriginalPresence::signature).
    const QString& presenceSignature() const { return m_library->presenceSignature; }
    // The archived entries' sizes summed, worked out where they were built.
    qint64 archivedBytes() const { return m_library->archivedBytes; }
    // The library index of the published entries, accounts, merge rules and
    // locations, built on the user pool whenever one of them changes (never
    // null: the empty index until the first build). It lags the entries by
    // one build; libraryIndexSignature() names the inputs it is due for.
    std::shared_ptr<const ArchiveLibraryIndex> libraryIndex() const { return m_libraryIndex; }
    QString libraryIndexSignature() const;

    // Inputs.
    void setTransferDestination(const std::optional<QString>& destination);
    void setArchiveLocations(const QList<ArchiveLocation>& locations);
    // The remembered roots: every load reads them besides the destination.
    void setKnownRoots(const QStringList& roots);
    void setAvailableAccounts(const QList<MailDataScanner::MailAccount>& accounts);

    // Written by views.
    void setLibraryLocationFilter(const std::optional<QString>& rootPath);
    void setLibraryAccountFilter(const std::optional<QString>& scopeKey);
    void setLibraryMailboxFilter(const std::optional<QString>& mailbox);
    // Seeds for tests and tw-shots, published at once. setArchivedEntries
    // works the base-id map and the presence signature out on the calling
    // thread; the application's own loads (live and snapshot) make both on
    // the pool and publish the same way, so a large library never waits for
    // them on the GUI thread.
    void setArchivedEmailBaseIDs(const QSet<QString>& ids);
    void setArchivedEntries(const QList<ArchivedEntry>& entries);
    // A seed of unindexedLocations(); the next load works them out anew.
    void setUnindexedLocations(const QStringList& roots);

    // Loading. The live load reads every location on the user pool; the
    // snapshot is shown at start unless a library is loaded or was shown.
    void loadEmailArchiveIndex(bool force);
    void loadCachedArchiveLibraryIfNeeded();
    void saveLibrarySnapshot();

    // The first entry of a stable key; nothing is read from disk.
    std::optional<ArchivedEntry> entryForBaseID(const QString& baseID) const;
    // What the last load found of each location's folder (nothing is looked
    // at on the calling thread): its drive did not answer in time, and its
    // messages are listed as its index copy has them; or the folder is there
    // but not one of its copies. A drive that answers later is read again.
    const QSet<QString>& unansweredLocations() const { return m_unansweredLocations; }
    bool locationAnswering(const QString& rootPath) const { return !m_unansweredLocations.contains(rootPath); }
    bool archiveLocationContentMissing(const QString& rootPath) const
    {
        return m_contentMissingLocations.contains(rootPath);
    }

    // Operations. Answers arrive on the GUI thread through the callback; a
    // search answer is dropped when a newer search has started.
    void searchArchive(const QString& query, std::function<void(QSet<QString>)> done);
    void indexedBody(const ArchivedEmailRecord& record, std::function<void(std::optional<QString>)> done);
    void prepareIndexedBody(const ArchivedEmailRecord& record, const QString& archiveRootPath,
                            std::function<void(std::optional<QString>)> done);
    void ccRecipients(const ArchivedEmailRecord& record, const QString& archiveRootPath,
                      std::function<void(std::optional<QString>)> done);
    // `refused` hears why nothing was deleted.
    void deleteArchivedEntry(const ArchivedEntry& entry, std::function<void(QString)> refused = {});
    void forgetLocation(const QString& rootPath);
    // Forgets the location only when its folder, or every file of it, is
    // gone after all: a folder whose files came back is kept. The look runs
    // on the user pool; a hung mount never holds the window.
    void forgetLocationIfStillMissing(const QString& rootPath);
    void locateOriginalInMail(const ArchivedEmailRecord& record, std::function<void(LocateOriginalOutcome)> done);
    // Opening a copy with the desktop's application and showing it in the
    // file manager. Where the copy is (fetched first from a cloud drive) is
    // worked out on the user pool, never on the GUI thread: a drive waking
    // up or answering slowly holds no window. The desktop is asked with the
    // answer, and `done` hears on the GUI thread none when it took the
    // copy, else why not (none as well when the fetch was stopped) / whether
    // the file manager showed it (false too when the copy does not resolve).
    void openArchivedEmail(const ArchivedEntry& entry,
                           std::function<void(std::optional<LibraryOpenAction::OpenFailure>)> done);
    void revealArchivedEmail(const ArchivedEntry& entry, std::function<void(bool shown)> done);
    // An open or show of the entry (by ArchivedEntry::id()) is under way.
    bool archivedEmailActionPending(const QString& entryID) const { return m_pendingArchivedEmails.contains(entryID); }
    static QString archivedEmailURL(const ArchivedEmailRecord& record, const QString& rootPath);

    // The body-text repair: of every listed location on request, and of a
    // run's destination after the run (once per run's signature).
    void rebuildBodyTextIndex(bool force);
    void scheduleBodyTextIndexRepair(const QStringList& roots, int total, const QString& signature);

    // Account merge rules.
    // The rules remembered in the preferences (none when they are not text).
    void loadArchiveAccountMergeRules();
    // Stores and remembers the rules; accountMergeRulesSaved() follows.
    void saveArchiveAccountMergeRules(const QHash<QString, QString>& rules);
    // Stores and remembers rules that came from a configuration backup.
    void adoptArchiveAccountMergeRules(const QHash<QString, QString>& rules);
    void setArchiveAccountAddressCollection(const QStringList& baseKeys, const QStringList& addresses,
                                            const QString& displayName);

    int runningJobCount() const { return m_jobs.runningCount(); }

signals:
    void emailArchiveIndexChanged();
    void archivedEntriesChanged();
    void archivedEmailBaseIDsChanged();
    void libraryLocationFilterChanged();
    void libraryAccountFilterChanged();
    void libraryMailboxFilterChanged();
    void archiveAccountMergeRulesChanged();
    void bodyIndexProgressChanged();
    void bodyIndexEpochChanged();
    void unindexedLocationsChanged();
    void libraryIndexChanged();
    // unansweredLocations() or archiveLocationContentMissing() changed.
    void locationStatesChanged();
    // archivedEmailActionPending() changed for an entry.
    void pendingArchivedEmailsChanged();

    // A new library (a new version) was published: its entries, its base
    // ids or both changed. Sent before the signals of either.
    void libraryChanged();
    // A library (loaded or from the snapshot) was published, changed or not:
    // whatever depends on which messages are archived is worked out again.
    void libraryPublished();
    // A load found these roots and these locations.
    void rootsLoaded(const QStringList& roots);
    void locationsLoaded(const QList<ArchiveLocation>& locations);
    // The user forgot a location: it is no longer remembered.
    void locationForgotten(const QString& rootPath);
    // The snapshot is shown: its locations' drives may have gone since.
    void snapshotApplied();
    // The user changed the merge rules: the configuration backup is due.
    void accountMergeRulesSaved();

private:
    struct CachedLibrary;
    struct Loaded;
    QDateTime now() const;
    Platform::Preferences& preferences() const;
    void applyCachedArchiveLibrary(std::shared_ptr<CachedLibrary> cached);
    void applyLoadedArchiveIndex(std::shared_ptr<Loaded> loaded, QDateTime perfStart, int generation,
                                 QSet<QString> archivedMessageIDs);
    // Publishes a new library and hands it to the join with the scanned
    // messages it archives (none: matched there); archivedEntriesChanged()
    // follows when its entries are new. What depends on the base ids hears
    // of them from announceLibrary().
    void publishLibrary(LibrarySnapshot contents, std::optional<QSet<QString>> archivedMessageIDs);
    // libraryPublished(), and archivedEmailBaseIDsChanged() when `baseIDsChanged`.
    void announceLibrary(bool baseIDsChanged);
    void setEmailArchiveIndex(std::optional<EmailArchiveIndex> index);
    void setBodyIndexProgress(const std::optional<EmailArchiveProgress>& progress);
    void setLocationStates(QSet<QString> unanswered, QSet<QString> contentMissing);
    // One more (+1) or one fewer (-1) open or show of the entry under way.
    void countPendingArchivedEmail(const QString& entryID, int change);
    void watchForLateAnswers(const QStringList& roots, bool discovery);
    void rebuildBodyTextIndex(const QStringList& roots, int total, bool force, bool reloadWhenDone,
                              std::function<void()> finished = {});
    void rebuildNextBodyTextRoot(QStringList roots, bool force, bool reloadWhenDone, std::function<void()> finished);
    void startWaitingBodyTextRun();
    // Looks for connected locations whose search database lacks rows for
    // their records, and indexes them; once a rebuild under way has ended
    // when one runs.
    void checkSearchCoverage();
    void indexUncoveredLocations(QHash<QString, QSet<QString>> missing);
    QList<std::shared_ptr<MailSearchIndex>> openSearchIndexes() const;
    // Input changes of one event are coalesced into one check.
    void scheduleLibraryIndex();
    void writeLibrarySnapshot();
    void writeWaitingLibrarySnapshot();
    void rebuildLibraryIndexIfNeeded();

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs{this};
    const Setup m_setup;

    // Inputs.
    std::optional<QString> m_transferDestination;
    QStringList m_knownRoots;
    QList<ArchiveLocation> m_archiveLocations;
    QList<MailDataScanner::MailAccount> m_availableAccounts;

    // Published.
    std::optional<EmailArchiveIndex> m_emailArchiveIndex;
    SharedLibrary m_library;
    std::optional<QString> m_libraryLocationFilter;
    std::optional<QString> m_libraryAccountFilter;
    std::optional<QString> m_libraryMailboxFilter;
    QHash<QString, QString> m_archiveAccountMergeRules;
    std::optional<EmailArchiveProgress> m_bodyIndexProgress;
    int m_bodyIndexEpoch = 0;
    QStringList m_unindexedLocations;
    QSet<QString> m_unansweredLocations;
    QSet<QString> m_contentMissingLocations;
    QHash<QString, int> m_pendingArchivedEmails; // by entry id: opens and shows under way

    // Private.
    StateJobs::JobSlot m_librarySnapshotTask;
    StateJobs::JobSlot m_archiveIndexLoadTask;
    QDateTime m_lastArchiveIndexLoadFinishedAt; // invalid = the distant past
    ArchiveLibraryLoading::LoadGate m_libraryLoadGate;
    // Waits for a drive a load found not answering; the load after it ends
    // takes what that drive gave.
    StateJobs::JobSlot m_lateAnswerWatch;
    BodyIndexRepairScheduler m_bodyIndexRepairs;
    // One body-text rebuild at a time: two over one location would extract
    // and insert the same messages twice. Those asked for meanwhile wait.
    struct BodyTextRun {
        QStringList roots;
        int total = 0;
        bool force = false;
        bool reloadWhenDone = false;
        std::function<void()> finished;
    };
    bool m_bodyTextRunning = false;
    QList<BodyTextRun> m_waitingBodyTextRuns;
    // Locations whose last rebuild left messages without a row (their read
    // ran out of time on a busy machine): they are still to be indexed, and
    // the next load's look for missing rows extracts them again.
    QSet<QString> m_rootsWithRowsLeftOut;
    bool m_searchCoverageCheckWanted = false;
    StateJobs::JobSlot m_searchCoverageTask;
    QHash<QString, std::shared_ptr<MailSearchIndex>> m_locationSearchIndexes;
    QStringList m_connectedRoots; // of the last load, in its order
    StateJobs::JobSlot m_shortQueryIndexTask;
    QHash<QString, QString> m_indexedBodyMemoryCache;
    QHash<QString, QString> m_ccRecipientsCache;
    StateJobs::JobSlot m_searchTask;
    std::shared_ptr<const ArchiveLibraryIndex> m_libraryIndex;
    QString m_libraryIndexBuildingSignature; // of the build under way, if any
    bool m_libraryIndexScheduled = false;
    StateJobs::JobSlot m_libraryIndexTask;
    // A snapshot asked for while the page's index is built: written once it is.
    bool m_snapshotSaveWaiting = false;
};
