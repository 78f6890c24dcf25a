#pragma once

#include "state/library/LibraryList.h"

#include <QAbstractListModel>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class LibraryStore;
class QTimer;

// Waits before the search runs, so typing does not search at every key. The
// model uses a single-shot QTimer; tests hand in one they fire themselves.
class LibrarySearchDelay {
public:
    virtual ~LibrarySearchDelay() = default;
    // Replaces any pending call.
    virtual void start(int milliseconds, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
};

// The archive library's list as an item model: the visible entries under the
// filters and the search, grouped in threads (a thread of several messages is
// a header row that opens into its messages), with the page's selection (one
// shown entry, a multi-selection with its anchor), the thread keys that are
// open, the sort direction and the debounced search. Reads the library
// store's published index and filters; writes only its own state and, through
// the store, nothing. GUI thread only.
class LibraryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        entryIDRole = Qt::UserRole + 1, // QString: the entry a row shows (a header: its thread's latest)
        rowKindRole,                    // int: RowKind
        indentRole,                     // int: 24 for the messages of an open thread, else 0
        groupKeyRole,                   // QString: the thread key of the row's group
        threadCountRole,                // int: messages of the thread (a header), else 0
        threadExpandedRole,             // bool: a header whose thread is open
        threadTotalBytesRole,           // qint64: the thread's total size (a header), else 0
        highlightedRole,                // bool: the row is drawn selected
        subjectRole,                    // QString (also Qt::DisplayRole)
        senderRole,                     // QString
        recipientsRole,                 // QString
        dateRole,                       // QDateTime, invalid when the message has none
        sizeBytesRole,                  // qint64
        attachmentNamesRole,            // QStringList
        mailboxRole,                    // QString
        accountNameRole,                // QString, empty when none
        locationRootPathRole,           // QString
        recordIDRole,                   // QString
    };
    enum class RowKind { single, threadHeader, threadMember };

    static constexpr int searchDelayMilliseconds = 220;
    static constexpr int threadMemberIndent = 24;

    explicit LibraryListModel(QObject* parent = nullptr);
    ~LibraryListModel() override;

    // Follows the store: its index, its three filters, its search. The store outlives the model.
    void attach(LibraryStore& store);

    // Inputs (attach() sets the first three).
    void setIndex(std::shared_ptr<const ArchiveLibraryIndex> index);
    void setFilters(const LibraryFilters& filters);
    using SearchFunction = std::function<void(const QString& query, std::function<void(QSet<QString>)> done)>;
    void setSearchFunction(SearchFunction search);
    void setSearchDelay(std::unique_ptr<LibrarySearchDelay> delay);

    // The search field's text: an empty (trimmed) text ends the search at once;
    // any other runs the search 220 ms after the last edit. Text beyond
    // LibraryList::maxSearchQueryLength is left out.
    void setSearchText(const QString& text);
    const QString& searchText() const { return m_searchText; }
    // The query in force (the text the matches are for; empty: no search).
    const QString& debouncedQuery() const { return m_debouncedQuery; }
    // The matched record ids; none while no search is active.
    const LibraryList::Matches& matchedIDs() const { return m_matchedIDs; }
    // Asks the search for the query in force again, at once: what it searches
    // changed (a library load finished), so a query typed before the load
    // gets the load's answer. Nothing while no search is in force or a newer
    // text still waits for its delay.
    void searchAgain();
    // Applies a search result directly (the search's own answer comes here).
    void applySearchResult(const QString& query, std::optional<QSet<QString>> matchedIDs);

    bool sortAscending() const { return m_sortAscending; }
    void setSortAscending(bool ascending);

    // Threads.
    bool isExpanded(const QString& groupKey) const { return m_expandedSubjects.contains(groupKey); }
    void toggleThread(const QString& groupKey);

    // Selection.
    const std::optional<QString>& selectedID() const { return m_selectedID; }
    const QSet<QString>& librarySelectedIDs() const { return m_librarySelectedIDs; }
    const std::optional<QString>& libraryAnchorID() const { return m_libraryAnchorID; }
    // A click on a plain or thread-member row: plain selects one, Ctrl
    // (Command on macOS) toggles one, Shift spans from the anchor.
    void selectLibraryRow(const QString& entryID, Qt::KeyboardModifiers modifiers);
    // A click on any row: a thread header selects its latest message alone,
    // whatever the modifiers; other rows go to selectLibraryRow.
    void clickRow(int row, Qt::KeyboardModifiers modifiers);
    // Selects the first thread's latest message when nothing is selected.
    void selectFirstVisibleIfNeeded();
    // Sets the shown entry (and scrolls to it), as the search does.
    void setSelectedID(const std::optional<QString>& entryID);
    bool libraryRowSelected(const QString& entryID) const;
    // Empties the multi-selection and its anchor (a filter chosen from a
    // menu, also the one already in force); the shown entry stays.
    void clearLibrarySelection();
    // The entry the detail pane shows: the selected one while it is visible
    // under the filters, else the first visible; none when nothing is visible.
    std::optional<ArchivedEntry> selectedEntry() const;

    // What the page reads.
    const ArchiveLibraryIndex& libraryIndex() const { return *m_index; }
    std::shared_ptr<const ArchiveLibraryIndex> sharedIndex() const { return m_index; }
    const LibraryFilters& filters() const { return m_filters; }
    // Positions into index().entries.
    const QList<int>& visibleEntries() const { return m_visible; }
    const QList<LibrarySubjectGroup>& groups() const { return m_groups; }
    QList<ArchivedEntry> visibleEntryList() const;
    QList<int> currentLocationEntries() const;
    QString libraryModeTitle() const;
    QString libraryModeSubtitle() const;
    QList<LibraryAccountFilterOption> accountFilterOptions() const;
    QList<LibraryLocationFilterOption> locationFilterOptions() const;
    QStringList libraryOwnAddresses(const QString& entryID) const;

    // Rows.
    RowKind rowKind(int row) const;
    const ArchivedEntry* entryAt(int row) const;
    const LibrarySubjectGroup* groupAt(int row) const;
    // The row that shows an entry (its own row, or its collapsed thread's header); -1 when none.
    int rowOfEntry(const QString& entryID) const;
    // The first row of a group; -1 when none.
    int rowOfGroup(const QString& groupKey) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    // The visible list, its groups or rows were rebuilt (filters, search, order, index).
    void visibleEntriesChanged();
    // selectedID, the multi-selection or the anchor changed.
    void selectionChanged();
    // The search text, the query in force or the matches changed.
    void searchChanged();
    void sortAscendingChanged();
    // The list should bring this row into view (a group's first row).
    void scrollRequested(int row);

