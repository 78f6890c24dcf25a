#pragma once

#include "platform/Stoppable.h"
#include "records/CorvaneModels.h"
#include "state/ScannedList.h"
#include "state/StateJobs.h"
#include "state/VisibleMessages.h"
#include "state/join/ArchivedAnswer.h"
#include "state/scan/ScanSideValues.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// The scanned messages and the list the scan-results page shows from them:
// the local messages after the user's filters, in the chosen order, with a
// valid selection.
//
// A new list (takeList) is the one hand-off every other store of the scan
// side, and whoever works from the list, follows: messagesChanged carries it,
// and what was worked out from the old list no longer holds. The list is
// published as one shared snapshot under a version (its previews are kept
// beside it), so it is shared for free and never changes under whoever holds
// it. A filter or order that changed rebuilds the visible list on the user
// pool; the list is published once when the rebuild changed it. What is
// known of the list's files, the archived messages and the previews read are
// handed over by ScanStore. Each value signals only a real change. GUI
// thread only.
class ScanListStore final : public QObject {
    Q_OBJECT

public:
    ScanListStore(int yearCutoff, QObject* parent = nullptr);
    ~ScanListStore() override;

    // Jobs under way, and a rebuild of the visible list that is due.
    int runningJobCount() const { return m_jobs.runningCount() + (m_visibleRebuildScheduled ? 1 : 0); }

    // ---- the scanned list
    // The list as published, with its version: a new version with every new list.
    const SharedScannedList& scanned() const { return m_list; }
    const QList<MailMessageRecord>& messages() const { return m_list->messages; }
    // Each id's position in the list (of records sharing an id, the last).
    const QHash<QString, qsizetype>& positionsByID() const { return m_list->positionsByID; }

    // A new list, with what came with it: published as it is by
    // messagesChanged. What was known of the old one is dropped.
    void takeList(const ScannedListHandOff& handOff);

    // ---- inputs from the rest of the scan side
    // What is known of the list's files, as the availability pass published it.
    void setAvailability(SharedAvailability availability) { m_availability = std::move(availability); }
    // Which scanned messages the library archives (the migrated filter reads them).
    void setArchived(SharedArchivedAnswer answer) { m_archived = std::move(answer); }
    // The previews read for the list, by message id.
    void setPreviews(QHash<QString, QString> previews) { m_previews = std::move(previews); }

    // ---- the visible list. Setters answer whether the value changed.
    const VisibleMessages& visibleMessages() const { return m_visibleMessages; }
    const std::optional<QString>& selectedMessageID() const { return m_selectedMessageID; }
    const QString& searchText() const { return m_searchText; }
    int minimumAttachmentCount() const { return m_minimumAttachmentCount; }
    int yearCutoff() const { return m_yearCutoff; }
    bool onlyBeforeCutoff() const { return m_onlyBeforeCutoff; }
    MailSortMode sortMode() const { return m_sortMode; }
    bool sortAscending() const { return m_sortAscending; }
    const QSet<int>& filterYears() const { return m_filterYears; }
    const QSet<QString>& filterAccountPrefixes() const { return m_filterAccountPrefixes; }
    MigratedFilter migratedFilter() const { return m_migratedFilter; }
    bool setSelectedMessageID(const std::optional<QString>& id);
    bool setSearchText(const QString& text);
    bool setMinimumAttachmentCount(int count);
    bool setYearCutoff(int year);
    bool setOnlyBeforeCutoff(bool on);
    bool setSortMode(MailSortMode mode);
    bool setSortAscending(bool ascending);
    bool setMigratedFilter(MigratedFilter filter);
    // Also the years of the list's deletion safety.
    bool setFilterYears(const QSet<int>& years);
    // Also the account scope of deletion safety (without one, the
    // server-only figure counts the accounts chosen for the scan).
    bool setFilterAccountPrefixes(const QSet<QString>& prefixes);
    // The home page's account and years as the filters, without a rebuild
    // of the list (the archiving side takes the scope in one step).
    void applyHomeScope(const std::optional<QString>& accountPrefix, const QSet<int>& years);
    // The selected message, else the first one listed, with the preview read for it.
    std::optional<MailMessageRecord> selectedMessage() const;
    // Filters the list again now, on the user pool (a rebuild under way is replaced).
    void rebuildVisibleMessages();
    bool visibleMessagesRebuildRunning() const { return m_visibleMessagesRebuildTask.isRunning(); }
    // A rebuild is due or running: the selection it makes is not known yet.
    bool visibleMessagesRebuildPending() const { return m_visibleRebuildScheduled || visibleMessagesRebuildRunning(); }
    // The first message the visible list would show with `localIDs` as the
    // local ones and the filters and order as they stand now (no year filter:
    // the years are not known yet). Runs on a pool; null when none is listed.
    using FirstListedSearch = ::FirstListedSearch;
    FirstListedSearch firstListedSearch(const QSet<QString>& localIDs) const;
    // The same, empty while a year filter is set: the years it needs are
    // known only once the availability pass has run.
    FirstListedSearch firstListedSearchBeforeYearsKnown(const QSet<QString>& localIDs) const;

    // Account key of messages without an account.
    static constexpr const char* unclassifiedAccountKey = "legacy-unclassified";

signals:
    // A new list: everything worked out from the one before no longer holds.
    void messagesChanged(const ScannedListHandOff& handOff);
    void visibleMessagesChanged();
    // A rebuild of the visible list has been applied, whether or not it
    // changed the list (the bench times a filter change by it).
    void visibleMessagesRebuilt();
    // A rebuild ended, applied or not: a scan cache write may wait for it.
    void visibleMessagesRebuildEnded();
    // A rebuild needs what is known of the list's files, and nothing is yet.
    void availabilityWanted();
    void selectedMessageIDChanged();
    void searchTextChanged();
    void minimumAttachmentCountChanged();
    void yearCutoffChanged();
    void onlyBeforeCutoffChanged();
    void sortModeChanged();
    void sortAscendingChanged();
    void filterYearsChanged();
    void filterAccountPrefixesChanged();
    void migratedFilterChanged();

private:
    // The list's filters and order, into a query of its rows (defined where
    // the list is filtered, the one place that instantiates it).
    template <typename Query>
    void copyListFilters(Query& query) const;
    void scheduleVisibleMessagesRebuild();
    template <typename T, typename Signal>
    bool publishFilter(T& field, T value, Signal signal);
    MailMessageRecord withPreview(const MailMessageRecord& record) const;
    void setVisibleMessages(VisibleMessages messages);
    void applyVisibleMessages(QList<qsizetype> positions);
    // The visible list shares the list: it lets go of it before a new list.
    void dropVisibleMessages();

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};

    SharedScannedList m_list = ScannedLists::empty();
    SharedAvailability m_availability = ScannedLists::unknownAvailability();
    SharedArchivedAnswer m_archived = ArchivedAnswers::none();
    QHash<QString, QString> m_previews;

    VisibleMessages m_visibleMessages;
    std::optional<QString> m_selectedMessageID;
    QString m_searchText;
    int m_minimumAttachmentCount = 0;
    int m_yearCutoff = 0;
    bool m_onlyBeforeCutoff = false;
    MailSortMode m_sortMode = MailSortMode::newest;
    bool m_sortAscending = false;
    MigratedFilter m_migratedFilter = MigratedFilter::all;
    QSet<int> m_filterYears;
    QSet<QString> m_filterAccountPrefixes;
    bool m_isApplyingHomeScope = false;
    bool m_visibleRebuildScheduled = false;

    StateJobs::JobSlot m_visibleMessagesRebuildTask;
};
