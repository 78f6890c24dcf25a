#pragma once

#include "state/library/LibraryIndex.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The library's three filters as the application state holds them; none = off.
struct LibraryFilters {
    std::optional<QString> location; // a location root path
    std::optional<QString> account;  // an account scope key
    std::optional<QString> mailbox;  // a record's mailbox name

    bool operator==(const LibraryFilters&) const = default;
};

// What the list shows under the filters and the search: the visible entries,
// their thread groups, the filter menus' options and counts, the page's title
// and subtitle, the user's own addresses. Plain functions over one index;
// lists are positions into the index's entries.
namespace LibraryList {

// A search query is what a person types. Pasted text beyond this many
// characters (UTF-16 units) is left out: each one more makes every search
// slower and larger, and a page of text finds nothing a line would not.
inline constexpr qsizetype maxSearchQueryLength = 256;
// The text cut to that length, never between the halves of a character.
QString cappedSearchQuery(const QString& text);
// What the search field says when its text reached the cap.
QString searchQueryCapNote();

// What the list says when a search found nothing: that no archived mail
// holds the query, or, while locations the filters take in are still being
// indexed, that their mail cannot be searched yet.
struct EmptySearchAnswer {
    QString symbol;
    QString title;
    QString text;
    bool indexing = false;
};
EmptySearchAnswer emptySearchAnswer(const QString& query, const QStringList& indexingLocationNames);
// The names of the locations still being indexed that the filters take in:
// all of them without a location filter, else the filtered one's, if it is
// among them. A root the locations do not name goes by its last component.
QStringList indexingLocationNames(const QStringList& unindexedRoots, const QList<ArchiveLocation>& locations,
                                  const LibraryFilters& filters);

// The matched record ids of the search; none while no search is active.
using Matches = std::optional<QSet<QString>>;

// The visible list in the chosen time order.
QList<int> entries(const ArchiveLibraryIndex& index, const LibraryFilters& filters, const Matches& matchedIDs,
                   bool sortAscending);
bool entryMatchesCurrentFilters(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                                const Matches& matchedIDs, int position);
QString accountKey(const ArchiveLibraryIndex& index, int position);
// The title of an account scope key; "归档邮箱" when nothing names it.
QString accountTitle(const ArchiveLibraryIndex& index, const QString& key, std::optional<int> fallback);
// The thread groups of a list: the index's own whenever the list is the whole
// library or one account's list, else grouped now.
QList<LibrarySubjectGroup> subjectGroups(const ArchiveLibraryIndex& index, const LibraryFilters& filters,
                                         const Matches& matchedIDs, bool sortAscending, const QList<int>& list);

QList<int> accountFilterSourceEntries(const ArchiveLibraryIndex& index, const LibraryFilters& filters);
QList<int> locationFilterSourceEntries(const ArchiveLibraryIndex& index, const LibraryFilters& filters);
// Their sizes; the index's count, with no list made, where no filter narrows them.
int accountFilterSourceCount(const ArchiveLibraryIndex& index, const LibraryFilters& filters);
int locationFilterSourceCount(const ArchiveLibraryIndex& index, const LibraryFilters& filters);
QList<LibraryAccountFilterOption> accountFilterOptions(const ArchiveLibraryIndex& index, const LibraryFilters& filters);
QList<LibraryLocationFilterOption> locationFilterOptions(const ArchiveLibraryIndex& index, const LibraryFilters& filters);

// The entries of the filter scope, the search not applied.
QList<int> currentLocationEntries(const ArchiveLibraryIndex& index, const LibraryFilters& filters, bool sortAscending);
std::optional<QString> currentLocationTitle(const ArchiveLibraryIndex& index, const LibraryFilters& filters);
// "邮件库", a location's name, or a scope's title with " 归档".
QString libraryModeTitle(const ArchiveLibraryIndex& index, const LibraryFilters& filters);
// How many entries the filter scope holds; the whole index's count without
// a filter, with no walk over the entries.
int currentScopeCount(const ArchiveLibraryIndex& index, const LibraryFilters& filters);
// "12 封 · 3.4 MB".
QString subtitle(const ArchiveLibraryIndex& index, const QList<int>& scopeEntries);
// "所有已保存的邮件 · " + subtitle.
QString libraryModeSubtitle(const ArchiveLibraryIndex& index, const QList<int>& scopeEntries);
// The same of the filter scope; without a filter from the index's own totals.
QString libraryModeSubtitle(const ArchiveLibraryIndex& index, const LibraryFilters& filters);

// The user's addresses for an entry's row: its account label, its scope's
// title, then every account's address and linked address; each with "@", once.
QStringList libraryOwnAddresses(const ArchiveLibraryIndex& index, int position);

} // namespace LibraryList