private:
    struct Row {
        RowKind kind = RowKind::single;
        int group = -1;
        int position = -1;
    };
    void rebuild();
    void layRows();
    void highlightsChanged();
    void scrollToEntry(const QString& entryID);
    void runSearch(const QString& query);
    int memberRows(int group) const;
    Row rowAt(int row) const;
    // The row of a group's header (or of its message alone).
    int headerRow(int group) const;
    // Where a group stands among the open threads: the first open group at or after it.
    qsizetype openBefore(int group) const;

    std::shared_ptr<const ArchiveLibraryIndex> m_index;
    LibraryFilters m_filters;
    LibraryList::Matches m_matchedIDs;
    QString m_searchText;
    QString m_debouncedQuery;
    quint64 m_searchGeneration = 0;
    SearchFunction m_search;
    std::unique_ptr<LibrarySearchDelay> m_delay;
    bool m_sortAscending = false;
    QSet<QString> m_expandedSubjects;

    std::optional<QString> m_selectedID;
    QSet<QString> m_librarySelectedIDs;
    std::optional<QString> m_libraryAnchorID;

    QList<int> m_visible;
    QList<LibrarySubjectGroup> m_groups;
    // The rows are not kept one by one: a closed group is one row, so row and
    // group number differ only by the messages of the open threads above it.
    // A library of a million messages is published without a pass over its
    // rows. The open groups (threads of two or more messages) in list order,
    // and for each, the message rows of the open threads before it.
    QList<int> m_openGroups;
    QList<int> m_memberRowsBefore;
    int m_rowCount = 0;
};
